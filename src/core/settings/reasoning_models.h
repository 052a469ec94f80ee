#pragma once

#include "foundation/json_text.h"

#include <QList>
#include <QString>

#include <optional>

// One attachment of a conversation message: an attached document or a generated PDF copy.
struct ReasoningAttachment {
    std::optional<QString> id; // the agent document's id; none for generated PDF copies
    QString title;
    std::optional<QString> mimeType; // none for text documents
    std::optional<QString> sourcePath; // absolute path, symbolic links resolved
    bool generated = false; // a PDF copy written by the form-filling tool

    JsonText::Json toJson() const;
    static ReasoningAttachment fromJson(const JsonText::Json &object);

    friend bool operator==(const ReasoningAttachment &, const ReasoningAttachment &) = default;
};

// One message of the agent conversation, as kept in the preferences and the chat files.
class ReasoningMessage final {
public:
    ReasoningMessage() = default;
    ReasoningMessage(QString role, QString content, std::optional<QString> timestamp = std::nullopt,
        std::optional<QString> displayContent = std::nullopt, QList<ReasoningAttachment> attachments = {});

    const QString &role() const { return m_role; }
    const QString &content() const { return m_content; }
    const std::optional<QString> &timestamp() const { return m_timestamp; }
    const std::optional<QString> &displayContent() const { return m_displayContent; }

    // The stored list when it is not empty, else the single attachment of the older stored
    // form, else nothing.
    QList<ReasoningAttachment> attachments() const;
    // What the conversation shows: the display text, else nothing for a message with
    // attachments (their text is in the content), else the content.
    QString renderableText() const;

    // The older single "attachment" is read but never written: a message read in that form is
    // written back with "attachments".
    JsonText::Json toJson() const;
    static ReasoningMessage fromJson(const JsonText::Json &object);

    // Equal when everything a reader sees is equal, whichever stored form a message came from.
    friend bool operator==(const ReasoningMessage &a, const ReasoningMessage &b);

private:
    QString m_role = QStringLiteral("user");
    QString m_content;
    std::optional<QString> m_timestamp;
    std::optional<QString> m_displayContent;
    std::optional<ReasoningAttachment> m_attachment;
    QList<ReasoningAttachment> m_attachments;
};

// A dictated instruction and the model's answer, appended to the agent conversation.
struct AiAgentTraceEntry {
    QString instruction; // without the assistant's name
    QString result;
    QString source; // the dictation pipeline writes "dictation-command"
    QString timestamp; // ISO-8601 local time

    JsonText::Json toJson() const;
};

// The options of one language-model call.
struct ReasoningConfig {
    std::optional<QString> systemPrompt; // none: the dictation entry point builds its own
    std::optional<QList<ReasoningMessage>> history;
    double temperature = 0.3;
    std::optional<int> numPredict; // none: 4096
};

// One entry of the language-model list.
struct AiModelOption {
    QString id; // the model name sent to the server
    QString label;
    std::optional<QString> size; // "4.7 GB", "512 MB"

    friend bool operator==(const AiModelOption &, const AiModelOption &) = default;
};
