#pragma once

#include "ui/assistant/ai_agent_ports.h"
#include "ui/pdf/pdf_forms_dialog.h"

#include <QHash>

#include <memory>

class AgentDocumentStore;
class EAkteRecordSource;
class FhirContextService;
class I18nService;
class PdfEngine;
class FileTransferService;
struct AgentDocument;
class PdfChatToolService;
class ReasoningService;

// The agent screen's interfaces over the application's services.

// The agent turn through the language-model client's tool loop, with the record tools of the
// practice system when the turn asks for them.
class ReasoningAgentChat final : public AgentChatPort {
public:
    ReasoningAgentChat(ReasoningService &reasoning, EAkteRecordSource &records, PdfEngine &pdfEngine);
    QCoro::Task<AgentReply> chat(AgentTurn turn) override;

private:
    ReasoningService &m_reasoning;
    EAkteRecordSource &m_records;
    PdfEngine &m_pdfEngine;
};

// Filled form copies through the form-filling tool.
class PdfChatToolFormFiller final : public AgentFormFiller {
public:
    explicit PdfChatToolFormFiller(const PdfChatToolService &tool);
    QCoro::Task<QList<ReasoningAttachment>> fill(QList<PdfFormDocument *> documents, std::function<bool()> isCurrent,
        PdfFormSuggestions values) override;

private:
    const PdfChatToolService &m_tool;
};

// The conversation's documents as the document store keeps them.
class StoreAgentDocuments final : public AgentDocumentPort {
    Q_OBJECT

public:
    explicit StoreAgentDocuments(AgentDocumentStore &store, QObject *parent = nullptr);

    bool acceptsFiles() const override { return true; }
    QList<AgentDocumentEntry> documents() const override;
    QList<AgentDocumentEntry> pending() const override;
    bool isImporting() const override;
    QCoro::Task<QStringList> importPaths(QStringList paths, bool addToPending) override;
    void clearPending() override;
    void restorePending(const QList<AgentDocumentEntry> &documents) override;
    void removePending(const QString &id, bool removeDocument) override;
    void clear() override;

private:
    // A document's prompt text and what it was made from: the screen asks for the documents at
    // every change of its state, and a form's text runs long.
    struct Prompt {
        std::weak_ptr<const PdfFormDocument> form;
        PdfFieldChanges changes;
        QString title;
        QString text;
        bool image = false;
        QString content;
    };

    QList<AgentDocumentEntry> entries(const QList<AgentDocument> &documents) const;
    const QString &promptOf(const AgentDocument &document) const;
    void forgetRemovedPrompts();

    AgentDocumentStore &m_store;
    mutable QHash<QString, Prompt> m_prompts;
};

// The clipboard's files and image as the host offers them; none without the host's channel.
class FileTransferClipboard final : public AgentClipboard {
public:
    explicit FileTransferClipboard(FileTransferService &transfer);
    QCoro::Task<std::optional<AgentClipboardContents>> read() override;

private:
    FileTransferService &m_transfer;
};

// The PDF forms dialog and the save dialog of the PDF forms screens, with the form service's
// copy that never overwrites a source.
class DialogPdfOutputs final : public AgentPdfOutputs {
public:
    explicit DialogPdfOutputs(PdfFormsDialogServices services);
    QCoro::Task<> showForms(QWidget *parent, AgentPdfFormsRequest request) override;
    QCoro::Task<std::optional<QString>> chooseSavePath(QWidget *parent, QString suggestedName) override;
    QCoro::Task<> saveCopy(QString source, QString destination, QStringList protectedPaths) override;
    QString describeFailure(const std::exception &error) const override;

private:
    PdfFormsDialogServices m_services;
};

// PDF files read and exported through the PDF form service.
class PdfFormServiceFiles final : public AgentPdfFiles {
public:
    explicit PdfFormServiceFiles(PdfFormService &forms);
    QCoro::Task<std::unique_ptr<PdfFormDocument>> openFile(QString path) override;
    QCoro::Task<QByteArray> exportBytes(const PdfFormDocument &document) override;

private:
    PdfFormService &m_forms;
};

// Transfers through the practice-system client's write-back.
class FhirContextWriter final : public AgentFhirWriter {
public:
    explicit FhirContextWriter(FhirContextService &fhir);
    QCoro::Task<FhirWriteResult> writeSelection(std::shared_ptr<const FhirPatientContext> context,
        QList<FhirPdfAttachment> pdfs, QString targetKey, QString text) override;

private:
    FhirContextService &m_fhir;
};

// The record dialog and the record export over the practice system's record.
class DialogRecordExcerpt final : public AgentRecordExcerpt {
public:
    DialogRecordExcerpt(EAkteRecordSource &records, I18nService &i18n);
    QCoro::Task<std::optional<EAkteSelection>> choose(QWidget *parent,
        std::shared_ptr<const FhirPatientContext> patient) override;
    QCoro::Task<EAkteContextExport> exportSelection(EAkteSelection selection, QString directory,
        std::shared_ptr<const FhirPatientContext> patient) override;

private:
    EAkteRecordSource &m_records;
    I18nService &m_i18n;
};
