#pragma once

#include "foundation/user_error.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

class HostMessengerBinding;

// No program of the desktop took the PDF: none for PDF files is installed or set as default.
class NoPdfProgramError final : public UserError {
public:
    using UserError::UserError;
};

// The library side of the channel "halvix/external_viewer", which asks the host to show a PDF
// beside the main window. The host answers neither method, so a PDF opens in the desktop's
// default PDF program, in a window of its own (X11 gives no say over where another program's
// window goes), and restoring the main window does nothing.
class ExternalPdfViewerService final {
public:
    // Hands a file to the desktop's program for it; false when nothing took it.
    using FileOpener = std::function<bool(const QUrl &file)>;

    ExternalPdfViewerService(const HostMessengerBinding &host, FileOpener opener);

    // An error answer of the host throws halvix::ChannelError, a PDF no program took
    // NoPdfProgramError.
    QCoro::Task<> openSideBySide(QString path);
    QCoro::Task<> restoreMainWindow();

private:
    const HostMessengerBinding &m_host;
    FileOpener m_opener;
};
