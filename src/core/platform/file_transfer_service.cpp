/*
 * Carries two directions of traffic over one host channel. Outgoing calls read the clipboard or
 * switch drops on and off, and build their channel from the binding on every call; a missing
 * channel, an error or a reply of the wrong type ends as no contents or false. Incoming drag
 * events reach a single callback that looks up the current drop handler each time, so attaching
 * another one only swaps the shared pointer.
 */
#include "core/platform/file_transfer_service.h"

#include "foundation/log_categories.h"

#include <QDebug>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>

using namespace Qt::StringLiterals;
using halvix::MethodCall;
using halvix::MethodReply;

namespace {

// The text items of a list value; nothing for anything else.
QStringList textItems(const QVariant &value)
{
    QStringList texts;
    if (value.typeId() != QMetaType::QVariantList)
        return texts;
    // Items of another type are skipped and the order is kept: "/a", 5, "/b" gives "/a", "/b".
    for (const QVariant &item : value.toList()) {
        if (item.typeId() == QMetaType::QString)
            texts << item.toString();
    }
    return texts;
}

// A missing key yields an invalid QVariant, which fails the type checks here. A reply with only
// "files" thus gives those files, hasText false and no image.
ClipboardFileContents contentsOf(const QVariantMap &reply)
{
    ClipboardFileContents contents;
    contents.files = textItems(reply.value(u"files"_s));
    const QVariant hasText = reply.value(u"hasText"_s);
    contents.hasText = hasText.typeId() == QMetaType::Bool && hasText.toBool();
    const QVariant image = reply.value(u"image"_s);
    if (image.typeId() == QMetaType::QByteArray && !image.toByteArray().isEmpty())
        contents.image = image.toByteArray();
    return contents;
}

} // namespace

FileTransferService::FileTransferService(const HostMessengerBinding &host)
    : m_host(host)
    , m_handler(host, channelName)
{
}

FileTransferService::~FileTransferService() = default;

QCoro::Task<std::optional<ClipboardFileContents>> FileTransferService::readClipboard()
{
    const std::optional<halvix::MethodChannel> channel = m_host.channel(channelName);
    if (!channel)
        co_return std::nullopt;
    const QString method = u"readClipboard"_s;
    const MethodReply reply = co_await channel->call(method);
    if (reply.isNotImplemented())
        co_return std::nullopt;
    if (reply.isError()) {
        qCDebug(lcPlatform).noquote() << "Clipboard read failed:" << reply.errorMessage;
        co_return std::nullopt;
    }
    if (reply.value.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    co_return contentsOf(reply.value.toMap());
}

QCoro::Task<bool> FileTransferService::attachDropHandler(std::shared_ptr<const FileDropHandler> handler)
{
    // Stored before drops are enabled, so an event that arrives while the host's answer is still
    // awaited already finds its handler.
    m_dropHandler = std::move(handler);
    if (!m_handlerInstalled) {
        // The callback captures this, not the handler, so it also serves handlers attached later.
        m_handler.install([this](MethodCall call) { return handleHostCall(std::move(call)); });
        m_handlerInstalled = true;
    }
    co_return co_await setDropEnabled(true);
}

QCoro::Task<> FileTransferService::detachDropHandler(std::shared_ptr<const FileDropHandler> handler)
{
    // Without the null check, a null argument would equal an empty m_dropHandler and send a
    // needless switch-off.
    if (!handler || handler != m_dropHandler)
        co_return;
    // Cleared before the await: a screen that attaches during the wait would otherwise lose its
    // handler when this call resumes.
    m_dropHandler.reset();
    co_await setDropEnabled(false);
}

QCoro::Task<bool> FileTransferService::setDropEnabled(bool enabled)
{
    const std::optional<halvix::MethodChannel> channel = m_host.channel(channelName);
    if (!channel)
        co_return false;
    const QString method = u"setDropEnabled"_s;
    const QVariant argument(enabled);
    const MethodReply reply = co_await channel->call(method, argument);
    if (reply.isNotImplemented())
        co_return false;
    if (reply.isError()) {
        qCDebug(lcPlatform).noquote() << "File drop setup failed:" << reply.errorMessage;
        co_return false;
    }
    co_return reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
}

// The handler may go away inside its own callbacks (a drop that closes the screen): each callback
// runs on a reference held for the call.
QCoro::Task<MethodReply> FileTransferService::handleHostCall(MethodCall call)
{
    const std::shared_ptr<const FileDropHandler> handler = m_dropHandler;
    // An event that comes after a detach is still answered with success, as is an unknown method
    // below.
    if (!handler)
        co_return MethodReply::success();
    if (call.method == u"dragEntered"_s) {
        if (handler->onDragChanged)
            handler->onDragChanged(true);
    } else if (call.method == u"dragExited"_s) {
        if (handler->onDragChanged)
            handler->onDragChanged(false);
    } else if (call.method == u"dropped"_s) {
        // A drop also ends the drag, so the dragging state is taken back first, even when no
        // usable path follows.
        if (handler->onDragChanged)
            handler->onDragChanged(false);
        const QStringList paths = textItems(call.arguments);
        if (!paths.isEmpty() && handler->onFilesDropped)
            handler->onFilesDropped(paths);
    }
    co_return MethodReply::success();
}

std::optional<QString> FileTransferService::nonLocalFileName(const QString &path)
{
    const QUrl url(path);
    // The length test keeps a drive letter from passing as a scheme: "C:/a.pdf" parses with the
    // scheme "c" and gives none.
    if (path.startsWith(u'/') || !url.isValid() || url.scheme().size() < 2)
        return std::nullopt;
    const QString name = url.fileName(QUrl::FullyDecoded);
    // An address ending in a slash has no file name, so it is returned whole, without any
    // password.
    return name.isEmpty() ? url.toString(QUrl::RemovePassword) : name;
}
