#pragma once

#include "core/pdf/pdf_form_service.h"
#include "core/practice/fhir/fhir_write_back.h"
#include "core/practice/record/eakte_context_service.h"
#include "core/settings/reasoning_models.h"
#include "foundation/json_text.h"

#include <QByteArray>
#include <QDate>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class EAkteDocumentCache;
class PdfFormDocument;
class QWidget;
struct FhirPatientContext;

// What the agent screen uses of the services behind it, each as a small interface, so that the
// screen's logic runs on fakes in tests and on the application's services in the program.

// One attached document as the agent screen sees it.
struct AgentDocumentEntry {
    QString id;
    QString title;
    QString path; // absolute, links resolved
    QString promptContent; // the text that stands for the document in a prompt
    ReasoningAttachment metadata; // what a message stores for it
    std::optional<QByteArray> imageBytes; // images only
    // PDFs only. Shared with the document store, so a running request keeps the form it reads
    // even when the conversation is left meanwhile.
    std::shared_ptr<PdfFormDocument> form;
};

// The documents of the current conversation and those attached to the message being written.
class AgentDocumentPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // False when files cannot be attached at all; the screen then offers no attaching.
    virtual bool acceptsFiles() const = 0;
    virtual QList<AgentDocumentEntry> documents() const = 0;
    virtual QList<AgentDocumentEntry> pending() const = 0;
    virtual bool isImporting() const = 0;
    // Reads the files into documents; one error line ("name: reason") per file that failed.
    virtual QCoro::Task<QStringList> importPaths(QStringList paths, bool addToPending) = 0;
    virtual void clearPending() = 0;
    virtual void restorePending(const QList<AgentDocumentEntry> &documents) = 0;
    virtual void removePending(const QString &id, bool removeDocument) = 0;
    virtual void clear() = 0;

Q_SIGNALS:
    void changed();
};

// The record scope the screen's record tools keep to; none where a side is open.
struct EAkteRecordScope {
    std::optional<QDate> from;
    std::optional<QDate> to;
};

// One turn of the agent as the screen asks for it.
struct AgentTurn {
    QString content; // the user message's content
    QString context; // the text documents' prompt texts
    QList<ReasoningMessage> history;
    QList<PdfFormDocument *> pdfs;
    bool recordTools = false;
    QStringList images; // Base64
    std::function<bool()> isCurrent;
    std::function<void(const QString &tool, const JsonText::Json &arguments)> onToolCall;
    // With recordTools: the patient whose record the tools read, their scope, the screen's
    // cache of document texts and where a search reports the pages it reads.
    std::shared_ptr<const FhirPatientContext> recordPatient;
    EAkteRecordScope recordScope;
    std::shared_ptr<EAkteDocumentCache> recordCache;
    std::function<void(const QString &title, int document, int documents, int page, int pages)> onIndexingProgress;
};

// The model's answer to one turn.
struct AgentReply {
    QString message;
    PdfFormSuggestions suggestions;
    QStringList sources;
    QStringList warnings;
};

// The language model's agent loop.
class AgentChatPort {
public:
    virtual ~AgentChatPort() = default;
    // Throws on failure; a turn that stopped being current throws PdfChatToolCancelled.
    virtual QCoro::Task<AgentReply> chat(AgentTurn turn) = 0;
};

// Writes suggested field values into new copies of the forms.
class AgentFormFiller {
public:
    virtual ~AgentFormFiller() = default;
    virtual QCoro::Task<QList<ReasoningAttachment>> fill(QList<PdfFormDocument *> documents,
        std::function<bool()> isCurrent, PdfFormSuggestions values) = 0;
};

// The system clipboard as far as attaching goes.
struct AgentClipboardContents {
    QStringList files;
    bool hasText = false;
    std::optional<QByteArray> image; // as the clipboard holds it
};

class AgentClipboard {
public:
    virtual ~AgentClipboard() = default;
    // None when the clipboard cannot be read this way.
    virtual QCoro::Task<std::optional<AgentClipboardContents>> read() = 0;
};

// The patient record's dialog and export, from which the screen takes a record excerpt.
class AgentRecordExcerpt {
public:
    virtual ~AgentRecordExcerpt() = default;
    // The record dialog for the patient; none when it was closed without a choice.
    virtual QCoro::Task<std::optional<EAkteSelection>> choose(QWidget *parent,
        std::shared_ptr<const FhirPatientContext> patient) = 0;
    // Writes the chosen entries, and their documents when asked, into the new folder `directory`.
    virtual QCoro::Task<EAkteContextExport> exportSelection(EAkteSelection selection, QString directory,
        std::shared_ptr<const FhirPatientContext> patient) = 0;
};

// What the PDF forms dialog opens with.
struct AgentPdfFormsRequest {
    QList<PdfFormDocument *> pdfs;
    QString contextText;
    QList<ReasoningMessage> conversation;
    std::optional<QString> initialDocumentId;
    QString instruction;
};

// The PDF forms dialog and the saving of a filled copy under a new name.
class AgentPdfOutputs {
public:
    virtual ~AgentPdfOutputs() = default;
    // Returns once the dialog is closed.
    virtual QCoro::Task<> showForms(QWidget *parent, AgentPdfFormsRequest request) = 0;
    // The save dialog for a PDF; none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(QWidget *parent, QString suggestedName) = 0;
    // Saves the PDF at `source` as `destination`, which must be none of `protectedPaths`.
    virtual QCoro::Task<> saveCopy(QString source, QString destination, QStringList protectedPaths) = 0;
    // A failure of choosing or saving, worded for the user.
    virtual QString describeFailure(const std::exception &error) const = 0;
};

// Writes the chosen text and PDFs into the practice system for the patient context.
class AgentFhirWriter {
public:
    virtual ~AgentFhirWriter() = default;
    // Throws on failure; an untrusted certificate comes back in the result.
    virtual QCoro::Task<FhirWriteResult> writeSelection(std::shared_ptr<const FhirPatientContext> context,
        QList<FhirPdfAttachment> pdfs, QString targetKey, QString text) = 0;
};

// Reads PDF files anew and writes a form's pending changes into new bytes.
class AgentPdfFiles {
public:
    virtual ~AgentPdfFiles() = default;
    // The caller owns the new document; throws when the file cannot be read as a PDF.
    virtual QCoro::Task<std::unique_ptr<PdfFormDocument>> openFile(QString path) = 0;
    virtual QCoro::Task<QByteArray> exportBytes(const PdfFormDocument &document) = 0;
};
