#pragma once

#include "core/pdf/pdf_form_service.h"
#include "core/platform/constants.h"
#include "core/settings/reasoning_models.h"
#include "foundation/clock.h"
#include "foundation/json_text.h"
#include "foundation/user_error.h"

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class EAkteToolSet;
class I18nService;
class QNetworkAccessManager;
class QNetworkRequest;

// A failure of a language-model request, carrying the text shown to the user.
class ReasoningError : public UserError {
public:
    using UserError::UserError;
};

// The settings the client reads at the moment of each use.
struct ReasoningSettings {
    QString ollamaBaseUrl = AppConstants::defaultOllamaBaseUrl(); // as stored
    std::optional<int> chatContextTokens;
    // The models the settings store resolves for the two uses: processing dictated text, and
    // the agent (chat, forms, image recognition).
    QString dictationAgentModel = AppConstants::defaultLanguageModel();
    QString chatIntelligenceModel = AppConstants::defaultLanguageModel();
    QString agentName = AppConstants::defaultAgentName();
    QStringList customDictionary {AppConstants::defaultAgentName()};
    QString uiLanguage = QStringLiteral("de");
    QString preferredLanguage = QStringLiteral("de");
};

// How long each whole exchange with the server may take, from sending to the last byte.
struct ReasoningTimeouts {
    std::chrono::milliseconds modelList {3000};
    std::chrono::milliseconds modelCheck {30000};
    std::chrono::milliseconds dictation {45000};
    std::chrono::milliseconds agent {300000};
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

// The outcome of one agent turn.
struct PdfChatReply {
    QString message; // the answer for the user, trimmed
    PdfFormSuggestions suggestions; // the form-filling tool's field values; empty for an answer
    QStringList sources; // citation lines of what the record tools returned
    QStringList warnings; // the record tools' document warnings
};

// The one client of the local language-model server (Ollama API): the model list, dictation
// clean-up and dictated instructions, and every chat request of the agent.
class ReasoningService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReasoningService)

public:
    struct Dependencies {
        std::function<ReasoningSettings()> settings;
        // The canonical base address of a typed one (AppConstants::normalizeOllamaBaseUrl); a
        // conservative built-in rule when not given.
        std::function<QString(const QString &)> normalizeBaseUrl;
        // Called after every listing that is still current and succeeded, before the listeners
        // hear of it; the settings store replaces models the server does not list.
        std::function<void(const QList<AiModelOption> &)> modelsListed;
        ReasoningTimeouts timeouts;
        // The largest answer taken from the server; a longer one fails the request. Far above
        // any model list or reply (a reply is cut at its token limit long before).
        qint64 maxAnswerBytes = 16 * 1024 * 1024;
        // Today's date for the record tools' requests.
        std::reference_wrapper<const Clock> clock = Clock::system();
    };

    // True while the request that started a call is still wanted.
    using IsCurrent = std::function<bool()>;
    // Told of every record tool the model calls, before it runs.
    using ToolCallCallback = std::function<void(const QString &name, const JsonText::Json &arguments)>;

    // The most record-tool calls one agent turn may make.
    static constexpr int maxEAkteCalls = 8;

    // The system prompts come from the prompt tables of `texts`.
    ReasoningService(const I18nService &texts, Dependencies dependencies, QObject *parent = nullptr);
    ~ReasoningService() override;

    // Lists the server's models (the `ollamaBaseUrl` setting unless `baseUrl` is given). Never
    // fails: a failure empties the list and sets `connectionError`. Only the newest of
    // overlapping listings changes the state; an older one returns the newer one's list.
    QCoro::Task<QList<AiModelOption>> fetchOllamaModels(std::optional<QString> baseUrl = std::nullopt);
    QList<AiModelOption> ollamaModels() const { return m_models; }
    bool isLoading() const { return m_isLoading; }
    bool isConnected() const { return m_isConnected; }
    const std::optional<QString> &connectionError() const { return m_connectionError; }

    // Dictation clean-up, or a dictated instruction when `agentName` is given and the text
    // addresses the assistant by it. A failed clean-up falls back to the offline clean-up; a
    // failed instruction throws, since a cleaned-up instruction is no answer.
    QCoro::Task<QString> processText(QString text, std::optional<QString> agentName = std::nullopt,
        ReasoningConfig config = {});
    // A dictation clean-up alone, telling whether the model made the text or, since it could not
    // be reached, the offline clean-up did.
    struct CleanUpResult {
        QString text;
        bool offline = false;
    };
    QCoro::Task<CleanUpResult> cleanUpText(QString text, ReasoningConfig config = {});
    // One plain agent reply to `text` after `history`, with Base64 `images`.
    QCoro::Task<QString> chat(QString text, QList<ReasoningMessage> history = {}, QStringList images = {});
    // Asks the model once for values of the editable fields of the forms, as the user's
    // instruction says, with `context` (the other attachments' text) and the conversation. The
    // answer is checked against the forms; no form is changed.
    QCoro::Task<PdfFormSuggestions> fillPdfForms(QString context, QList<ReasoningMessage> history,
        QList<const PdfFormDocument *> pdfs, QString instruction);
    // One agent turn. Without an editable form among `pdfs` and without record tools it is a
    // plain chat. Otherwise the model answers in the reply envelope: a message, a call of the
    // form-filling tool (returned as suggestions, nothing is filled here) or a record-tool call,
    // which runs and goes back to the model, at most `maxEAkteCalls` times. `tools` may be null
    // and must outlive the turn; `images` are Base64 texts. Throws PdfChatToolCancelled once
    // `isCurrent` turns false, ReasoningError for a reply it rejects.
    QCoro::Task<PdfChatReply> chatWithPdfForms(QString userContent, QString context, QList<ReasoningMessage> history,
        QList<const PdfFormDocument *> pdfs, EAkteToolSet *tools, QStringList images, IsCurrent isCurrent,
        ToolCallCallback onToolCall = {});
    // The text the model reads in one image (PNG or JPEG bytes), trimmed and never empty. Asks
    // the server first whether the model takes images at all. Throws PdfChatToolCancelled once
    // `isCurrent` turns false, ReasoningError otherwise.
    QCoro::Task<QString> recognizeDocumentImage(QByteArray bytes, IsCurrent isCurrent);
    // The one chat call every request goes through; throws ReasoningError.
    QCoro::Task<QString> callOllamaChat(OllamaChatCall call);
    // The server's description of a model ("/api/show"); a status other than 200 throws. A body
    // that is not JSON gives a discarded value.
    QCoro::Task<JsonText::Json> showOllamaModel(QString model);

    // The model to send for a configured one: the configured name when listed (or when nothing
    // is listed), else the first listed model.
    QString resolveOllamaModel(const QString &configuredModel) const;

    // The listed model that should replace a configured one, or none when it may stay (it is
    // listed, or nothing is listed).
    static std::optional<QString> replacementModel(const QString &configuredModel, const QList<AiModelOption> &models);
    // The models of a "/api/tags" body; throws ReasoningError when the body is malformed.
    static QList<AiModelOption> parseModelList(const QByteArray &body);
    static std::optional<QString> formatModelSize(qint64 bytes);
    // Removes the model's thinking blocks and trims.
    static QString sanitizeReasoningOutput(const QString &text);
    // The rule-based clean-up used when the server cannot be reached: filler words out,
    // spacing collapsed, dictionary words re-cased, first letter capitalised, a full stop added.
    static QString processLocallyOffline(const QString &text, const QStringList &dictionary);
    static QString formatYyyyMmDd(const QDate &date);
    // Decodes a model's JSON reply; a text that is not JSON throws ReasoningError with the
    // decoder's message, which never quotes the reply.
    static JsonText::Json decodeReply(const QByteArray &text);

Q_SIGNALS:
    void changed();

private:
    struct HttpResult;

    // Sends a GET (no body) or a POST and fails when the whole exchange outlasts the deadline.
    QCoro::Task<HttpResult> exchange(QNetworkRequest request, std::optional<QByteArray> body,
        std::chrono::milliseconds deadline);
    QNetworkAccessManager &client();
    ReasoningSettings settings() const;
    // The agent's system prompt with the rules of the tools the turn offers.
    QString agentSystemPrompt(const ReasoningSettings &current, bool withForms, bool withRecordTools) const;
    // A request of the agent (the context window, 300 s) to the model resolved from
    // `configuredModel`; the caller adds its prompt, content and options.
    OllamaChatCall agentCall(const ReasoningSettings &current, const QString &configuredModel) const;
    QCoro::Task<CleanUpResult> processDictation(QString text, std::optional<QString> agentName, ReasoningConfig config);
    QString normalizedBase(const QString &baseUrl) const;

    const I18nService &m_texts;
    Dependencies m_dependencies;
    std::unique_ptr<QNetworkAccessManager> m_client;
    QList<AiModelOption> m_models;
    bool m_isLoading = false;
    bool m_isConnected = false;
    std::optional<QString> m_connectionError;
    quint64 m_modelsRequestId = 0;
};
