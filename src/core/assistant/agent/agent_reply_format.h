#pragma once

#include "core/assistant/agent/agent_form_tool.h"
#include "foundation/json_text.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class EAkteToolSet;

// A model reply that passed the envelope checks: exactly "tool" and "message", the message a
// text when present.
struct AgentReply {
    JsonText::Json tool; // null for an answer
    std::optional<QString> message;

    // The name of a well-formed tool call (an object of two entries whose "arguments" is an
    // object, "name" a text); none for anything else.
    std::optional<QString> toolName() const;
    const JsonText::Json &arguments() const;

    // The answer's message, trimmed; throws ReasoningError when there is none or it is blank.
    QString answerText() const;
    // The form tool's values checked against the forms the model was offered; throws when they
    // fill no field.
    PdfFormSuggestions formSuggestions(const AgentFormTool &forms) const;
};

// The format the agent's tool loop and the model speak: the request object the model reads,
// the JSON schema its replies must follow, the checks of a reply and the message that hands a
// record tool's result back.
class AgentReplyFormat final {
public:
    static const QString fillPdfFormsTool;
    // "list_eakte", "search_eakte", "read_eakte"
    static const QStringList eakteTools;

    // The request the model reads in every exchange of a turn; `tools` may be null.
    static JsonText::Json requestObject(const QString &userContent, const QString &context, const EAkteToolSet *tools,
        const QDate &today, const AgentFormTool &forms);
    // The reply schema: an answer, the form tool for `formIds` (none without forms), and the
    // record tools while `research` is allowed.
    static JsonText::Json replySchema(const QStringList &formIds, bool research);
    // Decodes and checks a reply; throws ReasoningError.
    static AgentReply parseReply(const QString &text);
    // The user message that carries a record tool's result back; `lastCall` adds the notice that
    // no further record call is possible, naming the form tool when `withForm`.
    static QString toolResultMessage(const QString &name, const JsonText::Json &result, bool lastCall, bool withForm);
    // A day as the request and the record tools write it: "2026-01-05", the year in four digits.
    static QString formatDate(const QDate &date);
};
