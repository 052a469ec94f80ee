#pragma once

#include "channels/method_channel.h"

#include <QByteArray>
#include <QStringList>

#include <memory>

namespace testsupport {

// The library's end of the channel "halvix/mic_capture" for the host's tests. It notes every
// event and every reply in the order they arrive: "data <size>", "interrupted <text>" and
// "reply <method>".
class MicChannelProbe final {
public:
    struct Pending {
        bool done = false;
        halvix::MethodReply reply;
    };

    explicit MicChannelProbe(halvix::BinaryMessenger *messenger);
    MicChannelProbe(const MicChannelProbe &) = delete;
    MicChannelProbe &operator=(const MicChannelProbe &) = delete;

    // Sends a call without waiting for its reply.
    std::shared_ptr<Pending> send(const QString &method, const QVariant &arguments = {});
    // Waits for the reply of a sent call; throws when it does not come in time.
    static halvix::MethodReply reply(const std::shared_ptr<Pending> &pending, int timeoutMs = 10000);
    halvix::MethodReply call(const QString &method, const QVariant &arguments = {}, int timeoutMs = 10000);

    const QStringList &log() const { return *m_log; }
    const QByteArray &data() const { return *m_data; }
    QStringList interruptions() const;
    QList<qsizetype> dataSizes() const;
    bool waitForData(qsizetype bytes, int timeoutMs = 10000) const;
    bool waitForInterruption(int timeoutMs = 10000) const;

private:
    halvix::MethodChannel m_channel;
    std::shared_ptr<QStringList> m_log = std::make_shared<QStringList>();
    std::shared_ptr<QByteArray> m_data = std::make_shared<QByteArray>();
};

} // namespace testsupport
