/*
 * Follows the recording streams of the test server by reading what "pactl subscribe" prints. The
 * constructor starts the tool, but a test should call waitUntilListening before it opens a stream,
 * because changes made before the subscription stands are not reported. Output is taken in only
 * when a method asks for it, and read() turns complete lines into events.
 */
#include "support/audio/pulse_audio_events.h"

#include "support/audio/pulse_audio_daemon.h"

#include <QDeadlineTimer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

constexpr int startMs = 10000;
constexpr int probeMs = 500;

} // namespace

PulseAudioEvents::PulseAudioEvents(const PulseAudioDaemon &daemon)
    : m_daemon(daemon)
{
    m_process.setProcessEnvironment(daemon.toolEnvironment());
    // Errors go to the test's own error output, so they do not mix with the event lines.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(u"pactl"_s, {u"subscribe"_s});
}

PulseAudioEvents::~PulseAudioEvents()
{
    // The subscription runs until it is ended from outside.
    m_process.kill();
    m_process.waitForFinished();
}

// Every tool that connects is reported as a new client: one is started until a report arrives.
bool PulseAudioEvents::waitUntilListening()
{
    if (!m_process.waitForStarted(startMs))
        return false;
    for (const QDeadlineTimer deadline(startMs); !deadline.hasExpired();) {
        QProcess probe;
        probe.setProcessEnvironment(m_daemon.toolEnvironment());
        probe.start(u"pactl"_s, {u"info"_s});
        probe.waitForFinished(startMs);
        // Any output proves that the subscription works, even lines that read() does not keep as
        // events.
        if (QTest::qWaitFor([this] { read(); return m_heard; }, probeMs))
            return true;
    }
    return false;
}

const QList<PulseAudioEvents::Event> &PulseAudioEvents::events()
{
    read();
    return m_events;
}

bool PulseAudioEvents::waitForEvents(qsizetype count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return events().size() >= count; }, timeoutMs);
}

int PulseAudioEvents::openStreams()
{
    int open = 0;
    // Opened, opened, removed gives 1. Streams opened before the subscription are not counted.
    for (const Event &event : events())
        open += event.opened ? 1 : -1;
    return open;
}

void PulseAudioEvents::read()
{
    const QByteArray arrived = m_process.readAllStandardOutput();
    if (arrived.isEmpty())
        return;
    // The time of reading, not of the event itself; all lines taken in together share it.
    const auto now = std::chrono::steady_clock::now();
    m_heard = true;
    // Output can end in the middle of a line; the rest stays here until its line break arrives.
    m_partial += arrived;
    qsizetype end = 0;
    while ((end = m_partial.indexOf('\n')) >= 0) {
        const QByteArray line = m_partial.first(end);
        m_partial.remove(0, end + 1);
        // Source outputs are the recording streams; the clients that the probes cause are dropped
        // here.
        if (!line.contains("on source-output"))
            continue;
        if (line.startsWith("Event 'new'"))
            m_events.append({true, now});
        else if (line.startsWith("Event 'remove'"))
            m_events.append({false, now});
    }
}

} // namespace testsupport
