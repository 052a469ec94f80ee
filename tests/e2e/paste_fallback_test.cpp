// The scripted Ctrl+V of the desktop integration pastes into another program on a real X server.
// The other program is this test executable itself, started again to run only the target test.
#include "core/platform/desktop_integration_service.h"

#include "channels/binary_messenger.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"

#include "support/await_task.h"
#include "support/temp_app_data.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

constexpr const char *targetModeVariable = "HALVIX_E2E_PASTE_TARGET";

// Runs only in the started copy: a focused line edit that reports what was pasted into it.
TEST(PasteTarget, DISABLED_LineEditReportsPastedText)
{
    if (!qEnvironmentVariableIsSet(targetModeVariable))
        GTEST_SKIP() << "runs only as the paste target of another test";
    QLineEdit edit;
    edit.setWindowTitle(u"Zielprogramm"_s);
    edit.resize(500, 40);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&edit, 10000));
    std::printf("ready\n");
    std::fflush(stdout);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit.text().isEmpty(); }, 20000));
    std::printf("pasted:%s\n", edit.text().toUtf8().constData());
    std::fflush(stdout);
}

QString lineAfter(const QByteArray &output, const QByteArray &prefix)
{
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return {};
}

TEST(PasteFallback, ScriptedCtrlVPastesIntoAnotherProgramsLineEdit)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "needs an X server";
    ASSERT_FALSE(QStandardPaths::findExecutable(u"xdotool"_s).isEmpty()) << "xdotool is not installed";

    QProcess target;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(targetModeVariable), u"1"_s);
    target.setProcessEnvironment(environment);
    target.start(QCoreApplication::applicationFilePath(),
        {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=PasteTarget.DISABLED_LineEditReportsPastedText"_s});
    QByteArray output;
    const auto outputHas = [&](const QByteArray &prefix) {
        output += target.readAllStandardOutput();
        return output.contains(QByteArray('\n' + prefix)) || output.startsWith(prefix);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputHas("ready"); }, 30000)) << output.toStdString();

    // No host answers the paste request, so the keystroke fallback has to do it.
    testsupport::TempAppData appData;
    halvix::BinaryMessenger messenger;
    const HostMessengerBinding host(&messenger);
    const I18nService texts {AppPaths::assetsDir()};
    DesktopIntegrationService service(appData.path(), host, texts, [](const QUrl &) { return false; },
        [](QString) -> QCoro::Task<QString> { co_return QString(); }, &DesktopIntegrationService::sleep);
    const QString dictation = u"Befund: Blutdruck 120/80 – unauffällig"_s;
    EXPECT_TRUE(testsupport::awaitTask(service.pasteText(dictation)));

    // The target asks this process for the clipboard, so the event loop keeps running meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputHas("pasted:"); }, 20000)) << output.toStdString();
    EXPECT_EQ(lineAfter(output, "pasted:"), dictation);
    // The target ends once it has reported, often while the wait above still ran its events; the
    // wait for the end fails on a program that has already ended.
    EXPECT_TRUE(target.state() == QProcess::NotRunning || target.waitForFinished(10000));
    EXPECT_EQ(target.exitStatus(), QProcess::NormalExit);
}

} // namespace
