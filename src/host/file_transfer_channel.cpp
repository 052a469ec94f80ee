/*
 * Answers the library's calls about the clipboard and about switching drops, and turns drag events
 * of the native window into events on the same channel. Drops can be switched on only after
 * attach() has supplied the target widget. From then on eventFilter() sees the window's drags, and
 * m_dragging ties the later steps of a drag to an enter that carried files.
 */
#include "host/file_transfer_channel.h"

#include "host/channel_calls.h"
#include "host/paste/clipboard_files.h"

#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QVariantList>
#include <QVariantMap>
#include <QWidget>
#include <QWindow>

using namespace Qt::StringLiterals;
using halvix::ChannelSide;
using halvix::MethodCall;
using halvix::MethodReply;

FileTransferChannel::FileTransferChannel(QClipboard *clipboard, QString mountFolder, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
    , m_mountFolder(std::move(mountFolder))
{
}

FileTransferChannel::~FileTransferChannel()
{
    setDropsEnabled(false);
}

void FileTransferChannel::attach(halvix::BinaryMessenger *messenger, QWidget *dropTarget)
{
    // The filter comes off the earlier window before the target changes. The new target gets none
    // here: drops stay off until the library sends "setDropEnabled" again.
    setDropsEnabled(false);
    m_dropTarget = dropTarget;
    m_channel.emplace(channelName, messenger, ChannelSide::host);
    m_messenger = messenger;
    m_channel->setMethodCallHandler([this](MethodCall call) { return handle(std::move(call)); });
}

QCoro::Task<MethodReply> FileTransferChannel::handle(MethodCall call)
{
    if (call.method == u"readClipboard"_s)
        co_return MethodReply::success(readClipboard());
    // The reply is the state reached, not the one asked for: a request for true is answered with
    // false when there is no target window. A missing argument reads as false and switches drops
    // off.
    if (call.method == u"setDropEnabled"_s)
        co_return MethodReply::success(setDropsEnabled(call.arguments.toBool()));
    co_return MethodReply::notImplemented();
}

// Copied files arrive as their addresses, and mostly also as their paths in plain text.
QVariant FileTransferChannel::readClipboard() const
{
    const QMimeData *data = m_clipboard ? m_clipboard->mimeData() : nullptr;
    if (!data)
        return {};
    QVariantList files;
    for (const QString &path : filePathsOf(*data, m_mountFolder))
        files << path;
    QVariantMap contents {{u"files"_s, files}, {u"hasText"_s, data->hasText()}};
    // The "image" key is left out when there is no image, whereas "files" is present even when
    // empty.
    if (const std::optional<QByteArray> image = pngImageOf(*data))
        contents.insert(u"image"_s, *image);
    return contents;
}

// The window's own events are watched, not its widgets': a text field under the cursor would
// otherwise take the drop and paste the files' addresses.
bool FileTransferChannel::setDropsEnabled(bool enabled)
{
    if (m_filteredWindow)
        m_filteredWindow->removeEventFilter(this);
    m_filteredWindow = nullptr;
    // A drag under way is forgotten without a "dragExited"; its remaining events then pass through
    // to the window.
    m_dragging = false;
    m_dropsEnabled = false;
    if (!enabled || !m_dropTarget)
        return false;
    // The native window exists from here on, also before the window is first shown.
    m_dropTarget->winId();
    m_filteredWindow = m_dropTarget->windowHandle();
    if (!m_filteredWindow)
        return false;
    m_filteredWindow->installEventFilter(this);
    m_dropsEnabled = true;
    return true;
}

bool FileTransferChannel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_filteredWindow)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        if (!enter->mimeData() || !carriesFiles(*enter->mimeData()))
            return false;
        // The source may propose a move and delete its files after the drop. Copy is set
        // explicitly so that it keeps them.
        enter->setDropAction(Qt::CopyAction);
        enter->accept();
        m_dragging = true;
        sendEvent(u"dragEntered"_s);
        return true;
    }
    case QEvent::DragMove: {
        if (!m_dragging)
            return false;
        auto *move = static_cast<QDragMoveEvent *>(event);
        move->setDropAction(Qt::CopyAction);
        move->accept();
        return true;
    }
    case QEvent::DragLeave:
        if (!m_dragging)
            return false;
        m_dragging = false;
        sendEvent(u"dragExited"_s);
        return true;
    case QEvent::Drop: {
        if (!m_dragging)
            return false;
        // A drop ends the drag with "dropped" alone, without a "dragExited" before it. The event
        // is sent even when no path could be read, with an empty list.
        m_dragging = false;
        auto *drop = static_cast<QDropEvent *>(event);
        QVariantList paths;
        for (const QString &path : filePathsOf(*drop->mimeData(), m_mountFolder))
            paths << path;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        sendEvent(u"dropped"_s, paths);
        return true;
    }
    default:
        return false;
    }
}

void FileTransferChannel::sendEvent(const QString &method, const QVariant &argument)
{
    // The program's channel object outlives the engine whose messenger it was attached to.
    if (m_channel && m_messenger)
        sendChannelEvent(*m_channel, method, argument);
}
