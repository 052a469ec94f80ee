#pragma once

#include "core/settings/reasoning_models.h"
#include "foundation/json_text.h"
#include "foundation/user_error.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// A failure of a language-model request, carrying the text shown to the user.
class ReasoningError : public UserError {
public:
    using UserError::UserError;
};

// One request through the chat call.
struct OllamaChatCall {
    QString baseUrl;
    ReasoningConfig config;
    QString model;
    QString systemPrompt;
    QString userContent;
    std::optional<int> contextWindow;
    QList<JsonText::Json> followUp; // messages after the new user message, as given
    QStringList images; // Base64 texts for the new user message
    std::optional<JsonText::Json> responseFormat; // "json" or a JSON schema
    std::optional<std::chrono::milliseconds> timeout; // none: the dictation time-out
};

// The language-model server as the dictation clean-up and the agent use it: the model to send
// for a configured one, the chat call and the model's description.
class LanguageModelChat {
public:
    LanguageModelChat() = default;
    virtual ~LanguageModelChat() = default;
    Q_DISABLE_COPY_MOVE(LanguageModelChat)

    // The model to send for a configured one: the configured name when listed (or when nothing
    // is listed), else the first listed model.
    virtual QString resolveOllamaModel(const QString &configuredModel) const = 0;
    // The one chat call every request goes through: the reply's text without the model's
    // thinking, trimmed. Throws ReasoningError.
    virtual QCoro::Task<QString> callOllamaChat(OllamaChatCall call) = 0;
    // The server's description of a model ("/api/show"); a status other than 200 throws. A body
    // that is not JSON gives a discarded value.
    virtual QCoro::Task<JsonText::Json> showOllamaModel(QString model) = 0;
};
