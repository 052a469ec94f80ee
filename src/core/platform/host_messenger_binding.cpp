/*
 * Gives the library its way to the host through a messenger that can be replaced while the program
 * runs. Channels are built on demand from the current messenger, whereas an installed handler
 * stays on the messenger it was registered with until install() runs again. The two request
 * functions turn replies into small outcomes, so callers need not tell channel errors from odd
 * values.
 */
#include "core/platform/host_messenger_binding.h"

#include <QHash>
#include <QVariantMap>

using namespace Qt::StringLiterals;

HostMessengerBinding::HostMessengerBinding(halvix::BinaryMessenger *messenger)
    : m_messenger(messenger)
{
}

void HostMessengerBinding::bind(halvix::BinaryMessenger *messenger)
{
    m_messenger = messenger;
}

std::optional<halvix::MethodChannel> HostMessengerBinding::channel(const QString &name) const
{
    if (!m_messenger)
        return std::nullopt;
    return halvix::MethodChannel(name, m_messenger.data(), halvix::ChannelSide::app);
}

HostChannelHandler::HostChannelHandler(const HostMessengerBinding &host, QString channelName)
    : m_host(host)
    , m_channelName(std::move(channelName))
{
}

// Unregisters the callback, which may capture the owner of this object, so that the messenger
// cannot call it afterwards.
HostChannelHandler::~HostChannelHandler()
{
    if (m_installedOn)
        halvix::MethodChannel(m_channelName, m_installedOn.data(), halvix::ChannelSide::app).setMethodCallHandler(nullptr);
}

// A second call on the same messenger keeps the first handler and ignores the new one. After a
// rebind, the old registration is removed before the new one is made.
void HostChannelHandler::install(halvix::MethodChannel::Handler handler)
{
    halvix::BinaryMessenger *messenger = m_host.messenger();
    if (!messenger || messenger == m_installedOn)
        return;
    if (m_installedOn)
        halvix::MethodChannel(m_channelName, m_installedOn.data(), halvix::ChannelSide::app).setMethodCallHandler(nullptr);
    m_installedOn = messenger;
    halvix::MethodChannel(m_channelName, messenger, halvix::ChannelSide::app).setMethodCallHandler(std::move(handler));
}

QCoro::Task<HostPaste> requestPasteToTargetApp(const HostMessengerBinding &host, QString text, bool closePreview)
{
    const std::optional<halvix::MethodChannel> channel = host.channel(u"halvix/overlay_host"_s);
    if (!channel)
        co_return HostPaste::noHost;
    const QVariantMap arguments {{u"text"_s, text}, {u"closePreview"_s, closePreview}};
    const halvix::MethodReply reply = co_await channel->call(u"pasteToTargetApp"_s, arguments);
    if (reply.isNotImplemented())
        co_return HostPaste::noHost;
    // An error, false or a value that is no bool counts as declined, not noHost, so pasteText()
    // sends no keystroke.
    const bool pasted = reply.isSuccess() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
    co_return pasted ? HostPaste::pasted : HostPaste::declined;
}

HostKeyDescription hostKeyDescription(const QVariant &answer)
{
    using Outcome = HostKeyDescription::Outcome;
    if (answer.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap map = answer.toMap();
    // A combination wins over a refusal; "refused": "taken" alone gives Outcome::taken, and an
    // unlisted reason gives unknownKey.
    const QString combination = map.value(u"combination"_s).toString();
    if (!combination.isEmpty())
        return {Outcome::combination, combination};
    static const QHash<QString, Outcome> refusals {{u"levelThree"_s, Outcome::levelThree}, {u"taken"_s, Outcome::taken}};
    return {refusals.value(map.value(u"refused"_s).toString(), Outcome::unknownKey), {}};
}

QCoro::Task<HostKeyDescription> requestKeyDescription(const HostMessengerBinding &host, quint32 keycode, quint32 state)
{
    const std::optional<halvix::MethodChannel> channel = host.channel(u"halvix/overlay_host"_s);
    if (!channel)
        co_return HostKeyDescription {};
    // A signed 64-bit value holds the whole quint32 range; 3000000000 would turn negative in 32
    // bits.
    const QVariantMap arguments {{u"keycode"_s, qint64(keycode)}, {u"state"_s, qint64(state)}};
    const halvix::MethodReply reply = co_await channel->call(u"describeKey"_s, arguments);
    co_return reply.isSuccess() ? hostKeyDescription(reply.value) : HostKeyDescription {};
}
