#pragma once

#include "channels/method_channel.h"
#include "support/latch.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantMap>

namespace testsupport {

// The host's end of the channel "halvix/mic_capture" for tests of the library: it notes every
// call, answers "start" once its latch (if any) is released, and sends the PCM the test gives it
// as "data" calls, as the host's recorder does.
class FakeHostMicrophone final {
public:
    explicit FakeHostMicrophone(halvix::BinaryMessenger *messenger);
    FakeHostMicrophone(const FakeHostMicrophone &) = delete;
    FakeHostMicrophone &operator=(const FakeHostMicrophone &) = delete;

    // The method names received, in order.
    const QStringList &calls() const { return m_calls; }
    int count(const QString &method) const { return int(m_calls.count(method)); }
    const QVariantMap &lastStartArguments() const { return m_lastStart; }

    // Audio sent when a start arrives, before the start is answered.
    void setEarlyAudio(QByteArray pcm) { m_earlyAudio = std::move(pcm); }
    // Holds every later start's answer until the latch is released.
    void holdStarts(Latch *latch) { m_startLatch = latch; }
    // Streams the PCM in pieces of `chunkBytes`, one piece every `intervalMs`; returns at once.
    void stream(const QByteArray &pcm, qsizetype chunkBytes = 3200, int intervalMs = 5);
    bool streaming() const { return m_streaming; }
    void sendData(const QByteArray &pcm);
    void interrupt(const QString &message);

private:
    QCoro::Task<halvix::MethodReply> handle(halvix::MethodCall call);
    QCoro::Task<> streamPieces(QByteArray pcm, qsizetype chunkBytes, int intervalMs);

    halvix::MethodChannel m_channel;
    QStringList m_calls;
    QVariantMap m_lastStart;
    QByteArray m_earlyAudio;
    Latch *m_startLatch = nullptr;
    bool m_streaming = false;
};

} // namespace testsupport
