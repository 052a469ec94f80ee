/*
 * Acts as the recorder's end of the microphone channel: incoming calls are noted and answered with
 * success, while audio and interruptions go out as calls whose replies are ignored.
 */
#include "support/fakes/fake_host_microphone.h"

#include <QCoroTimer>

#include <chrono>

using namespace Qt::StringLiterals;

namespace testsupport {

FakeHostMicrophone::FakeHostMicrophone(halvix::BinaryMessenger *messenger)
    : m_channel(u"halvix/mic_capture"_s, messenger, halvix::ChannelSide::host)
{
    m_channel.setMethodCallHandler([this](halvix::MethodCall call) { return handle(std::move(call)); });
}

QCoro::Task<halvix::MethodReply> FakeHostMicrophone::handle(halvix::MethodCall call)
{
    m_calls << call.method;
    if (call.method == u"start"_s) {
        m_lastStart = call.arguments.toMap();
        // Sent before the latch is awaited, so the receiver gets audio while its start is still
        // unanswered.
        if (!m_earlyAudio.isEmpty())
            sendData(m_earlyAudio);
        if (m_startLatch)
            co_await *m_startLatch;
    }
    co_return halvix::MethodReply::success();
}

void FakeHostMicrophone::sendData(const QByteArray &pcm)
{
    static_cast<void>(m_channel.call(u"data"_s, pcm));
}

void FakeHostMicrophone::interrupt(const QString &message)
{
    static_cast<void>(m_channel.call(u"interrupted"_s, message));
}

void FakeHostMicrophone::stream(const QByteArray &pcm, qsizetype chunkBytes, int intervalMs)
{
    m_streaming = true;
    // The coroutine runs up to its first sleep at once, so the first piece is sent before stream()
    // returns.
    static_cast<void>(streamPieces(pcm, chunkBytes, intervalMs));
}

// Takes the PCM by value because it outlives the caller's reference. With 3200-byte pieces, 8000
// bytes go out as 3200, 3200 and 1600; chunkBytes must be positive for the loop to advance.
QCoro::Task<> FakeHostMicrophone::streamPieces(QByteArray pcm, qsizetype chunkBytes, int intervalMs)
{
    for (qsizetype offset = 0; offset < pcm.size(); offset += chunkBytes) {
        sendData(pcm.mid(offset, chunkBytes));
        co_await QCoro::sleepFor(std::chrono::milliseconds(intervalMs));
    }
    m_streaming = false;
}

} // namespace testsupport
