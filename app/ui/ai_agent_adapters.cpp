#include "ui/ai_agent_adapters.h"

#include "services/pdf_chat_tool_service.h"
#include "services/reasoning_service.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

ReasoningAgentChat::ReasoningAgentChat(ReasoningService &reasoning)
    : m_reasoning(reasoning)
{
}

QCoro::Task<AgentReply> ReasoningAgentChat::chat(AgentTurn turn)
{
    QString text = turn.content;
    if (!turn.context.isEmpty())
        text += QStringLiteral("\n\n") + turn.context;
    AgentReply reply;
    reply.message = co_await m_reasoning.chat(text, turn.history, turn.images);
    co_return reply;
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

QCoro::Task<std::optional<AgentClipboardContents>> SystemAgentClipboard::read()
{
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        co_return std::nullopt;
    AgentClipboardContents contents;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            contents.files.append(url.toLocalFile());
    }
    contents.hasText = data->hasText();
    if (data->hasImage()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (qvariant_cast<QImage>(data->imageData()).save(&buffer, "PNG") && !png.isEmpty())
            contents.image = png;
    }
    co_return contents;
}
