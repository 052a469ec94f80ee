/*
 * Routes a message from one side's send() to the handler that the opposite side registered for the
 * channel, with one handler table per side. send() queues deliver() on the messenger's thread, and
 * deliver() gives the handler a reply function that queues the answer in turn. The awaitable
 * send() uses the same path and resumes the coroutine from that reply.
 */
#include "channels/binary_messenger.h"

#include <QPointer>

namespace halvix {
namespace {

int indexOf(ChannelSide side)
{
    return side == ChannelSide::host ? 0 : 1;
}

ChannelSide otherSide(ChannelSide side)
{
    return side == ChannelSide::host ? ChannelSide::app : ChannelSide::host;
}

} // namespace

BinaryMessenger::BinaryMessenger(QObject *parent)
    : QObject(parent)
{
}

void BinaryMessenger::setHandler(ChannelSide side, const QString &channel, BinaryHandler handler)
{
    // A second handler for the same channel replaces the first; an empty one removes the entry.
    if (handler)
        m_handlers[indexOf(side)].insert(channel, std::move(handler));
    else
        m_handlers[indexOf(side)].remove(channel);
}

bool BinaryMessenger::hasHandler(ChannelSide side, const QString &channel) const
{
    return m_handlers[indexOf(side)].contains(channel);
}

void BinaryMessenger::send(ChannelSide from, const QString &channel, const QByteArray &message, BinaryReply reply)
{
    QMetaObject::invokeMethod(
        this, [this, to = otherSide(from), channel, message, reply = std::move(reply)] { deliver(to, channel, message, reply); },
        Qt::QueuedConnection);
}

void BinaryMessenger::deliver(ChannelSide to, const QString &channel, const QByteArray &message, const BinaryReply &reply)
{
    // The reply is posted back so that it arrives on this thread whoever answers, and at most once.
    QPointer<BinaryMessenger> self(this);
    auto answered = std::make_shared<std::atomic_bool>(false);
    BinaryReply postReply = [self, reply, answered](std::optional<QByteArray> bytes) {
        if (answered->exchange(true) || !self || !reply)
            return;
        QMetaObject::invokeMethod(self.data(), [reply, bytes = std::move(bytes)] { reply(bytes); }, Qt::QueuedConnection);
    };
    // value() returns a copy, so a handler may replace or remove itself while it runs.
    const auto handler = m_handlers[indexOf(to)].value(channel);
    if (!handler) {
        postReply(std::nullopt);
        return;
    }
    handler(message, postReply);
}

BinaryMessenger::SendAwaiter BinaryMessenger::send(ChannelSide from, const QString &channel, const QByteArray &message)
{
    return SendAwaiter {this, from, channel, message};
}

void BinaryMessenger::SendAwaiter::await_suspend(std::coroutine_handle<> handle)
{
    // The awaiter lives in the suspended coroutine's frame, so "this" stays valid until resume().
    // The result must be stored first, because resume() goes straight on to await_resume().
    messenger->send(from, channel, message, [this, handle](std::optional<QByteArray> bytes) {
        result = std::move(bytes);
        handle.resume();
    });
}

} // namespace halvix
