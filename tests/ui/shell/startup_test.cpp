/*
 * Checks how the application starts: the order of its steps, that a failing step is logged and
 * passed over, what the main entry point shows, and which translation Qt's own texts get. Several
 * outcomes are visible only in the log, so MessageLog takes over Qt's message handler while it
 * lives and sorts the messages by type. Tests that start an engine first set up a temporary data
 * folder.
 */
#include "ui/shell/main.h"

#include "core/app_services.h"
#include "engine/engine.h"

#include "support/await_task.h"
#include "support/temp_app_data.h"

#include <QCoroTimer>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Collects what the code prints while it lives.
class MessageLog final {
public:
    // The handler is a plain function and finds its object through s_current, so only one log may
    // live at a time.
    MessageLog()
        : m_previous(qInstallMessageHandler(&MessageLog::handle))
    {
        s_current = this;
    }
    ~MessageLog()
    {
        // The previous handler goes back in before s_current is cleared; the other way round, a
        // message could meet a null pointer.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;

    // Gives an empty list for a type that was not logged.
    QStringList of(QtMsgType type) const { return m_messages.value(type); }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Messages are kept and not passed on to the previous handler, which is why the checks
        // below print them when they fail.
        s_current->m_messages[type] << message;
    }

    static inline MessageLog *s_current = nullptr;
    QtMessageHandler m_previous;
    QMap<QtMsgType, QStringList> m_messages;
};

TEST(Startup, StepsRunInTheirFixedOrder)
{
    testsupport::TempAppData appData;
    halvix::Engine engine(u"main"_s);
    AppServices services({appData.path(), appData.preferencesPath(), AppPaths::assetsDir()}, engine.messenger());
    QStringList names;
    // Only the names are read; no step is run.
    for (const StartupStep &step : appStartupSteps(&engine, services))
        names << step.name;
    EXPECT_EQ(names, (QStringList {u"binding"_s, u"database"_s, u"secrets"_s, u"i18n"_s, u"chat history"_s, u"settings"_s,
                                     u"practice-system address"_s, u"stale writes"_s}));
}

TEST(Startup, EachStepIsAwaitedAndAFailingStepDoesNotStopTheStart)
{
    QStringList ran;
    std::vector<StartupStep> steps {
        {u"database"_s, [&]() -> QCoro::Task<> {
             // The pause shows whether steps are awaited: if they were merely started one after
             // another, "secrets" would be noted before "database".
             co_await QCoro::sleepFor(20ms);
             ran << u"database"_s;
         }},
        {u"secrets"_s, [&]() -> QCoro::Task<> {
             ran << u"secrets"_s;
             throw std::runtime_error("secrets.json is unreadable");
             // Never reached, but it makes the lambda a coroutine. The exception is then kept in
             // the task and thrown when that is awaited, not by the call itself.
             co_return;
         }},
        {u"i18n"_s, [&]() -> QCoro::Task<> {
             ran << u"i18n"_s;
             // An int is no std::exception, so this covers a failure without a message; the
             // warning is only expected to name the step.
             throw 42;
             co_return;
         }},
        {u"settings"_s, [&]() -> QCoro::Task<> {
             ran << u"settings"_s;
             co_return;
         }},
    };
    MessageLog log;
    EXPECT_NO_THROW(testsupport::awaitTask(runStartupSteps(std::move(steps))));

    EXPECT_EQ(ran, (QStringList {u"database"_s, u"secrets"_s, u"i18n"_s, u"settings"_s}));
    const QStringList warnings = log.of(QtWarningMsg);
    // Has to be fatal, as the lines below index into the list.
    ASSERT_EQ(warnings.size(), 2) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(u"secrets"_s) && warnings[0].contains(u"secrets.json is unreadable"_s))
        << warnings[0].toStdString();
    EXPECT_TRUE(warnings[1].contains(u"i18n"_s)) << warnings[1].toStdString();
}

TEST(Startup, MainShowsTheRootViewAndWorksAfterTheFirstFrame)
{
    testsupport::TempAppData appData;
    halvix::Engine engine(u"main"_s);
    // Created before the entry point runs, so that no message from the start is missed.
    MessageLog log;
    testsupport::awaitTask(runAppMain(&engine, AppPaths::standard()));

    auto *root = qobject_cast<HalvixApp *>(engine.rootWidget());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->windowTitle(), u"Halvix"_s);

    // Connected before show(), so that the first frame cannot come unnoticed.
    QSignalSpy firstFrame(&engine, &halvix::Engine::firstFrameRendered);
    root->show();
    ASSERT_TRUE(firstFrame.wait(5000));
    EXPECT_TRUE(log.of(QtDebugMsg).contains(u"Halvix: first frame of the main window"_s));
    // No host runs here, so the microphone pre-warm asked for after the first frame fails and
    // is only logged.
    const auto prewarmFailed = [&] {
        // Looks through the whole log anew on each poll, as the failure arrives some time after
        // the frame.
        const QStringList lines = log.of(QtDebugMsg);
        return std::any_of(lines.cbegin(), lines.cend(),
                           [](const QString &line) { return line.startsWith(u"Microphone prewarm failed: "_s); });
    };
    EXPECT_TRUE(QTest::qWaitFor(prewarmFailed, 5000)) << log.of(QtDebugMsg).join(u'\n').toStdString();
}

TEST(Startup, EntryPointsAreFoundByName)
{
    testsupport::TempAppData appData;
    for (const QString &name : {u"appMain"_s, u"overlayIconMain"_s, u"overlayPreviewMain"_s}) {
        SCOPED_TRACE(name.toStdString());
        // The main window's entry point runs on an engine named "main", the two overlay ones on
        // "overlay".
        halvix::Engine engine(name == u"appMain"_s ? u"main"_s : u"overlay"_s);
        ASSERT_TRUE(engine.run(name)) << engine.errorString().toStdString();
        // run() reports only that the entry point was found and started; the root widget may
        // follow later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return engine.rootWidget() != nullptr; }, 5000));
    }
}

TEST(Startup, QtsOwnTextsAreEnglishOnlyOnAnEnglishDesktop)
{
    struct Case {
        QLocale locale;
        // Left empty where no translator is expected, that is where Qt's built-in English texts
        // stay.
        QString undo;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), {}},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), {}},
        {QLocale(QLocale::German, QLocale::Germany), u"&Rückgängig"_s},
        {QLocale(QLocale::French, QLocale::France), u"&Rückgängig"_s},
        {QLocale::c(), u"&Rückgängig"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        const auto translator = qtTranslatorFor(c.locale);
        if (c.undo.isEmpty()) {
            EXPECT_EQ(translator, nullptr);
            continue;
        }
        ASSERT_NE(translator, nullptr);
        // Looks up one known text by Qt's context and source string, which shows that the
        // translator really holds the German texts.
        EXPECT_EQ(translator->translate("QLineEdit", "&Undo"), c.undo);
    }
}

} // namespace
