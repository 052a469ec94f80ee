/*
 * Sends one-way calls over a method channel as detached coroutines whose failures end in the debug
 * log, and reads call arguments as a map.
 */
#include "host/channel_calls.h"

#include "host/system_log.h"

#include <QDebug>

using namespace halvix;
using namespace Qt::StringLiterals;

namespace {

// Method and argument are taken by value because the coroutine can outlive the caller's variables.
// The channel is a reference, so its name is copied before the first suspension.
QCoro::Task<> deliverEvent(const MethodChannel &channel, QString method, QVariant argument)
{
    const QString where = method + u" on "_s + channel.name();
    try {
        const MethodReply reply = co_await channel.call(method, std::move(argument));
        if (reply.isError())
            qCDebug(lcHost).noquote() << u"Event "_s + where + u" refused: "_s + reply.errorMessage;
    } catch (const std::exception &error) {
        qCDebug(lcHost).noquote() << u"Event "_s + where + u" not delivered: "_s + QString::fromUtf8(error.what());
    }
}

} // namespace

void sendChannelEvent(const MethodChannel &channel, const QString &method, const QVariant &argument)
{
    // The event goes on by itself; a refusal or a failure is logged.
    static_cast<void>(deliverEvent(channel, method, argument));
}

QVariantMap channelArguments(const QVariant &arguments)
{
    return arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
}
