#pragma once

#include "core/assistant/agent/agent_form_tool.h"
#include "core/assistant/language_model/language_model_chat.h"
#include "core/assistant/language_model/reasoning_settings.h"
#include "core/settings/reasoning_models.h"
#include "foundation/clock.h"
#include "foundation/json_text.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class EAkteToolSet;
class I18nService;

// The outcome of one agent turn.
struct PdfChatReply {
    QString message; // the answer for the user, trimmed
    PdfFormSuggestions suggestions; // the form-filling tool's field values; empty for an answer
    QStringList sources; // citation lines of what the record tools returned
    QStringList warnings; // the record tools' document warnings
};

// The agent's requests to the language model: a plain chat reply, the form values of one
// request, the turn with the tool loop over the form tool and the record tools, and the text of
// a document image. It reaches the forms and the record only through AgentFormTool and
// EAkteToolSet.
class AgentTurnRunner final {
    Q_DISABLE_COPY_MOVE(AgentTurnRunner)

public:
    // True while the request that started a call is still wanted.
    using IsCurrent = std::function<bool()>;
    // Told of every record tool the model calls, before it runs.
    using ToolCallCallback = std::function<void(const QString &name, const JsonText::Json &arguments)>;

    // The most record-tool calls one agent turn may make.
    static constexpr int maxEAkteCalls = 8;

    // The system prompts come from the prompt tables of `texts`; `settings` is read at each
    // request; `timeout` bounds each request; `clock` gives today's date for the record tools.
    AgentTurnRunner(const I18nService &texts, LanguageModelChat &model, std::function<ReasoningSettings()> settings,
                    std::chrono::milliseconds timeout, const Clock &clock);

    // One plain agent reply to `text` after `history`, with Base64 `images`.
    QCoro::Task<QString> chat(QString text, QList<ReasoningMessage> history = {}, QStringList images = {});
    // Asks the model once for values of the offered forms, as the user's instruction says, with
    // `context` (the other attachments' text) and the conversation. `forms` must outlive the call.
    QCoro::Task<PdfFormSuggestions> fillPdfForms(QString context, QList<ReasoningMessage> history,
                                                 const AgentFormTool &forms, QString instruction);
    // One agent turn. Without an offered form and without record tools it is a plain chat.
    // Otherwise the model answers in the reply envelope: a message, a call of the form-filling
    // tool (returned as suggestions, nothing is filled here) or a record-tool call, which runs and
    // goes back to the model, at most `maxEAkteCalls` times. `forms` and `tools` (which may be
    // null) must outlive the turn; `images` are Base64 texts. Throws PdfChatToolCancelled once
    // `isCurrent` turns false, ReasoningError for a reply it rejects.
    QCoro::Task<PdfChatReply> chatWithPdfForms(QString userContent, QString context, QList<ReasoningMessage> history,
                                               const AgentFormTool &forms, EAkteToolSet *tools, QStringList images,
                                               IsCurrent isCurrent, ToolCallCallback onToolCall = {});
    // The text the model reads in one image (PNG or JPEG bytes), trimmed and never empty. Asks
    // the server first whether the model takes images at all. Throws PdfChatToolCancelled once
    // `isCurrent` turns false, ReasoningError otherwise.
    QCoro::Task<QString> recognizeDocumentImage(QByteArray bytes, IsCurrent isCurrent);

private:
    // The agent's system prompt with the rules of the tools the turn offers.
    QString agentSystemPrompt(const ReasoningSettings &current, bool withForms, bool withRecordTools) const;
    // A request of the agent (the context window, the agent's time-out) to the model resolved
    // from `configuredModel`; the caller adds its prompt, content and options.
    OllamaChatCall agentCall(const ReasoningSettings &current, const QString &configuredModel) const;

    const I18nService &m_texts;
    LanguageModelChat &m_model;
    std::function<ReasoningSettings()> m_settings;
    std::chrono::milliseconds m_timeout;
    const Clock &m_clock;
};
