/*
 * Runs a save dialog as a coroutine and turns its answer into a path or nothing. choosePdf works
 * out where to start, awaits m_dialog and remembers the chosen folder for the next call on the
 * same object. It writes that member after the wait, so the picker must outlive a running call.
 */
#include "ui/widgets/save_file_picker.h"

#include "core/pdf/pdf_form_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "ui/widgets/widgets.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

SaveFilePicker::SaveFilePicker(Dialog dialog)
    : m_dialog(std::move(dialog))
{
}

QCoro::Task<std::optional<QString>> SaveFilePicker::choosePdf(QWidget *parent, QString suggestedName)
{
    // Checked again on each call, since the folder may have gone since it was last used.
    const QString folder = !m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir()
        ? m_lastFolder
        : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    QCoro::Task<std::optional<QString>> asking = m_dialog(parent, QDir(folder).filePath(suggestedName), u"PDF (*.pdf *.PDF)"_s);
    const std::optional<QString> chosen = co_await std::move(asking);
    if (!chosen || chosen->isEmpty())
        co_return std::nullopt;
    const QFileInfo info(*chosen);
    // Reached only with a chosen file, so cancelling keeps the folder remembered before.
    m_lastFolder = info.absolutePath();
    // "report" becomes "report.pdf", while "report.txt" passes unchanged.
    co_return info.suffix().isEmpty() ? QString(*chosen + u".pdf"_s) : *chosen;
}

QCoro::Task<std::optional<QString>> SaveFilePicker::showFileDialog(QWidget *parent, QString startPath, QString filter)
{
    // The parent may delete the dialog during the wait, hence the guarded pointer and the check
    // after it. Otherwise awaitDialog has only scheduled the deletion, so the selected files can
    // still be read.
    const QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(filter);
    dialog->setDirectory(QFileInfo(startPath).absolutePath());
    dialog->selectFile(QFileInfo(startPath).fileName());
    const int result = co_await awaitDialog(dialog);
    if (result != QDialog::Accepted || !dialog || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

QString describePdfSaveFailure(const std::exception &error, const I18nService &i18n,
    const DesktopIntegrationService &desktop)
{
    // The dynamic type decides, so callers should pass the exception as caught by reference; a
    // copy as std::exception would lose its reason.
    if (const auto *refused = dynamic_cast<const PdfSaveRefused *>(&error)) {
        return refused->reason() == PdfSaveRefused::Reason::sourceProtected
            ? i18n.t(u"pdfForms.sourceProtected"_s, u"Bitte eine neue Datei wählen: Die Original-PDFs werden nie überschrieben."_s)
            : i18n.t(u"pdfForms.pdfExtensionRequired"_s, u"Der Dateiname muss auf .pdf enden."_s);
    }
    return desktop.describeFilePickerError(error);
}
