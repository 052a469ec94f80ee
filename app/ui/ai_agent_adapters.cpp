#include "ui/ai_agent_adapters.h"

#include "services/file_transfer_service.h"
#include "services/pdf_chat_tool_service.h"
#include "services/reasoning_service.h"

#include <QFileInfo>

ReasoningAgentChat::ReasoningAgentChat(ReasoningService &reasoning)
    : m_reasoning(reasoning)
{
}

QCoro::Task<AgentReply> ReasoningAgentChat::chat(AgentTurn turn)
{
    const QList<const PdfFormDocument *> pdfs(turn.pdfs.cbegin(), turn.pdfs.cend());
    // The record tools join once the patient record can be read; until then a turn has none.
    EAkteToolSet *const tools = nullptr;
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

QCoro::Task<QStringList> UnavailableAgentDocuments::importPaths(QStringList paths, bool)
{
    QStringList errors;
    for (const QString &path : paths)
        errors.append(QFileInfo(path).fileName() + QStringLiteral(": Anhänge sind nicht verfügbar"));
    co_return errors;
}

FileTransferClipboard::FileTransferClipboard(FileTransferService &transfer)
    : m_transfer(transfer)
{
}

QCoro::Task<std::optional<AgentClipboardContents>> FileTransferClipboard::read()
{
    const std::optional<ClipboardFileContents> contents = co_await m_transfer.readClipboard();
    if (!contents)
        co_return std::nullopt;
    co_return AgentClipboardContents {contents->files, contents->hasText, contents->image};
}
