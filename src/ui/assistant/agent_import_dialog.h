#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class I18nService;
class QLabel;
class QPlainTextEdit;

// The agent screen's import dialog: paths typed one per line, or chosen in the system's file
// dialog. "Laden" gives the typed paths, "Abbrechen" nothing.
class AgentImportDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentImportDialog)

public:
    // Shows the system's dialog for several files with the filter; empty when none were chosen.
    using FilePicker = std::function<QStringList(QWidget *parent, const QString &filter)>;

    AgentImportDialog(const I18nService &i18n, const QString &pathsText, FilePicker picker, QWidget *parent = nullptr);

    // The typed paths: split at line breaks, trimmed, empty lines dropped.
    static QStringList splitPaths(const QString &text);
    // The filter of the file dialog: "Dokumente und Bilder (*.pdf *.txt …)".
    static QString fileFilter();
    static QStringList pickFiles(QWidget *parent, const QString &filter);

    const std::optional<QStringList> &result() const { return m_result; }
    QString pathsText() const;

private:
    void selectFiles();

    FilePicker m_picker;
    QPlainTextEdit *m_paths = nullptr;
    QLabel *m_error = nullptr;
    std::optional<QStringList> m_result;
};
