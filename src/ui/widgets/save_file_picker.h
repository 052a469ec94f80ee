#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class DesktopIntegrationService;
class I18nService;
class QWidget;

// Asks where to save a PDF: the save dialog starts in the folder used last (else the documents
// folder) with the suggested name, shows "*.pdf" and "*.PDF" files, and a typed name without an
// extension gets ".pdf". The dialog itself can be replaced, so that tests answer it.
class SaveFilePicker final {
public:
    // Shows a save dialog starting at `startPath`; none when the user cancels.
    using Dialog = std::function<QCoro::Task<std::optional<QString>>(QWidget *parent, QString startPath, QString filter)>;

    explicit SaveFilePicker(Dialog dialog = &SaveFilePicker::showFileDialog);

    QCoro::Task<std::optional<QString>> choosePdf(QWidget *parent, QString suggestedName);

    static QCoro::Task<std::optional<QString>> showFileDialog(QWidget *parent, QString startPath, QString filter);

private:
    Dialog m_dialog;
    QString m_lastFolder;
};

// Why a PDF copy could not be chosen or saved, worded for the user: a refused destination (a
// source PDF, or a name without ".pdf") in the user's language, a missing file dialog as the
// desktop words it, anything else by its own text.
QString describePdfSaveFailure(const std::exception &error, const I18nService &i18n,
    const DesktopIntegrationService &desktop);
