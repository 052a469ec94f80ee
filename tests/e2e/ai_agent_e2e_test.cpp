// The agent screen as a doctor uses it: halvix runs in a process of its own with a signed-in
// account and a local fake language-model server. The page is opened from the rail, a text file
// is attached through the import dialog, a question is typed and sent with Enter; the request
// carries the file's text and the question, and the answer lands in the conversation's chat file.
// A screenshot of the screen with the answer goes to the build folder.
#include "core/settings/settings_store.h"

#include "support/program/halvix_program.h"
#include "support/program/program_screen.h"
#include "support/servers/fake_ollama_server.h"
#include "support/x11/window_manager.h"
#include "support/x11/x11_probe.h"
#include "support/x11/x_test_keyboard.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;
using testsupport::FakeOllamaServer;
using testsupport::HalvixProgram;
using testsupport::X11Probe;
using namespace testsupport::ProgramScreen;

namespace {

constexpr int waitMs = 30000;
// The import dialog's "Laden", first in its button row.
const QPoint loadButton(202, 148);
// Typed through XTest without a modifier: lower-case letters, digits, spaces, "/" and ".".
const QString question = u"wie hoch ist das kalium"_s;
const QString findings = u"Laborbefund vom 03.02.2025: Kalium 4,2 mmol/l, Natrium 139 mmol/l."_s;
const QString answerText = u"Das Kalium liegt mit 4,2 mmol/l im Normbereich."_s;

QString artifactPath(const QString &name)
{
    const QDir folder(QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"agent"_s));
    folder.mkpath(u"."_s);
    return folder.filePath(name);
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The chat files of the data folder, with their contents.
QStringList chatFiles(const QString &dataFolder)
{
    const QDir folder(QDir(dataFolder).filePath(u"Chatverlauf"_s));
    QStringList contents;
    for (const QString &name : folder.entryList({u"*.json"_s}, QDir::Files))
        contents.append(readAll(folder.filePath(name)));
    return contents;
}

class AiAgentE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            GTEST_SKIP() << "needs an X server";
    }
};

TEST_F(AiAgentE2eTest, AnAttachedTextFileAndTheQuestionReachTheModelAndTheAnswerIsShownAndSaved)
{
    // A folder whose path types without a modifier.
    const QString folderPath = QDir::temp().filePath(u"halvixagent%1"_s.arg(QCoreApplication::applicationPid()));
    QDir().mkpath(folderPath);
    const auto removeFolder = qScopeGuard([&] { QDir(folderPath).removeRecursively(); });
    const QString filePath = QDir(folderPath).filePath(u"befund.txt"_s);
    {
        QFile file(filePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(findings.toUtf8());
    }

    FakeOllamaServer ollama;
    // Without practice-system tools the agent asks for plain text.
    ollama.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(answerText));
    testsupport::WindowManager windowManager;
    ASSERT_TRUE(windowManager.isReady()) << windowManager.errorString().toStdString();
    HalvixProgram program;
    QString error;
    ASSERT_TRUE(program.prepare([&](SettingsStore &settings) { settings.setOllamaBaseUrl(ollama.baseUrl()); }, &error))
        << error.toStdString();
    ASSERT_TRUE(program.start(&error)) << error.toStdString();
    testsupport::XTestKeyboard keyboard;
    ASSERT_TRUE(program.signIn(keyboard, &error)) << error.toStdString();
    const X11Probe::Window mainWindow = waitForActiveWindow(program.pid(), 0, waitMs);
    ASSERT_NE(mainWindow, 0u);
    const QRect frame = X11Probe::geometry(mainWindow);
    ASSERT_EQ(frame.size(), QSize(1200, 800)) << "the positions below are those of the window's first size";
    // Where the rows and buttons are, in the main window's 1200×800 frame below its menu bar.
    const QPoint origin = frame.topLeft();
    const QRect pendingArea(origin + QPoint(300, 560), QSize(840, 140));

    ASSERT_TRUE(openAgentPage(origin, waitMs)) << "the agent page opens";
    const QImage beforeAttaching = screenshot(pendingArea);

    // The attach button opens the import dialog with the focus in its path field; once it is open,
    // the modal dialog keeps further clicks from the page.
    const X11Probe::Window dialog = clickUntilWindowOpens(program.pid(), origin + attachButton, mainWindow, waitMs);
    ASSERT_NE(dialog, 0u) << "the import dialog opens";
    const QRect dialogFrame = X11Probe::geometry(dialog);
    type(keyboard, filePath);
    X11Probe::click(dialogFrame.topLeft() + loadButton);
    ASSERT_EQ(waitForActiveWindow(program.pid(), dialog, waitMs), mainWindow) << "the dialog closes";
    ASSERT_TRUE(QTest::qWaitFor([&] { return screenshot(pendingArea) != beforeAttaching; }, waitMs))
        << "the attached file shows above the composer";

    ASSERT_TRUE(focusComposer(origin, waitMs)) << "the composer takes the focus";
    type(keyboard, question);
    keyboard.tap({XK_Return});

    ASSERT_TRUE(QTest::qWaitFor([&] { return !ollama.requests(u"/api/chat"_s).isEmpty(); }, waitMs))
        << "the model is asked\n" << program.output().toStdString();
    const QString asked = QString::fromStdString(ollama.bodies(u"/api/chat"_s).first().dump());
    EXPECT_TRUE(asked.contains(findings)) << "the request carries the file's text: " << asked.toStdString();
    EXPECT_TRUE(asked.contains(question)) << "the request carries the question: " << asked.toStdString();

    // The answer is part of the conversation once its chat file holds it, with the attachment's name.
    QStringList chats;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            chats = chatFiles(program.dataFolder());
            return chats.size() == 1 && chats.first().contains(answerText);
        },
        waitMs))
        << "the chat file holds the answer: " << chats.join(u"\n"_s).toStdString() << "\n"
        << program.output().toStdString();
    EXPECT_TRUE(chats.first().contains(u"befund.txt"_s)) << chats.first().toStdString();
    EXPECT_TRUE(chats.first().contains(question)) << chats.first().toStdString();
    // The answer's bubble shows under the question's: dark text where the list was empty.
    const QRect belowQuestion(origin + QPoint(320, 290), QSize(790, 390));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hasDarkText(screenshot(belowQuestion)); }, waitMs)) << "the answer shows";
    EXPECT_TRUE(screenshot(frame).save(artifactPath(u"answer.png"_s)));
}

} // namespace
