/*
 * Checks the program around the overlays: where the main window opens, how it connects the library
 * to the host's channels, and how a second start finds the first. The window tests build a
 * MainWindow inside this process from a shared fixture with fake audio and a fake desktop. The
 * single-instance tests play the later start in a thread or a real process, and the last test runs
 * the built program and looks at its window from outside. In both, the event loop here has to keep
 * turning while the later start waits, since the first instance answers from it.
 */
#include "host/app_delegate.h"
#include "host/file_transfer_channel.h"
#include "host/host_style.h"
#include "host/main_window.h"
#include "host/microphone/mic_capture_channel.h"
#include "host/overlay/overlay_manager.h"
#include "host/paste/clipboard_files.h"
#include "host/single_instance.h"

#include "support/audio/fake_mic_audio_system.h"
#include "support/audio/fake_mic_permission.h"
#include "support/audio/mic_channel_probe.h"
#include "support/await_task.h"
#include "support/fakes/fake_overlay_desktop.h"
#include "support/fakes/recording_system_log.h"
#include "support/private_user_folders.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;
using testsupport::MicChannelProbe;

namespace {

// Made before the QApplication, so the library run by the main window and the programs these
// tests start keep their preferences and data in a temporary folder.
const testsupport::PrivateUserFolders userFolders;

// An upper limit and not a delay: the waits that use it return as soon as their condition holds.
constexpr int programStartMs = 30000;

// The program is expected in the same folder as this test's executable.
QString halvixProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(u"halvix"_s);
}

bool screenIs1920x1080()
{
    const std::optional<QRect> area = mainScreenArea();
    return area && area->size() == QSize(1920, 1080);
}

// Runs a program to its end while this test's event loop keeps going.
int runToEnd(QProcess &process, const QString &program, const QStringList &arguments = {})
{
    // Returns the program's exit code, -1 when it is still running after programStartMs, or -2
    // when it crashed, so a check for 0 fails in both of those cases.
    process.start(program, arguments);
    // QProcess::waitForFinished() would block this thread. A second start asks the instance living
    // here to show its window, and that request can be answered only while events are processed.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, programStartMs))
        return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
}

// The frame takes 92% of the width and 90% of the height up to 1200 by 800, centred in the area.
// For the first row that is 920 by 630, at (1000 - 920) / 2 = 40 and 25 + (700 - 630) / 2 = 60.
TEST(MainWindowFrame, IsCentredAndAtMost1200By800)
{
    struct Case {
        QRect area;
        QRect frame;
    };
    // In the second row (1415 - 800) / 2 is 307.5 and becomes 307. The last row has its origin at
    // (1920, 30), which must be added to the margins of 32 and 30.
    const QList<Case> cases {
        {QRect(0, 25, 1000, 700), QRect(40, 60, 920, 630)},
        {QRect(0, 0, 2560, 1415), QRect(680, 307, 1200, 800)},
        {QRect(0, 0, 1920, 1080), QRect(360, 140, 1200, 800)},
        {QRect(1920, 30, 800, 600), QRect(1952, 60, 736, 540)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mainWindowFrame(c.area), c.frame) << c.area.width() << "x" << c.area.height();
}

// Where the menu bar's extension arrow of the style is drawn, as a row of marks per pixel row.
QStringList extensionArrow(const QStyle &style, Qt::LayoutDirection direction)
{
    // The style learns the reading direction from this option, so the application's own layout
    // direction need not be changed for the test.
    QStyleOption option;
    option.direction = direction;
    const QImage image = style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option).pixmap(16, 16).toImage();
    QStringList rows;
    for (int y = 0; y < image.height(); ++y) {
        QString row;
        // A pixel counts as drawn when it is more than about half opaque, which leaves out the
        // faint edges of smoothing and keeps the two directions comparable mark by mark.
        for (int x = 0; x < image.width(); ++x)
            row += qAlpha(image.pixel(x, y)) > 128 ? u'#' : u'.';
        rows.append(row);
    }
    return rows;
}

// Works on its own copy of the rows, so the caller's drawing stays as it was for the messages and
// further checks.
QStringList mirrored(QStringList rows)
{
    for (QString &row : rows)
        std::reverse(row.begin(), row.end());
    return rows;
}

TEST(HostStyle, DrawsTheMenuBarsExtensionArrowInTheReadingDirection)
{
    const HostStyle style;
    const QStringList leftToRight = extensionArrow(style, Qt::LeftToRight);

    // An icon that is missing or blank would also equal its own mirror image, so the test first
    // makes sure that something is drawn.
    EXPECT_GT(leftToRight.join(QString()).count(u'#'), 12) << leftToRight.join(u'\n').toStdString();
    // The first and the last row hold 16 dots each, together 32. This also fails if the image does
    // not have the expected width.
    EXPECT_EQ(leftToRight.first() + leftToRight.last(), QString(32, u'.')) << "the arrow stands on a clear ground";
    EXPECT_EQ(extensionArrow(style, Qt::RightToLeft), mirrored(leftToRight));
    EXPECT_FALSE(style.standardIcon(QStyle::SP_DirOpenIcon).isNull()) << "other icons are the platform style's";
}

// Holds what a MainWindow is given from outside, so that a test can feed audio or look at overlays
// while the window runs. The window is local to a test and is gone before these members are.
class ProgramShellTest : public ::testing::Test {
protected:
    // The order matters: the capture channel takes the three fakes above it by reference, and the
    // overlay manager keeps a pointer to its desktop, so each is declared after what it uses.
    testsupport::FakeMicAudioSystem audio;
    testsupport::FakeMicPermission permission;
    testsupport::RecordingSystemLog log;
    MicCaptureChannel micCapture {audio, permission, log};
    testsupport::FakeOverlayDesktop overlayDesktop;
    OverlayManager overlays {OverlayManagerSetup {.desktop = &overlayDesktop}};
    FileTransferChannel fileTransfer {QGuiApplication::clipboard(), defaultMountFolder()};

    // Starts the window and returns it only after waiting for it to be on the screen, so that a
    // test can hide or measure it at once. The checks are EXPECT and not ASSERT because an ASSERT
    // cannot be used in a function that returns a value.
    std::unique_ptr<MainWindow> openWindow(ScreenAreaLookup screenArea = mainScreenArea)
    {
        auto window = std::make_unique<MainWindow>(
            MainWindowSetup {.screenArea = std::move(screenArea), .overlays = overlays, .micCapture = micCapture,
                             .fileTransfer = fileTransfer});
        EXPECT_TRUE(window->start()) << window->errorString().toStdString();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }
};

TEST_F(ProgramShellTest, TheWindowRunsTheLibraryCentredOnTheScreen)
{
    if (!screenIs1920x1080())
        GTEST_SKIP() << "needs the 1920x1080 screen of the test command";
    const auto window = openWindow();

    // The size is capped at 1200 by 800, so the margins are (1920 - 1200) / 2 = 360 and (1080 -
    // 800) / 2 = 140.
    EXPECT_EQ(window->geometry(), QRect(360, 140, 1200, 800));
    // The library's entry point shows its root view once its start-up steps are done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->engine().rootWidget() && window->centralWidget() == window->engine().rootWidget(); }));
    EXPECT_EQ(window->windowTitle(), u"Halvix"_s);
}

TEST_F(ProgramShellTest, WithoutAScreenTheWindowKeepsItsFrameAndIsStillConnected)
{
    MainWindow window(
        MainWindowSetup {.screenArea = [] { return std::optional<QRect>(); }, .overlays = overlays,
                         .micCapture = micCapture, .fileTransfer = fileTransfer});
    // Taken before start(), which must leave the frame alone when there is no area to centre it
    // in.
    const QRect initial = window.geometry();

    ASSERT_TRUE(window.start()) << window.errorString().toStdString();

    EXPECT_EQ(window.geometry(), initial);
    // A successful answer shows that start() connected the microphone channel even though no
    // screen was found. The overlay channel is tried in the same way below.
    MicChannelProbe probe(window.engine().messenger());
    EXPECT_TRUE(probe.call(u"listDevices"_s).isSuccess());
    // This is the library's side of the channel, so the call goes the way the library's own calls
    // go and is answered by the overlay manager.
    const halvix::MethodChannel overlayHost(OverlayManager::hostChannelName, window.engine().messenger(), halvix::ChannelSide::app);
    const halvix::MethodReply shown = testsupport::awaitTask(overlayHost.call(u"show"_s, QVariantMap {{u"name"_s, u"icon"_s}}));
    EXPECT_TRUE(shown.isSuccess() && shown.value == QVariant(true)) << shown.errorMessage.toStdString();
    EXPECT_TRUE(overlays.isOverlayVisible(u"icon"_s));
}

TEST_F(ProgramShellTest, ClosingTheWindowKeepsTheProgramAndARecordingRunning)
{
    AppDelegate delegate;
    const auto window = openWindow();
    MicChannelProbe probe(window->engine().messenger());
    // The recording starts before the window is closed, since the point is that it goes on
    // afterwards.
    ASSERT_TRUE(probe.call(u"start"_s).isSuccess());

    // Had closing the last window ended the program, the event loop would end before the exit.
    QTimer::singleShot(0, window.get(), &QWidget::close);
    // The code 7 tells this exit from an ordinary quit, which would make exec() return 0. The half
    // second gives a quit caused by the close time to happen first.
    QTimer::singleShot(500, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 7);

    EXPECT_FALSE(window->isVisible());
    // The bytes are fed only after the window is closed, so their arrival at the probe shows that
    // the audio still passes through the window's engine.
    ASSERT_TRUE(audio.feed(QByteArray(3200, 5)));
    EXPECT_TRUE(probe.waitForData(3200));
    EXPECT_TRUE(probe.call(u"stop"_s).isSuccess());
}

// Plays the running program in this process and starts the real one as the second. The second must
// exit with 0 after the first has brought its window back, whether that was closed or minimised.
TEST_F(ProgramShellTest, ASecondStartShowsTheWindowAgainAndEnds)
{
    struct Case {
        const char *what;
        std::function<void(MainWindow &)> hide;
        // The second start comes from another session (another runtime folder) on the same data.
        bool otherSession;
    };
    const QList<Case> cases {
        {"closed", [](MainWindow &window) { window.close(); }, false},
        {"minimised", [](MainWindow &window) { window.showMinimized(); }, false},
        {"closed, started from another session", [](MainWindow &window) { window.close(); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A runtime folder for each row keeps the rows apart: the second start can find no
        // instance but the one claimed here.
        const QString runtime = userFolders.newRuntimeFolder(QString::fromLatin1(c.what));
        SingleInstance instance(log, runtime);
        // The claim has to come before the second program starts, or that one would become the
        // running program and not end.
        ASSERT_TRUE(instance.claim());
        AppDelegate delegate;
        QObject::connect(&instance, &SingleInstance::showRequested, &delegate, &AppDelegate::applicationShouldHandleReopen);
        const auto window = openWindow();
        c.hide(*window);
        // Makes sure that the window really is out of sight, or the checks at the end would pass
        // without anything having happened. A minimised window may still count as visible, hence
        // the two conditions.
        ASSERT_TRUE(!window->isVisible() || window->isMinimized());

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // With another runtime folder the second start has no socket of the first in its own
        // session and must find it by way of the data folder they share.
        environment.insert(u"XDG_RUNTIME_DIR"_s,
                           c.otherSession ? userFolders.newRuntimeFolder(QString::fromLatin1(c.what) + u" 2"_s) : runtime);
        second.setProcessEnvironment(environment);
        EXPECT_EQ(runToEnd(second, halvixProgram()), 0) << second.readAllStandardError().toStdString();

        // The request was delivered while runToEnd() kept the event loop turning, so the window is
        // already back when the second program has ended.
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
    }
}

TEST(SingleInstance, OnlyTheFirstStartClaimsAndLaterStartsReachIt)
{
    testsupport::RecordingSystemLog log;
    const QString runtime = userFolders.newRuntimeFolder(u"claims"_s);
    // Held by a unique_ptr so that the test can end this instance at a chosen point and start the
    // next one.
    auto first = std::make_unique<SingleInstance>(log, runtime);
    ASSERT_TRUE(first->claim());
    QSignalSpy shown(first.get(), &SingleInstance::showRequested);
    const QFileInfo socket(QDir(runtime).filePath(u"halvix.socket"_s));
    ASSERT_TRUE(socket.exists());
    // Only the owner may read or write the socket, so other users of the machine cannot send
    // requests to the program.
    EXPECT_EQ(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther), QFile::Permissions());

    // A later start runs in a process of its own; a thread stands in for it here.
    std::atomic<int> later = -1;
    // The result is 0 when the later start claimed, 1 when it did not and the running one
    // confirmed, and 2 when nobody answered. -1 means that it has not finished.
    std::thread laterStart([&] {
        SingleInstance second(log, runtime);
        later = second.claim() ? 0 : second.askRunningToShow() ? 1 : 2;
    });
    // The first instance belongs to this thread and answers from its event loop. Joining the
    // thread straight away would stop that loop and leave the later start waiting for an answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return later != -1; }, 10000));
    laterStart.join();
    EXPECT_EQ(later, 1) << "the later start must not claim, and the running one must confirm";
    EXPECT_EQ(shown.size(), 1);

    // When the first has ended, the socket file it leaves is no obstacle to the next start.
    first.reset();
    SingleInstance next(log, runtime);
    EXPECT_TRUE(next.claim());
    // None of these steps is a failure, so nothing may be written to the system log.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u"\n"_s).toStdString();
}

// Two sessions of the same user (each with its runtime folder) on one data folder would overwrite
// each other's preferences and secrets: the later start is sent to the running program instead.
TEST(SingleInstance, ALaterStartOnTheSameDataFromAnotherSessionReachesTheRunningOne)
{
    testsupport::RecordingSystemLog log;
    // Passed as the third argument, this folder is what the two sessions have in common; their
    // runtime folders differ.
    const QString data = userFolders.newRuntimeFolder(u"shared data"_s);
    auto first = std::make_unique<SingleInstance>(log, userFolders.newRuntimeFolder(u"session 1"_s), data);
    ASSERT_TRUE(first->claim());
    QSignalSpy shown(first.get(), &SingleInstance::showRequested);

    const QString otherSession = userFolders.newRuntimeFolder(u"session 2"_s);
    std::atomic<int> later = -1;
    std::thread laterStart([&] {
        SingleInstance second(log, otherSession, data);
        later = second.claim() ? 0 : second.askRunningToShow() ? 1 : 2;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return later != -1; }, 10000));
    laterStart.join();
    EXPECT_EQ(later, 1) << "the later start must not claim, and the running one must confirm";
    EXPECT_EQ(shown.size(), 1);

    // The first instance is still running here, so this claim succeeds only because the data
    // folder is a different one.
    SingleInstance otherData(log, userFolders.newRuntimeFolder(u"session 3"_s), userFolders.newRuntimeFolder(u"own data"_s));
    EXPECT_TRUE(otherData.claim()) << "another data folder in another session is no conflict";

    first.reset();
    // Session 2 was turned away before. Now that the first instance has ended, the same pair of
    // folders can be claimed.
    SingleInstance next(log, otherSession, data);
    EXPECT_TRUE(next.claim());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u"\n"_s).toStdString();
}

TEST(SingleInstance, AHolderOfTheDataThatDoesNotAnswerMakesTheStartEndWithTheReason)
{
    testsupport::RecordingSystemLog log;
    const QString data = userFolders.newRuntimeFolder(u"held data"_s);
    // Holding the lock file without any SingleInstance behind it imitates a program that has the
    // data but does not answer. A timeout of 0 makes tryLock() return at once.
    QLockFile holder(QDir(data).filePath(u"halvix.lock"_s));
    ASSERT_TRUE(holder.tryLock(0));

    SingleInstance start(log, userFolders.newRuntimeFolder(u"session"_s), data);
    EXPECT_FALSE(start.claim());
    // No program listens, so the whole time to answer runs out; a short one proves as much.
    EXPECT_FALSE(start.askRunningToShow(std::chrono::milliseconds(300)));
    // The log names the data folder, so that the user can tell which folder is held when the start
    // ends.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().first().contains(data)) << log.lines().first().toStdString();
}

// The real program: the window opens centred on the 1920x1080 screen, reports its first frame
// and then deletes expired audio, and a second start ends at once while the first keeps running.
TEST(HalvixProgram, OpensCentredShowsItsFirstFrameAndASecondStartEnds)
{
    if (!screenIs1920x1080())
        GTEST_SKIP() << "needs the 1920x1080 screen of the test command";
    // Both starts get the same runtime and data folders, or the second would not find the first.
    // The folders are new, so no other running copy is met.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, userFolders.newRuntimeFolder(u"program"_s));
    const QDir data(userFolders.newRuntimeFolder(u"program-data"_s));
    environment.insert(u"HALVIX_USER_DATA_DIR"_s, data.path());
    ASSERT_TRUE(data.mkpath(u"audio"_s));
    QFile expired(data.filePath(u"audio/transcription_1.wav"_s));
    ASSERT_TRUE(expired.open(QIODevice::WriteOnly));
    // 40 days is well past the 14 for which audio is kept. The time is set while the file is open,
    // as setFileTime() requires, and nothing is written afterwards that would renew it.
    ASSERT_TRUE(expired.setFileTime(QDateTime::currentDateTime().addDays(-40), QFileDevice::FileModificationTime));
    expired.close();
    QProcess first;
    // A copy for the first start only: it turns on debug messages and sends them to the standard
    // error stream, where the report of the first frame is looked for.
    QProcessEnvironment diagnostics = environment;
    diagnostics.insert(u"QT_LOGGING_RULES"_s, u"default.debug=true"_s);
    diagnostics.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
    first.setProcessEnvironment(diagnostics);
    QByteArray firstOutput;
    // Reading takes the output away from the process, so it is gathered here piece by piece. The
    // later waits search the whole text and find a message that arrived in two parts.
    QObject::connect(&first, &QProcess::readyReadStandardError, &first, [&] { firstOutput += first.readAllStandardError(); });
    first.start(halvixProgram());
    ASSERT_TRUE(first.waitForStarted());

    // The search can name a window that is gone a moment later while the program is still
    // setting itself up; ask again until the window that stays answers.
    QString text;
    const bool appeared = QTest::qWaitFor([&] {
        QProcess search;
        // The process id keeps out windows of other programs, and the anchored pattern accepts
        // only the exact title.
        search.start(u"xdotool"_s, {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(first.processId()), u"--name"_s, u"^Halvix$"_s});
        search.waitForFinished();
        // The search may print several window ids, one to a line; the first is used. An empty
        // result makes the wait try again.
        const QString window = QString::fromUtf8(search.readAllStandardOutput()).trimmed().section(u'\n', 0, 0);
        if (window.isEmpty())
            return false;
        QProcess geometry;
        geometry.start(u"xdotool"_s, {u"getwindowgeometry"_s, window});
        geometry.waitForFinished();
        text = QString::fromUtf8(geometry.readAllStandardOutput() + geometry.readAllStandardError());
        return geometry.exitCode() == 0 && text.contains(u"Geometry:"_s);
    }, programStartMs);
    ASSERT_TRUE(appeared) << "no window of the program appeared: " << text.toStdString() << firstOutput.toStdString();
    EXPECT_TRUE(text.contains(u"Position: 360,140"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Geometry: 1200x800"_s)) << text.toStdString();
    // The first frame comes some time after the window is on the screen, so this needs a wait of
    // its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return firstOutput.contains("Halvix: first frame of the main window"); }, programStartMs))
        << firstOutput.toStdString();
    // exists() asks the file system anew each time, so the loop notices when the other process
    // deletes the file.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !expired.exists(); }, programStartMs)) << "audio kept past its 14 days";

    QProcess second;
    second.setProcessEnvironment(environment);
    EXPECT_EQ(runToEnd(second, halvixProgram()), 0) << second.readAllStandardError().toStdString();
    // The first program must outlast the second start; if it has not, its exit code and output
    // explain why.
    EXPECT_EQ(first.state(), QProcess::Running) << "exit " << first.exitCode() << ": " << firstOutput.toStdString();

    // Asks the program to end and waits for it, so that it is not still running when its QProcess
    // is destroyed.
    first.terminate();
    first.waitForFinished();
}

} // namespace
