// The whole program as a doctor uses it: halvix runs in a process of its own with a signed-in
// account, a window manager and another program on the desktop; the dictation key is pressed
// through XTest, the microphone is a private PulseAudio pipe source fed with spoken German, and
// the speech server is a local fake. Screenshots of the overlays go to the build folder.
#include "core/settings/settings_store.h"
#include "foundation/sqlite_database.h"
#include "ui/dictation/overlay_icon_app.h"
#include "ui/shell/theme.h"

#include "support/audio/pulse_audio_daemon.h"
#include "support/audio/pulse_audio_events.h"
#include "support/audio/speech_synthesis.h"
#include "support/program/halvix_program.h"
#include "support/program/line_edit_program.h"
#include "support/servers/fake_speech_server.h"
#include "support/servers/refused_port.h"
#include "support/x11/window_manager.h"
#include "support/x11/x11_map_watch.h"
#include "support/x11/x11_probe.h"
#include "support/x11/x_test_keyboard.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;
using testsupport::HalvixProgram;
using testsupport::HttpResponse;
using testsupport::PulseAudioDaemon;

namespace {

const QString spoken = u"Der Blutdruck ist heute unauffällig."_s;
const QString heard = u"Der Blutdruck ist heute unauffällig."_s;
constexpr int waitMs = 20000;
// A second of silence after the speech keeps the speech itself well inside the recording.
constexpr qsizetype silenceBytes = 32000;

QString artifactPath(const QString &name)
{
    const QDir folder(QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"overlay"_s));
    folder.mkpath(u"."_s);
    return folder.filePath(name);
}

// What the screen shows where the window is, as the user sees it.
QImage screenshot(testsupport::X11MapWatch &watch, xcb_window_t window)
{
    const QRect frame = watch.geometry(window);
    return QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

bool isRecordingRed(const QColor &color)
{
    return color.red() > 180 && color.green() < 90 && color.blue() < 90;
}

// The insert button is the one filled in the theme's primary colour, in the card's lower half.
bool showsFilledButton(const QImage &preview)
{
    const QRgb fill = AppTheme::lightTheme().primary.rgb();
    int pixels = 0;
    for (int y = preview.height() / 2; y < preview.height(); ++y) {
        for (int x = 0; x < preview.width(); ++x)
            pixels += (preview.pixel(x, y) | 0xff000000) == fill ? 1 : 0;
    }
    constexpr int buttonArea = 100 * 20;
    return pixels > buttonArea;
}

class OverlayDictationE2eTest : public ::testing::Test {
protected:
    PulseAudioDaemon *daemon = nullptr;

    void SetUp() override
    {
        if (QGuiApplication::platformName() != u"xcb"_s)
            GTEST_SKIP() << "needs an X server";
        if (const std::optional<QString> missing = testsupport::missingSpeechTool())
            GTEST_SKIP() << missing->toStdString() << " is not installed";
        QString error;
        daemon = PulseAudioDaemon::shared(&error);
        if (!daemon)
            GTEST_SKIP() << "no private PulseAudio server can run here: " << error.toStdString();
        ASSERT_TRUE(daemon->addPipeSource(&error)) << error.toStdString();
    }

    void TearDown() override
    {
        watch.reset();
        keyboard.reset();
        program.reset();
        windowManager.reset();
        if (daemon)
            daemon->removePipeSource(nullptr);
    }

    // Starts the program, on a desktop with a window manager, with its speech server at
    // `speechServerUrl` and the floating icon hidden while nothing is dictated; signs in and waits
    // for both overlays.
    void startSignedIn(const QString &speechServerUrl)
    {
        QString error;
        windowManager.emplace();
        ASSERT_TRUE(windowManager->isReady()) << windowManager->errorString().toStdString();
        program.emplace();
        ASSERT_TRUE(program->prepare(
            [&](SettingsStore &settings) {
                settings.setWhisperServerBaseUrl(speechServerUrl);
                settings.setFloatingIconAutoHide(true);
            },
            &error))
            << error.toStdString();
        ASSERT_TRUE(program->start(&error)) << error.toStdString();
        keyboard.emplace();
        watch.emplace();
        ASSERT_TRUE(program->signIn(*keyboard, &error)) << error.toStdString();
        panels = program->waitForOverlays(*watch);
        ASSERT_EQ(panels.size(), 2) << "signed in, the program makes its overlays\n" << program->output().toStdString();
    }

    std::optional<testsupport::WindowManager> windowManager;
    std::optional<HalvixProgram> program;
    std::optional<testsupport::XTestKeyboard> keyboard;
    std::optional<testsupport::X11MapWatch> watch;
    QList<xcb_window_t> panels;
};

TEST_F(OverlayDictationE2eTest, TheDictationKeyRecordsThroughTheIconAndTheTextReachesAnotherProgram)
{
    QString error;
    const QByteArray speech = testsupport::synthesizeSpeech(spoken, &error);
    ASSERT_GT(speech.size(), 2 * silenceBytes) << error.toStdString();
    testsupport::FakeSpeechServer speechServer;
    speechServer.route("POST", u"/inference"_s, HttpResponse::json(QString(u"{\"text\":\" "_s + heard + u" \"}"_s).toUtf8()));

    ASSERT_NO_FATAL_FAILURE(startSignedIn(speechServer.baseUrl()));
    for (const xcb_window_t panel : panels)
        EXPECT_FALSE(testsupport::X11Probe::isViewable(panel)) << "the overlays hide while nothing is dictated";

    testsupport::LineEditProgram target(u"Praxisprogramm"_s);
    const quint32 targetWindow = target.waitForWindow();
    ASSERT_NE(targetWindow, 0u);
    testsupport::PulseAudioEvents microphone(*daemon);
    ASSERT_TRUE(microphone.waitUntilListening());

    // First press: the icon appears in its recording state and the microphone opens.
    keyboard->tap({XK_Menu});
    const std::optional<HalvixProgram::Overlays> overlays = HalvixProgram::waitForIcon(*watch, panels);
    ASSERT_TRUE(overlays) << "the icon appears";
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const std::optional<testsupport::X11MapWatch::Change> shown = watch->lastChange(overlays->icon);
        return shown && shown->mapped;
    })) << "the X server reports the icon mapped";
    ASSERT_TRUE(microphone.waitForEvents(1, waitMs)) << "the microphone opens";
    EXPECT_EQ(microphone.openStreams(), 1);

    const QPoint insideDisc((OverlayIconApp::panelSize - OverlayIconApp::iconSize) / 2 + 4, OverlayIconApp::panelSize / 2);
    QImage icon;
    EXPECT_TRUE(QTest::qWaitFor([&] { icon = screenshot(*watch, overlays->icon); return isRecordingRed(icon.pixelColor(insideDisc)); }, waitMs))
        << "the icon shows the recording; it shows " << icon.pixelColor(insideDisc).name().toStdString();
    EXPECT_TRUE(icon.save(artifactPath(u"icon-recording.png"_s)));
    // Spoken at its own pace: the key is pressed again only once the sentence has been said.
    ASSERT_TRUE(daemon->speak(speech + QByteArray(silenceBytes, '\0')));
    EXPECT_TRUE(QTest::qWaitFor([&] { return testsupport::X11Probe::isViewable(overlays->preview); }, waitMs))
        << "the preview listens";
    EXPECT_EQ(testsupport::X11Probe::inputFocus(), targetWindow) << "the overlays leave the focus where it was";

    // Second press: the recording stops, the speech server hears it and the preview shows the
    // text to insert, with its buttons.
    keyboard->tap({XK_Menu});
    ASSERT_TRUE(microphone.waitForEvents(2, waitMs)) << "the microphone closes";
    EXPECT_EQ(microphone.openStreams(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !speechServer.uploads().isEmpty(); }, waitMs))
        << "the speech server hears the recording; it had " << speechServer.requestLines().join(u", "_s).toStdString()
        << "; the microphone opened or closed " << microphone.events().size() << " times"
        << "\n" << program->output().toStdString();
    QImage preview;
    ASSERT_TRUE(QTest::qWaitFor([&] { preview = screenshot(*watch, overlays->preview); return showsFilledButton(preview); }, waitMs))
        << "the preview shows its insert button";
    EXPECT_TRUE(preview.save(artifactPath(u"preview-final.png"_s)));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testsupport::X11Probe::isViewable(overlays->icon); }, waitMs))
        << "the icon hides again once the dictation is done";
    EXPECT_EQ(testsupport::X11Probe::inputFocus(), targetWindow);

    ASSERT_EQ(speechServer.uploads().size(), 1);
    EXPECT_TRUE(speechServer.problems().isEmpty()) << speechServer.problems().join(u'\n').toStdString();
    EXPECT_TRUE(speechServer.uploads().first().audio.contains(speech.first(2 * silenceBytes)))
        << "what the microphone heard reaches the speech server";

    // The preview's transfer key inserts the text into the program in front.
    keyboard->tap({XK_Control_L, XK_v});
    EXPECT_TRUE(target.waitForText(heard)) << "the line edit holds: " << target.texts().join(u" | "_s).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testsupport::X11Probe::isViewable(overlays->preview); }, waitMs))
        << "the preview closes once the text is inserted";
}

// The speech server is down and no local model is installed: the dictation fails. The preview
// stays open with the reason and the icon stays in its failed state, the recording is kept in the
// history with an entry that says why.
TEST_F(OverlayDictationE2eTest, AFailedDictationStaysOnScreenAndItsRecordingIsKept)
{
    QString error;
    const QByteArray speech = testsupport::synthesizeSpeech(spoken, &error);
    ASSERT_GT(speech.size(), 2 * silenceBytes) << error.toStdString();
    const testsupport::RefusedPort speechServer;

    ASSERT_NO_FATAL_FAILURE(startSignedIn(speechServer.httpUrl()));
    testsupport::PulseAudioEvents microphone(*daemon);
    ASSERT_TRUE(microphone.waitUntilListening());

    keyboard->tap({XK_Menu});
    const std::optional<HalvixProgram::Overlays> overlays = HalvixProgram::waitForIcon(*watch, panels);
    ASSERT_TRUE(overlays) << "the icon appears";
    ASSERT_TRUE(microphone.waitForEvents(1, waitMs)) << "the microphone opens";
    ASSERT_TRUE(daemon->speak(speech + QByteArray(silenceBytes, '\0')));
    keyboard->tap({XK_Menu});
    ASSERT_TRUE(microphone.waitForEvents(2, waitMs)) << "the microphone closes";

    // The history keeps the recording with the reason.
    const QString database = QDir(program->dataFolder()).filePath(u"transcriptions.db"_s);
    QString entry;
    qint64 id = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const std::unique_ptr<SqliteDatabase> db = SqliteDatabase::open(database);
        const SqliteResult rows = db->query(u"SELECT id, text FROM transcriptions WHERE has_audio = 1"_s);
        if (rows.rows.isEmpty())
            return false;
        id = rows.rows.first().value(u"id"_s).toLongLong();
        entry = rows.rows.first().value(u"text"_s).toString();
        return true;
    }, waitMs)) << "a history entry with the recording\n" << program->output().toStdString();
    EXPECT_TRUE(entry.startsWith(u"Diktat fehlgeschlagen: "_s)) << entry.toStdString();
    EXPECT_TRUE(entry.contains(u"Whisper"_s)) << entry.toStdString();
    const QFileInfo audio(QDir(program->dataFolder()).filePath(u"audio/transcription_%1.wav"_s.arg(id)));
    EXPECT_GT(audio.size(), speech.size()) << "the whole recording is kept";

    // Both overlays stay until the user closes the preview.
    EXPECT_TRUE(testsupport::X11Probe::isViewable(overlays->preview)) << "the preview shows why";
    EXPECT_TRUE(testsupport::X11Probe::isViewable(overlays->icon)) << "the icon shows the failure";
    QImage preview;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        preview = screenshot(*watch, overlays->preview);
        return !showsFilledButton(preview);
    }, waitMs)) << "no insert button without a text";
    EXPECT_TRUE(preview.save(artifactPath(u"preview-failed.png"_s)));
    const QPoint discEdge((OverlayIconApp::panelSize - OverlayIconApp::iconSize) / 2 + 1, OverlayIconApp::panelSize / 2);
    // The ring is two pixels wide and smoothed over the disc, so the pixels just inside the edge
    // are a clear red, not the recording disc's full red.
    const auto ringIsRed = [&](const QImage &image) {
        for (int inward = 0; inward < 8; ++inward) {
            const QColor pixel = image.pixelColor(discEdge + QPoint(inward, 0));
            if (pixel.red() > 180 && pixel.red() - pixel.green() > 70 && pixel.red() - pixel.blue() > 70)
                return true;
        }
        return false;
    };
    QImage icon;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        icon = screenshot(*watch, overlays->icon);
        return ringIsRed(icon);
    }, waitMs)) << "the icon's ring turns red; it shows " << icon.pixelColor(discEdge).name().toStdString();
    EXPECT_TRUE(icon.save(artifactPath(u"icon-failed.png"_s)));
}

} // namespace
