#pragma once

#include "ui/ai_agent_ports.h"

class FileTransferService;
class PdfChatToolService;
class ReasoningService;

// The agent screen's interfaces over the application's services.

// The agent turn through the language-model client's tool loop.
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

// The clipboard's files and image as the host offers them; none without the host's channel.
class FileTransferClipboard final : public AgentClipboard {
public:
    explicit FileTransferClipboard(FileTransferService &transfer);
    QCoro::Task<std::optional<AgentClipboardContents>> read() override;

private:
    FileTransferService &m_transfer;
};
