#pragma once

#include "channels/method_channel.h"
#include "core/platform/host_messenger_binding.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the system clipboard holds besides plain text: files and an image.
struct ClipboardFileContents {
    QStringList files; // the paths, in clipboard order
    bool hasText = false;
    std::optional<QByteArray> image; // PNG bytes; none when there is no image
};

// The screen's end of file drops onto the main window.
struct FileDropHandler {
    std::function<void(bool dragging)> onDragChanged;
    std::function<void(const QStringList &paths)> onFilesDropped;
};

// The library's client of the host channel "halvix/file_transfer": files and images on the system
// clipboard, and files dropped onto the main window. A host without the channel gives no
// clipboard contents and no drop target, and prints nothing.
class FileTransferService final {
    Q_DISABLE_COPY_MOVE(FileTransferService)

public:
    static inline const QString channelName = QStringLiteral("halvix/file_transfer");

    explicit FileTransferService(const HostMessengerBinding &host);
    ~FileTransferService();

    // None when the host has no clipboard channel, fails, or answers null.
    QCoro::Task<std::optional<ClipboardFileContents>> readClipboard();
    // Makes the handler the one that receives the drag events (replacing any other) and asks the
    // host to accept drops; whether it now does.
    QCoro::Task<bool> attachDropHandler(std::shared_ptr<const FileDropHandler> handler);
    // Switches the drops off, but only when the handler is the current one: a screen that was
    // replaced cannot switch off its successor's drops. The handler is dropped before the call
    // returns its task.
    QCoro::Task<> detachDropHandler(std::shared_ptr<const FileDropHandler> handler);

    // The file name of an address that the host handed over because no local path exists for it
    // (a file on a network share that is not mounted, "smb://server/share/Befund.pdf" gives
    // "Befund.pdf"); none for a path. The screen reports such a file as not available locally.
    static std::optional<QString> nonLocalFileName(const QString &path);

private:
    QCoro::Task<bool> setDropEnabled(bool enabled);
    QCoro::Task<halvix::MethodReply> handleHostCall(halvix::MethodCall call);

    const HostMessengerBinding &m_host;
    HostChannelHandler m_handler;
    std::shared_ptr<const FileDropHandler> m_dropHandler;
    bool m_handlerInstalled = false;
};
