#pragma once

#include "channels/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QClipboard;
class QWidget;
class QWindow;

// The host side of the channel "halvix/file_transfer" on the main engine: the library reads the
// files and the image on the system clipboard, and switches file drops onto the main window on
// and off. While drops are on, files dragged over the window are taken before any field inside it
// can paste their addresses, and the library hears "dragEntered", "dragExited" and "dropped"
// with the local paths. A drag of anything but files is left to the window.
class FileTransferChannel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FileTransferChannel)

public:
    static inline const QString channelName = QStringLiteral("halvix/file_transfer");

    // mountFolder: where the desktop mounts network shares (see defaultMountFolder()).
    FileTransferChannel(QClipboard *clipboard, QString mountFolder, QObject *parent = nullptr);
    ~FileTransferChannel() override;

    // Creates the channel on the messenger, with the window that takes the drops; replaces an
    // earlier one and switches its drops off.
    void attach(halvix::BinaryMessenger *messenger, QWidget *dropTarget);
    bool dropsEnabled() const { return m_dropsEnabled; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<halvix::MethodReply> handle(halvix::MethodCall call);
    QVariant readClipboard() const;
    bool setDropsEnabled(bool enabled);
    void sendEvent(const QString &method, const QVariant &argument = {});

    QClipboard *m_clipboard;
    QString m_mountFolder;
    std::optional<halvix::MethodChannel> m_channel;
    QPointer<halvix::BinaryMessenger> m_messenger;
    QPointer<QWidget> m_dropTarget;
    QPointer<QWindow> m_filteredWindow;
    bool m_dropsEnabled = false;
    bool m_dragging = false;
};
