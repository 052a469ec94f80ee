/*
 * Connects the interfaces of the agent screen to the application's services. Most calls are passed
 * straight on; the others convert documents, chat replies and clipboard contents between the types
 * of the two sides. The adapters borrow their services, which therefore have to outlive them and
 * the tasks they started.
 */
#include "ui/ai_agent_adapters.h"

#include "services/agent_document_store.h"
#include "services/fhir_context_service.h"
#include "services/file_transfer_service.h"
#include "services/pdf_chat_tool_service.h"
#include "services/reasoning_service.h"


ReasoningAgentChat::ReasoningAgentChat(ReasoningService &reasoning)
    : m_reasoning(reasoning)
{
}

QCoro::Task<AgentReply> ReasoningAgentChat::chat(AgentTurn turn)
{
    // Only the pointers are copied into this list, so the forms themselves must stay alive until
    // the reply has arrived.
    const QList<const PdfFormDocument *> pdfs(turn.pdfs.cbegin(), turn.pdfs.cend());
    // The record tools join once the patient record can be read; until then a turn has none.
    EAkteToolSet *const tools = nullptr;
    // The turn was taken by value and lives in the coroutine, so its content and callbacks remain
    // valid while the call is awaited.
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
    // The store's signal is sent on as the port's own, so listeners need to know only the port.
    connect(&m_store, &AgentDocumentStore::changed, this, &AgentDocumentPort::changed);
}

QList<AgentDocumentEntry> StoreAgentDocuments::entries(const QList<AgentDocument> &documents)
{
    QList<AgentDocumentEntry> result;
    // The fields are filled by position, so their order here has to match the declaration of
    // AgentDocumentEntry.
    for (const AgentDocument &document : documents)
        result.append({document.id, document.title, document.path, document.promptContent(), document.metadata(),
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

void StoreAgentDocuments::restorePending(const QList<AgentDocumentEntry> &documents)
{
    // The store takes its own document type, so each entry is traced back to its document by id.
    // The result follows the order of the entries, and those no longer in the store drop out: with
    // a and b known, the entries b, x, a restore b, a.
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

QCoro::Task<std::optional<AgentClipboardContents>> FileTransferClipboard::read()
{
    const std::optional<ClipboardFileContents> contents = co_await m_transfer.readClipboard();
    // A missing result is passed on as such and not as empty contents, so the caller can tell the
    // two apart.
    if (!contents)
        co_return std::nullopt;
    co_return AgentClipboardContents {contents->files, contents->hasText, contents->image};
}

PdfFormServiceFiles::PdfFormServiceFiles(PdfFormService &forms)
    : m_forms(forms)
{
}

QCoro::Task<std::unique_ptr<PdfFormDocument>> PdfFormServiceFiles::openFile(QString path)
{
    // The opened form belongs to the caller, through the returned unique_ptr.
    co_return co_await m_forms.openFile(std::move(path));
}

QCoro::Task<QByteArray> PdfFormServiceFiles::exportBytes(const PdfFormDocument &document)
{
    // The document comes by reference, so the caller has to keep it alive until the task has
    // finished.
    co_return co_await m_forms.exportBytes(document);
}

FhirContextWriter::FhirContextWriter(FhirContextService &fhir)
    : m_fhir(fhir)
{
}

QCoro::Task<FhirWriteResult> FhirContextWriter::writeSelection(std::shared_ptr<const FhirPatientContext> context,
    QList<FhirPdfAttachment> pdfs, QString targetKey, QString text)
{
    // The shared pointer is handed on to the write, so this context does not depend on the caller
    // still holding it.
    co_return co_await m_fhir.writeSelection(std::move(context), std::move(pdfs), std::move(targetKey), std::move(text));
}
