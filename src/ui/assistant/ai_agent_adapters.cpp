/*
 * Connects the agent screen's ports to the services and dialogs that do the work. Most methods
 * forward their arguments and await the result, converting between the port's types and the
 * service's where they differ. ReasoningAgentChat also assembles the record tools for a turn, and
 * StoreAgentDocuments caches the prompt text of each document. The adapters refer to services they
 * do not own, which must outlive them and their running tasks.
 */
#include "ui/assistant/ai_agent_adapters.h"

#include "core/assistant/agent/agent_document_store.h"
#include "core/assistant/agent/document_text_service.h"
#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/assistant/language_model/reasoning_service.h"
#include "core/platform/file_transfer_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/practice/record/eakte_agent_tools.h"
#include "ui/practice/eakte_dialog.h"
#include "ui/widgets/save_file_picker.h"

#include <QSet>

ReasoningAgentChat::ReasoningAgentChat(ReasoningService &reasoning, EAkteRecordSource &records, PdfEngine &pdfEngine)
    : m_reasoning(reasoning)
    , m_records(records)
    , m_pdfEngine(pdfEngine)
{
}

// The turn is taken by value, so it lives in the coroutine frame and its callbacks, history and
// images remain valid while the reply is awaited.
QCoro::Task<AgentReply> ReasoningAgentChat::chat(AgentTurn turn)
{
    const QList<const PdfFormDocument *> pdfs(turn.pdfs.cbegin(), turn.pdfs.cend());
    // The record tools live for this one turn; what outlasts it stays in the screen's cache.
    ReasoningService &reasoning = m_reasoning;
    // The recognizer gets its own copy of the callback and a reference to the service, so it
    // depends on neither the turn nor this adapter.
    const std::function<bool()> isCurrent = turn.isCurrent;
    const DocumentTextService documentTexts(m_pdfEngine,
        [&reasoning, isCurrent](QByteArray bytes) { return reasoning.recognizeDocumentImage(std::move(bytes), isCurrent); });
    std::optional<EAkteAgentTools> recordTools;
    // The record tools need the flag, a patient and a cache. If one is missing, tools stays null
    // and the chat runs without them.
    if (turn.recordTools && turn.recordPatient && turn.recordCache) {
        EAkteAgentTools::Run run {*turn.recordPatient, turn.recordScope.from, turn.recordScope.to, turn.isCurrent,
            turn.onIndexingProgress};
        // Built in place inside the optional, which lives in the coroutine frame. The pointer
        // taken from it below and the text service passed here thus stay valid until the reply has
        // arrived.
        recordTools.emplace(m_records, documentTexts, *turn.recordCache, std::move(run));
    }
    EAkteToolSet *const tools = recordTools ? &*recordTools : nullptr;
    PdfChatReply reply = co_await m_reasoning.chatWithPdfForms(turn.content, turn.context, turn.history, pdfs, tools,
        turn.images, turn.isCurrent, turn.onToolCall);
    co_return AgentReply {reply.message, std::move(reply.suggestions), reply.sources, reply.warnings};
}

PdfChatToolFormFiller::PdfChatToolFormFiller(const PdfChatToolService &tool)
    : m_tool(tool)
{
}

QCoro::Task<QList<ReasoningAttachment>> PdfChatToolFormFiller::fill(QList<PdfFormDocument *> documents,
    std::function<bool()> isCurrent, PdfFormSuggestions values)
{
    co_return co_await m_tool.execute(std::move(documents), std::move(isCurrent), std::move(values));
}

StoreAgentDocuments::StoreAgentDocuments(AgentDocumentStore &store, QObject *parent)
    : AgentDocumentPort(parent)
    , m_store(store)
{
    // Qt calls directly connected slots in the order of connection, so prompts of removed
    // documents are gone before listeners of this port hear of the change. Keep this connection
    // first.
    connect(&m_store, &AgentDocumentStore::changed, this, &StoreAgentDocuments::forgetRemovedPrompts);
    connect(&m_store, &AgentDocumentStore::changed, this, &AgentDocumentPort::changed);
}

// Returns the cached prompt and rebuilds it only when something it was built from has changed. The
// reference points into m_prompts, so it must be used before that map is modified again.
const QString &StoreAgentDocuments::promptOf(const AgentDocument &document) const
{
    // A document without a form compares with empty changes, so the comparison below works for
    // both kinds.
    const PdfFieldChanges changes = document.form ? document.form->changes() : PdfFieldChanges();
    const bool image = document.imageBytes.has_value();
    Prompt &prompt = m_prompts[document.id];
    // The form is held weakly, so the cache does not keep a removed form alive. operator[] creates
    // a row for an unknown id, and its null content forces the first build even if the other
    // values happen to match the defaults.
    const bool current = prompt.form.lock() == document.form && prompt.changes == changes && prompt.image == image
        && prompt.title == document.title && prompt.text == document.text && !prompt.content.isNull();
    if (!current)
        prompt = {document.form, changes, document.title, document.text, image, document.promptContent()};
    return prompt.content;
}

// Without this the cache would keep a prompt for every document ever shown. It collects the ids
// still in the store and drops the rest.
void StoreAgentDocuments::forgetRemovedPrompts()
{
    QSet<QString> kept;
    for (const AgentDocument &document : m_store.documents())
        kept.insert(document.id);
    m_prompts.removeIf([&kept](const auto &prompt) { return !kept.contains(prompt.key()); });
}

// Every listing passes through promptOf, so listing unchanged documents again reuses their prompt
// texts.
QList<AgentDocumentEntry> StoreAgentDocuments::entries(const QList<AgentDocument> &documents) const
{
    QList<AgentDocumentEntry> result;
    for (const AgentDocument &document : documents)
        result.append({document.id, document.title, document.path, promptOf(document), document.metadata(),
            document.imageBytes, document.form});
    return result;
}

QList<AgentDocumentEntry> StoreAgentDocuments::documents() const
{
    return entries(m_store.documents());
}

QList<AgentDocumentEntry> StoreAgentDocuments::pending() const
{
    return entries(m_store.pending());
}

bool StoreAgentDocuments::isImporting() const
{
    return m_store.isImporting();
}

QCoro::Task<QStringList> StoreAgentDocuments::importPaths(QStringList paths, bool addToPending)
{
    co_return co_await m_store.importPaths(std::move(paths), addToPending);
}

void StoreAgentDocuments::clearPending()
{
    m_store.clearPending();
}

// Entries are matched by id to the documents the store holds now, so the store gets its own
// current versions back. The order of the entries is kept and unknown ids are dropped: B, X, A
// with X removed restores B, A.
void StoreAgentDocuments::restorePending(const QList<AgentDocumentEntry> &documents)
{
    const QList<AgentDocument> known = m_store.documents();
    QList<AgentDocument> restored;
    for (const AgentDocumentEntry &entry : documents) {
        for (const AgentDocument &document : known) {
            if (document.id == entry.id)
                restored.append(document);
        }
    }
    m_store.restorePending(restored);
}

void StoreAgentDocuments::removePending(const QString &id, bool removeDocument)
{
    m_store.removePending(id, removeDocument);
}

void StoreAgentDocuments::clear()
{
    m_store.clear();
}

FileTransferClipboard::FileTransferClipboard(FileTransferService &transfer)
    : m_transfer(transfer)
{
}

// An empty result from the service is passed on as such, distinct from contents that hold no
// files.
QCoro::Task<std::optional<AgentClipboardContents>> FileTransferClipboard::read()
{
    const std::optional<ClipboardFileContents> contents = co_await m_transfer.readClipboard();
    if (!contents)
        co_return std::nullopt;
    co_return AgentClipboardContents {contents->files, contents->hasText, contents->image};
}

DialogPdfOutputs::DialogPdfOutputs(PdfFormsDialogServices services)
    : m_services(services)
{
}

QCoro::Task<> DialogPdfOutputs::showForms(QWidget *parent, AgentPdfFormsRequest request)
{
    co_await PdfFormsDialog::open(m_services, std::move(request.pdfs), std::move(request.contextText),
        std::move(request.conversation), std::move(request.initialDocumentId), std::move(request.instruction), parent);
}

QCoro::Task<std::optional<QString>> DialogPdfOutputs::chooseSavePath(QWidget *parent, QString suggestedName)
{
    co_return co_await m_services.savePicker.choosePdf(parent, std::move(suggestedName));
}

// Failures reach the caller as exceptions, which describeFailure can turn into text.
QCoro::Task<> DialogPdfOutputs::saveCopy(QString source, QString destination, QStringList protectedPaths)
{
    // The opened copy is released when this ends, also on failure.
    const std::unique_ptr<PdfFormDocument> document = co_await m_services.forms.openFile(std::move(source));
    co_await m_services.forms.saveCopy(*document, std::move(destination), std::move(protectedPaths));
}

QString DialogPdfOutputs::describeFailure(const std::exception &error) const
{
    return describePdfSaveFailure(error, m_services.i18n, m_services.desktop);
}

PdfFormServiceFiles::PdfFormServiceFiles(PdfFormService &forms)
    : m_forms(forms)
{
}

QCoro::Task<std::unique_ptr<PdfFormDocument>> PdfFormServiceFiles::openFile(QString path)
{
    co_return co_await m_forms.openFile(std::move(path));
}

// Only a reference is taken, so the caller must keep the document alive until the task has
// finished.
QCoro::Task<QByteArray> PdfFormServiceFiles::exportBytes(const PdfFormDocument &document)
{
    co_return co_await m_forms.exportBytes(document);
}

FhirContextWriter::FhirContextWriter(FhirContextService &fhir)
    : m_fhir(fhir)
{
}

// Taking the shared pointer by value gives the task its own share of the patient context, even if
// another patient is selected meanwhile.
QCoro::Task<FhirWriteResult> FhirContextWriter::writeSelection(std::shared_ptr<const FhirPatientContext> context,
    QList<FhirPdfAttachment> pdfs, QString targetKey, QString text)
{
    co_return co_await m_fhir.writeSelection(std::move(context), std::move(pdfs), std::move(targetKey), std::move(text));
}

DialogRecordExcerpt::DialogRecordExcerpt(EAkteRecordSource &records, I18nService &i18n)
    : m_records(records)
    , m_i18n(i18n)
{
}

// The patient is dereferenced without a check, so it must not be null. The coroutine's share keeps
// it alive while the dialog is open.
QCoro::Task<std::optional<EAkteSelection>> DialogRecordExcerpt::choose(QWidget *parent,
    std::shared_ptr<const FhirPatientContext> patient)
{
    co_return co_await EAkteDialog::choose(*patient, m_records, m_i18n, parent);
}

// Splits the selection into the arguments of the export. Each move takes a different member, so
// includeDocuments can still be read in the same call. As in choose, patient must not be null.
QCoro::Task<EAkteContextExport> DialogRecordExcerpt::exportSelection(EAkteSelection selection, QString directory,
    std::shared_ptr<const FhirPatientContext> patient)
{
    co_return co_await exportEAkteSelection(std::move(selection.authorLabels), std::move(directory),
        std::move(selection.entries), m_records, selection.includeDocuments, *patient);
}
