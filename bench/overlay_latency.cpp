// From an XTest press of the dictation key to (a) the floating icon mapped on the screen (the
// X server's MapNotify) and (b) the microphone open (PulseAudio reports the new recording
// stream), measured on the real halvix program from outside: it runs in a process of its own,
// signed in, with a window manager, a private PulseAudio server whose default input is a pipe
// source, and a local speech server that hears nothing, so each dictation ends at once. The
// program prewarms the microphone after its first frame, and one dictation runs before the
// timed ones. Run under an X server:
//   tests/run-with-display build/bench/bin/bench_overlay_latency [presses]
#include "latency_figures.h"

#include "core/settings/settings_store.h"
#include "support/audio/pulse_audio_daemon.h"
#include "support/audio/pulse_audio_events.h"
#include "support/program/halvix_program.h"
#include "support/servers/local_http_server.h"
#include "support/x11/window_manager.h"
#include "support/x11/x11_map_watch.h"
#include "support/x11/x_test_keyboard.h"

#include <QGuiApplication>

#include <cstdio>
#include <optional>

#define XK_MISCELLANY
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;
using testsupport::HalvixProgram;

namespace {

struct Sample {
    double iconMs = 0;
    double microphoneMs = 0;
};

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_overlay_latency: %s\n", qPrintable(why));
    return 1;
}

class Dictations {
public:
    Dictations(testsupport::XTestKeyboard &keyboard, testsupport::X11MapWatch &watch,
               testsupport::PulseAudioEvents &microphone, xcb_window_t icon)
        : m_keyboard(keyboard)
        , m_watch(watch)
        , m_microphone(microphone)
        , m_icon(icon)
    {
    }

    // One dictation: the timed press that starts it, then the press that ends it, and the wait
    // until the icon has gone and the microphone is closed again.
    Sample run()
    {
        const qsizetype changes = m_watch.changes().size();
        const qsizetype events = m_microphone.events().size();
        const auto pressed = std::chrono::steady_clock::now();
        m_keyboard.tap({XK_Menu});
        waitUntil([&] { return iconMappedSince(changes) && m_microphone.events().size() > events; });
        const Sample sample {millisecondsBetween(pressed, iconMappedSince(changes)->at),
                             millisecondsBetween(pressed, m_microphone.events().at(events).at)};
        stop();
        return sample;
    }

    // The press that ends a dictation, and the wait until it is over.
    void stop()
    {
        m_keyboard.tap({XK_Menu});
        waitUntil([&] {
            const std::optional<testsupport::X11MapWatch::Change> last = m_watch.lastChange(m_icon);
            return last && !last->mapped && m_microphone.openStreams() == 0;
        });
    }

private:
    std::optional<testsupport::X11MapWatch::Change> iconMappedSince(qsizetype changes) const
    {
        for (qsizetype i = changes; i < m_watch.changes().size(); ++i) {
            if (m_watch.changes().at(i).window == m_icon && m_watch.changes().at(i).mapped)
                return m_watch.changes().at(i);
        }
        return std::nullopt;
    }

    testsupport::XTestKeyboard &m_keyboard;
    testsupport::X11MapWatch &m_watch;
    testsupport::PulseAudioEvents &m_microphone;
    xcb_window_t m_icon;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const int presses = pressesFromArguments(argc, argv, 100);
    QString error;
    testsupport::PulseAudioDaemon *daemon = testsupport::PulseAudioDaemon::shared(&error);
    if (!daemon || !daemon->addPipeSource(&error))
        return fail(error);
    testsupport::LocalHttpServer speechServer(
        [](const testsupport::HttpRequest &) { return testsupport::HttpResponse::json(R"({"text":""})"); });
    testsupport::WindowManager windowManager;
    if (!windowManager.isReady())
        return fail(u"no window manager: "_s + windowManager.errorString());

    HalvixProgram program;
    const auto configure = [&](SettingsStore &settings) {
        settings.setWhisperServerBaseUrl(speechServer.baseUrl().toString());
        settings.setFloatingIconAutoHide(true);
        settings.setAudioCuesEnabled(false);
    };
    testsupport::XTestKeyboard keyboard;
    testsupport::X11MapWatch watch;
    if (!program.prepare(configure, &error) || !program.start(&error) || !program.signIn(keyboard, &error))
        return fail(error);
    const QList<xcb_window_t> panels = program.waitForOverlays(watch);
    if (panels.isEmpty())
        return fail(u"the program made no overlays:\n"_s + QString::fromUtf8(program.output()));
    testsupport::PulseAudioEvents microphone(*daemon);
    if (!microphone.waitUntilListening())
        return fail(u"pactl subscribe does not report"_s);

    // The first dictation, untimed, tells which panel is the icon.
    keyboard.tap({XK_Menu});
    const std::optional<HalvixProgram::Overlays> overlays = HalvixProgram::waitForIcon(watch, panels);
    if (!overlays)
        return fail(u"the icon never showed"_s);
    Dictations dictations(keyboard, watch, microphone, overlays->icon);
    dictations.stop();
    std::vector<double> icon;
    std::vector<double> opened;
    for (int i = 0; i < presses; ++i) {
        const Sample sample = dictations.run();
        icon.push_back(sample.iconMs);
        opened.push_back(sample.microphoneMs);
    }
    printReport(presses, {{"XTest press -> icon overlay mapped", icon}, {"XTest press -> microphone open    ", opened}});
    return 0;
}
