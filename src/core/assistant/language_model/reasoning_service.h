#pragma once

#include "core/assistant/agent/agent_turn_runner.h"
#include "core/assistant/language_model/dictation_clean_up.h"
#include "core/assistant/language_model/language_model_client.h"
#include "core/assistant/language_model/reasoning_settings.h"
#include "core/settings/reasoning_models.h"
#include "foundation/clock.h"
#include "foundation/json_text.h"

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
class PdfFormDocument;

// The one client of the local language-model server (Ollama API): the model list, dictation
// clean-up and dictated instructions, and every chat request of the agent. It composes the
// parts: the HTTP client with the model list, the dictation clean-up, and the agent turn,
// which reads the attached forms through OfferedPdfForms.
class ReasoningService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ReasoningService)

public:
    struct Dependencies {
        // The language-model server's settings, address rule, listings, time-outs and answer
        // limit; without settings the service works on the defaults.
        LanguageModelClient::Dependencies client;
        // Today's date for the record tools' requests.
        std::reference_wrapper<const Clock> clock = Clock::system();
    };

    using IsCurrent = AgentTurnRunner::IsCurrent;
    using ToolCallCallback = AgentTurnRunner::ToolCallCallback;
    static constexpr int maxEAkteCalls = AgentTurnRunner::maxEAkteCalls;

    // The system prompts come from the prompt tables of `texts`.
    ReasoningService(const I18nService &texts, Dependencies dependencies, QObject *parent = nullptr);
    ~ReasoningService() override;

    // Lists the server's models (the `ollamaBaseUrl` setting unless `baseUrl` is given). Never
    // fails: a failure empties the list and sets `connectionError`. Only the newest of
    // overlapping listings changes the state; an older one returns the newer one's list.
    QCoro::Task<QList<AiModelOption>> fetchOllamaModels(std::optional<QString> baseUrl = std::nullopt);
    QList<AiModelOption> ollamaModels() const { return m_client.ollamaModels(); }
    bool isLoading() const { return m_client.isLoading(); }
    bool isConnected() const { return m_client.isConnected(); }
    const std::optional<QString> &connectionError() const { return m_client.connectionError(); }

    // Dictation clean-up, or a dictated instruction when `agentName` is given and the text
    // addresses the assistant by it. A failed clean-up falls back to the offline clean-up; a
    // failed instruction throws, since a cleaned-up instruction is no answer.
    QCoro::Task<QString> processText(QString text, std::optional<QString> agentName = std::nullopt,
        ReasoningConfig config = {});
    // A dictation clean-up alone, telling whether the model made the text or, since it could not
    // be reached, the offline clean-up did.
    using CleanUpResult = DictationCleanUp::CleanUpResult;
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
    ReasoningSettings settings() const;

    Dependencies m_dependencies;
    LanguageModelClient m_client;
    DictationCleanUp m_cleanUp;
    AgentTurnRunner m_agent;
};
