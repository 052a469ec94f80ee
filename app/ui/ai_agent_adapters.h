#pragma once

#include "ui/ai_agent_ports.h"

class PdfChatToolService;
class ReasoningService;

// The agent screen's interfaces over the application's services.

// The agent turn as one plain chat call: the documents' text goes with the message, images
// beside it.
class ReasoningAgentChat final : public AgentChatPort {
public:
    explicit ReasoningAgentChat(ReasoningService &reasoning);
    QCoro::Task<AgentReply> chat(AgentTurn turn) override;

private:
    ReasoningService &m_reasoning;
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

// No document store: nothing can be attached.
class UnavailableAgentDocuments final : public AgentDocumentPort {
    Q_OBJECT

public:
    using AgentDocumentPort::AgentDocumentPort;

    bool acceptsFiles() const override { return false; }
    QList<AgentDocumentEntry> documents() const override { return {}; }
    QList<AgentDocumentEntry> pending() const override { return {}; }
    bool isImporting() const override { return false; }
    QCoro::Task<QStringList> importPaths(QStringList paths, bool addToPending) override;
    void clearPending() override {}
    void restorePending(const QList<AgentDocumentEntry> &) override {}
    void removePending(const QString &, bool) override {}
    void clear() override {}
};

// The system clipboard of this process: its local files (as a file manager copies them), whether
// it holds text, and its image as PNG.
class SystemAgentClipboard final : public AgentClipboard {
public:
    QCoro::Task<std::optional<AgentClipboardContents>> read() override;
};
