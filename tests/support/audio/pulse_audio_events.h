#pragma once

#include <QList>
#include <QProcess>
#include <QString>

#include <chrono>

namespace testsupport {

class PulseAudioDaemon;

// What a PulseAudio server reports of the programs that record from it, as `pactl subscribe`
// tells it: each recording stream (a "source output") that opens or closes, with the time the
// report was read. A program opening the microphone shows up here, whichever process it is.
class PulseAudioEvents final {
public:
    struct Event {
        bool opened = false; // a stream opened, else one closed
        std::chrono::steady_clock::time_point at;
    };

    explicit PulseAudioEvents(const PulseAudioDaemon &daemon);
    ~PulseAudioEvents();
    PulseAudioEvents(const PulseAudioEvents &) = delete;
    PulseAudioEvents &operator=(const PulseAudioEvents &) = delete;

    // True once the subscription reports; events before that are not seen.
    bool waitUntilListening();
    // The events read so far, in order; reading them also reads what has arrived.
    const QList<Event> &events();
    // Waits until `count` events have been read; false when they do not come in time.
    bool waitForEvents(qsizetype count, int timeoutMs = 10000);
    // Streams open now, as far as the events tell.
    int openStreams();

private:
    void read();

    const PulseAudioDaemon &m_daemon;
    QProcess m_process;
    QByteArray m_partial;
    bool m_heard = false;
    QList<Event> m_events;
};

} // namespace testsupport
