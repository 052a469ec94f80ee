#pragma once

#include "core/pdf/pdf_form_document.h"
#include "core/settings/reasoning_models.h"

#include <QCoroTask>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class DesktopIntegrationService;
class ExternalPdfViewerService;
class I18nService;
class PdfFormFieldEditor;
class PdfFormService;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class ReasoningService;
class SaveFilePicker;

// What the forms dialog works with.
struct PdfFormsDialogServices {
    I18nService &i18n;
    PdfFormService &forms;
    ReasoningService &reasoning;
    ExternalPdfViewerService &viewer;
    DesktopIntegrationService &desktop;
    SaveFilePicker &savePicker;
};

// Where the user reviews the fields of the PDFs attached to the agent conversation, edits them,
// lets the language model propose values, and saves a filled copy. It edits the attached
// documents themselves: their pending values stay after the dialog closes. The PDF being edited
// is shown in the desktop's PDF program.
class PdfFormsDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PdfFormsDialog)

public:
    PdfFormsDialog(PdfFormsDialogServices services, QList<PdfFormDocument *> pdfs, QString contextText,
        QList<ReasoningMessage> conversation, std::optional<QString> initialDocumentId, QString instruction,
        QWidget *parent = nullptr);
    ~PdfFormsDialog() override;

    // Shows the dialog modally and returns once it is closed.
    static QCoro::Task<> open(PdfFormsDialogServices services, QList<PdfFormDocument *> pdfs, QString contextText,
        QList<ReasoningMessage> conversation, std::optional<QString> initialDocumentId, QString instruction,
        QWidget *parent);

    PdfFormDocument *selected() const { return m_selected; }
    bool isBusy() const { return m_busy; }

    QCoro::Task<> fill();
    QCoro::Task<> saveCopy();
    void resetSelected();
    void select(const QString &documentId);

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;
    void done(int result) override;

private:
    QString t(const QString &key, const QString &german, const QVariantMap &params = {}) const;
    QString fieldKey(const PdfFormFieldData &field) const;
    void buildEditors();
    void refresh();
    void update(const PdfFormFieldData &field, const PdfFieldValue &value);
    void setBusy(bool busy);
    void setError(const QString &error);
    void setMessage(const QString &message);
    QString saveFailure(const std::exception &error) const;
    QCoro::Task<> openOriginal(PdfFormDocument *document, bool force);

    PdfFormsDialogServices m_services;
    QList<QPointer<PdfFormDocument>> m_pdfs;
    QString m_contextText;
    QList<ReasoningMessage> m_conversation;
    QPointer<PdfFormDocument> m_selected;
    bool m_busy = false;
    int m_revision = 0;
    QString m_error;
    QString m_message;
    QHash<QString, QString> m_fieldErrors;
    QSet<QString> m_opened;
    bool m_shownOnce = false;

    // The editors of the selected PDF, built for one document and revision.
    QList<PdfFormFieldEditor *> m_editors;
    PdfFormFields m_editorFields; // kept while the editors show them
    QPointer<PdfFormDocument> m_editorsDocument;
    int m_editorsRevision = -1;

    QComboBox *m_picker = nullptr;
    QPushButton *m_openOriginal = nullptr;
    QLabel *m_fieldsLine = nullptr;
    QLabel *m_signedLine = nullptr;
    QLabel *m_emptyLine = nullptr;
    QWidget *m_editorList = nullptr;
    QVBoxLayout *m_editorLayout = nullptr;
    QPlainTextEdit *m_instruction = nullptr;
    QLabel *m_errorLine = nullptr;
    QLabel *m_messageLine = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_reset = nullptr;
    QPushButton *m_fill = nullptr;
    QPushButton *m_save = nullptr;
};
