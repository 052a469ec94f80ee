/*
 * Opens a PDF by asking the host over a method channel and, when there is no messenger or the
 * reply is neither success nor error, through the FileOpener passed in. An error reply is raised
 * as ChannelError and so does not reach that fallback.
 */
#include "services/external_pdf_viewer_service.h"

#include "engine/method_channel.h"

#include <QDebug>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

const QString channelName = u"halvix/external_viewer"_s;

} // namespace

ExternalPdfViewerService::ExternalPdfViewerService(halvix::BinaryMessenger *messenger, FileOpener opener)
    : m_messenger(messenger)
    , m_opener(std::move(opener))
{
}

QCoro::Task<> ExternalPdfViewerService::openSideBySide(QString path)
{
    if (m_messenger) {
        const halvix::MethodChannel channel(channelName, m_messenger, halvix::ChannelSide::app);
        QVariantMap arguments;
        arguments.insert(u"path"_s, path);
        const halvix::MethodReply reply = co_await channel.call(u"openSideBySide"_s, arguments);
        if (reply.isError())
            throw halvix::ChannelError(reply.errorCode, reply.errorMessage, reply.errorDetails);
        if (reply.isSuccess())
            co_return;
    }
    // The desktop's own PDF program, started without a shell.
    if (!m_opener(QUrl::fromLocalFile(path)))
        qDebug() << "No program opened the PDF" << path;
}

// Unlike openSideBySide, this only logs an error reply, so the caller carries on; without a
// messenger there is nobody to ask and it returns at once.
QCoro::Task<> ExternalPdfViewerService::restoreMainWindow()
{
    if (!m_messenger)
        co_return;
    const halvix::MethodChannel channel(channelName, m_messenger, halvix::ChannelSide::app);
    const halvix::MethodReply reply = co_await channel.call(u"restoreMainWindow"_s);
    if (reply.isError())
        qDebug().noquote() << u"Restoring main window failed: "_s + reply.errorMessage;
}
