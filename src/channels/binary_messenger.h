#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <coroutine>
#include <functional>
#include <optional>

namespace halvix {

// Which end of an engine's channels a party sits on: the native host or the application library.
enum class ChannelSide { host, app };

// An empty reply means that nobody handled the message (the not-implemented answer).
using BinaryReply = std::function<void(std::optional<QByteArray>)>;
using BinaryHandler = std::function<void(const QByteArray &message, BinaryReply reply)>;

// Carries byte messages on named channels between the two sides of one engine. Delivery and
// replies always arrive later on the messenger's thread, never inside the sender's call, and a
// reply may be given from any thread.
class BinaryMessenger final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BinaryMessenger)

public:
    explicit BinaryMessenger(QObject *parent = nullptr);

    void setHandler(ChannelSide side, const QString &channel, BinaryHandler handler);
    bool hasHandler(ChannelSide side, const QString &channel) const;
    void send(ChannelSide from, const QString &channel, const QByteArray &message, BinaryReply reply);

    // Awaitable form of send().
    struct SendAwaiter {
        BinaryMessenger *messenger;
        ChannelSide from;
        QString channel;
        QByteArray message;
        std::optional<QByteArray> result {};

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        std::optional<QByteArray> await_resume() { return std::move(result); }
    };
    SendAwaiter send(ChannelSide from, const QString &channel, const QByteArray &message);

private:
    void deliver(ChannelSide to, const QString &channel, const QByteArray &message, const BinaryReply &reply);

    QHash<QString, BinaryHandler> m_handlers[2];
};

} // namespace halvix
