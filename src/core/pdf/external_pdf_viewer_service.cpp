/*
 * Asks the host over a method channel to show a PDF beside the main window, and hands the file to
 * the desktop's opener when there is no channel or the reply is neither a success nor an error.
 * Opening reports failures by throwing, whereas restoring the window just logs them. The host
 * binding is held by reference, so it must outlive the service.
 */
#include "core/pdf/external_pdf_viewer_service.h"

#include "core/platform/host_messenger_binding.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

const QString channelName = u"halvix/external_viewer"_s;

} // namespace

ExternalPdfViewerService::ExternalPdfViewerService(const HostMessengerBinding &host, FileOpener opener)
    : m_host(host)
    , m_opener(std::move(opener))
{
}

// The path is taken by value because it is read again after the co_await, when a caller's string
// might be gone.
QCoro::Task<> ExternalPdfViewerService::openSideBySide(QString path)
{
    if (const std::optional<halvix::MethodChannel> channel = m_host.channel(channelName)) {
        QVariantMap arguments;
        arguments.insert(u"path"_s, path);
        const halvix::MethodReply reply = co_await channel->call(u"openSideBySide"_s, arguments);
        if (reply.isError())
            throw halvix::ChannelError(reply.errorCode, reply.errorMessage, reply.errorDetails);
        if (reply.isSuccess())
            co_return;
    }
    // The desktop's own PDF program, started without a shell.
    if (!m_opener(QUrl::fromLocalFile(path))) {
        qCDebug(lcPdf) << "No program opened the PDF" << path;
        throw NoPdfProgramError(u"Kein Programm zum Anzeigen von PDF-Dateien gefunden"_s);
    }
}

QCoro::Task<> ExternalPdfViewerService::restoreMainWindow()
{
    const std::optional<halvix::MethodChannel> channel = m_host.channel(channelName);
    if (!channel)
        co_return;
    const halvix::MethodReply reply = co_await channel->call(u"restoreMainWindow"_s);
    if (reply.isError())
        qCDebug(lcPdf).noquote() << u"Restoring main window failed: "_s + reply.errorMessage;
}
