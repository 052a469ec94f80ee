#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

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
