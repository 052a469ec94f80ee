/*
 * Carries messages between one overlay screen and its host over a method channel. An incoming
 * state map replaces the stored one and raises stateChanged, while all outgoing calls go through
 * send, which starts them detached. A screen should connect to stateChanged before it calls start,
 * so that it does not miss an early state.
 */
#include "ui/dictation/overlay_client.h"

#include "foundation/async_tasks.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace {

// The parameters are taken by value because the coroutine can outlive send; references to its
// arguments or to the client's channel could dangle while the call is suspended.
QCoro::Task<> callIgnoringFailures(halvix::MethodChannel channel, QString method, QVariant arguments)
{
    co_await channel.call(std::move(method), std::move(arguments));
}

} // namespace

OverlayClient::OverlayClient(const QString &overlayName, halvix::BinaryMessenger *messenger, QObject *parent)
    : QObject(parent)
    , m_channel(u"halvix/overlay/"_s + overlayName, messenger, halvix::ChannelSide::app)
{
}

OverlayClient::~OverlayClient()
{
    m_channel.setMethodCallHandler(nullptr);
}

void OverlayClient::start()
{
    // The guarded pointer turns null when the client is destroyed, so a late call does not touch a
    // dead object.
    const QPointer<OverlayClient> self(this);
    m_channel.setMethodCallHandler([self](halvix::MethodCall call) -> QCoro::Task<halvix::MethodReply> {
        if (self && call.method == u"state"_s && call.arguments.typeId() == QMetaType::QVariantMap) {
            self->m_state = call.arguments.toMap();
            Q_EMIT self->stateChanged();
        }
        co_return halvix::MethodReply::success();
    });
    // Sent only after the handler is in place, so a state sent in answer finds its receiver.
    event(u"ready"_s);
}

void OverlayClient::event(const QString &name, const QVariantMap &arguments)
{
    send(u"event"_s, QVariantMap {{u"name"_s, name}, {u"args"_s, arguments}});
}

void OverlayClient::setSize(double width, double height)
{
    send(u"setSize"_s, QVariantMap {{u"width"_s, width}, {u"height"_s, height}});
}

void OverlayClient::dragStart()
{
    send(u"dragStart"_s);
}

void OverlayClient::dragUpdate()
{
    send(u"dragUpdate"_s);
}

void OverlayClient::send(const QString &method, const QVariant &arguments)
{
    runDetached(callIgnoringFailures(m_channel, method, arguments), "Overlay call");
}
