/*
 * Opens method channels over a messenger that may be absent or replaced later, keeps a call
 * handler registered on it, and asks the host to paste text. Channels are built anew for each use,
 * so a call made after bind() goes to the new messenger. A registered handler does not follow
 * bind() by itself: install() has to run again to move it.
 */
#include "services/host_messenger_binding.h"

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

HostChannelHandler::~HostChannelHandler()
{
    if (m_installedOn)
        halvix::MethodChannel(m_channelName, m_installedOn.data(), halvix::ChannelSide::app).setMethodCallHandler(nullptr);
}

void HostChannelHandler::install(halvix::MethodChannel::Handler handler)
{
    halvix::BinaryMessenger *messenger = m_host.messenger();
    // Installing again on the same messenger does nothing, so a different handler passed then is
    // dropped.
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
    // toBool() would also turn a number 1 into true, so the type is checked first; any reply other
    // than a real true counts as declined.
    const bool pasted = reply.isSuccess() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
    co_return pasted ? HostPaste::pasted : HostPaste::declined;
}
