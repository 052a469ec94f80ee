#pragma once

#include "core/practice/fhir/fhir_write_back.h"
#include "core/settings/reasoning_models.h"
#include "ui/assistant/ai_agent_ports.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AiAgentController;
class I18nService;
class SettingsStore;
struct FhirPatientContext;

// What may be sent in one transfer.
enum class FhirTransferMode { text, pdf, textAndPdf };

// The summary the user confirms before anything is sent, with every text resolved.
struct FhirTransferConfirmation {
    struct Pdf {
        QString line; // "PDF: " and the file name
        std::optional<QString> fullPath; // when another chosen PDF has the same name
        std::optional<QString> changesNote; // when the PDF carries the current form changes
    };

    QString title;
    QString patientLine;
    std::optional<QString> textLine;
    QList<Pdf> pdfs;
    std::optional<QString> changesInfo;
    QString cancelText;
    QString sendText;
};

// The agent screen's transfer to the practice system without its widgets: the transfer kind and
// target, the chosen messages and PDFs, the preparation of the PDFs, the confirmation and the
// write. Errors show in the page's error line; the page's busy flag says a transfer runs.
class AgentTransferController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentTransferController)

public:
    // An ordered map path → attachment.
    using PdfChoices = QList<std::pair<QString, ReasoningAttachment>>;

    struct WriteTarget {
        QString key;
        QString labelKey;
        QString german;
        QString english;
    };

    // A chosen PDF as it will be sent.
    struct PreparedPdf {
        bool includesFormChanges = false;
        QString path;
        FhirPdfAttachment pdf;
    };

    struct Services {
        SettingsStore &settings;
        I18nService &i18n;
        AgentDocumentPort &documents;
        AgentFhirWriter &writer;
        AgentPdfFiles &pdfFiles;
        std::function<std::shared_ptr<const FhirPatientContext>()> selectedPatient;
        // Shows the confirmation; true when the user chose to send.
        std::function<bool(const FhirTransferConfirmation &confirmation)> confirm;
    };

    AgentTransferController(Services services, AiAgentController &page, QObject *parent = nullptr);

    static const QList<WriteTarget> &writeTargets();
    static QString modeKey(FhirTransferMode mode);
    static bool includesText(FhirTransferMode mode);
    static bool includesPdf(FhirTransferMode mode);
    // The message's text as one line, its time in front; "" when it has no text.
    static QString formatMessageForFhirTransfer(const ReasoningMessage &message);
    // The file name a PDF is sent under.
    static QString pdfFileName(const ReasoningAttachment &attachment, const QString &path);

    // The translation of "fhirContext." + key with the default of the interface language.
    QString fhirText(const QString &key, const QString &german, const QString &english = {},
        const QVariantMap &params = {}) const;
    QString modeLabel(FhirTransferMode mode) const;
    QString targetLabel(const WriteTarget &target) const;

    bool isSelecting() const { return m_isSelecting; }
    bool isSending() const;
    const QString &targetKey() const { return m_targetKey; }
    FhirTransferMode effectiveMode() const;
    int selectionCount() const { return int(m_selectedMessages.size() + m_selectedPdfs.size()); }

    // Whether the transfer controls show in the page header.
    bool controlsVisible() const;
    bool modeListEnabled() const;
    bool targetListVisible() const;
    bool sendEnabled() const;
    QString sendText() const;
    QString cancelText() const;
    QString selectionHint() const;

    // The PDF path of an attachment: none unless it is a PDF with a known file.
    std::optional<QString> pdfPath(const ReasoningAttachment &attachment) const;
    PdfChoices availablePdfs(const QList<ReasoningMessage> &conversation) const;
    PdfChoices availablePdfs() const;
    // The chip text of an available PDF in the choice box.
    QString pdfChoiceLabel(const QString &path, const ReasoningAttachment &attachment, const PdfChoices &available) const;

    bool canSelectMessage(const ReasoningMessage &message) const;
    bool isMessageSelected(const ReasoningMessage &message) const;
    bool isPdfSelected(const QString &path) const;
    // Whether the PDF chips of messages and pending documents are choice chips now.
    bool choosesPdfs() const;

    void setTransferMode(FhirTransferMode mode);
    void setTargetKey(const QString &key);
    // Opens a selection, or transfers the open one.
    QCoro::Task<> send();
    void openSelection();
    void closeSelection();
    void toggleMessage(const ReasoningMessage &message);
    void selectPdf(const ReasoningAttachment &attachment, bool selected);
    // A PDF was tapped in a selection that takes no PDFs: says how to transfer one.
    void explainPdfChoice();

    QCoro::Task<> sendSelectedMessagesToFhir(QList<ReasoningMessage> conversation, FhirTransferMode mode);
    QCoro::Task<QList<PreparedPdf>> prepareFhirPdfs(PdfChoices chosen);

Q_SIGNALS:
    void changed();
    // The practice system confirmed a transfer; the message bar's text.
    void transferred(const QString &message);

private:
    bool hasVisibleText(const QList<ReasoningMessage> &conversation) const;
    bool pruneSelection(const QList<ReasoningMessage> &conversation, const PdfChoices &available);
    QString transferText(const QList<ReasoningMessage> &conversation) const;
    QString patientLine(const FhirPatientContext &context) const;
    FhirTransferConfirmation confirmation(const FhirPatientContext &context, const QString &text,
        const QList<PreparedPdf> &pdfs) const;
    QCoro::Task<PreparedPdf> preparePdf(QString path, ReasoningAttachment attachment);
    QCoro::Task<> transfer(std::shared_ptr<const FhirPatientContext> context, QString text, PdfChoices pdfs);
    void fail(const QString &text);

    SettingsStore &m_settings;
    I18nService &m_i18n;
    AgentDocumentPort &m_documents;
    AgentFhirWriter &m_writer;
    AgentPdfFiles &m_pdfFiles;
    std::function<std::shared_ptr<const FhirPatientContext>()> m_selectedPatient;
    std::function<bool(const FhirTransferConfirmation &confirmation)> m_confirm;
    AiAgentController &m_page;

    bool m_isSelecting = false;
    std::optional<FhirTransferMode> m_transferMode;
    QString m_targetKey = QStringLiteral("observationBefund");
    QList<ReasoningMessage> m_selectedMessages;
    PdfChoices m_selectedPdfs;
};
