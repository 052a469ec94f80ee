#pragma once

#include "core/assistant/language_model/language_model_chat.h"
#include "core/assistant/language_model/reasoning_settings.h"
#include "core/settings/reasoning_models.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

// The HTTP client of the local language-model server (Ollama API): every exchange bounded by a
// deadline and an answer size, the model list with its state, the chat call and the model
// description. Emits changed() whenever the list's state changes.
class LanguageModelClient final : public QObject, public LanguageModelChat {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LanguageModelClient)

public:
    struct Dependencies {
        // The client reads the server's address from the settings at each use.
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
    };

    explicit LanguageModelClient(Dependencies dependencies, QObject *parent = nullptr);
    ~LanguageModelClient() override;

    // Lists the server's models (the `ollamaBaseUrl` setting unless `baseUrl` is given). Never
    // fails: a failure empties the list and sets `connectionError`. Only the newest of
    // overlapping listings changes the state; an older one returns the newer one's list.
    QCoro::Task<QList<AiModelOption>> fetchOllamaModels(std::optional<QString> baseUrl = std::nullopt);
    QList<AiModelOption> ollamaModels() const { return m_models; }
    bool isLoading() const { return m_isLoading; }
    bool isConnected() const { return m_isConnected; }
    const std::optional<QString> &connectionError() const { return m_connectionError; }

    QString resolveOllamaModel(const QString &configuredModel) const override;
    QCoro::Task<QString> callOllamaChat(OllamaChatCall call) override;
    QCoro::Task<JsonText::Json> showOllamaModel(QString model) override;

    // The listed model that should replace a configured one, or none when it may stay (it is
    // listed, or nothing is listed).
    static std::optional<QString> replacementModel(const QString &configuredModel, const QList<AiModelOption> &models);
    // The models of a "/api/tags" body; throws ReasoningError when the body is malformed.
    static QList<AiModelOption> parseModelList(const QByteArray &body);
    static std::optional<QString> formatModelSize(qint64 bytes);
    // Removes the model's thinking blocks and trims.
    static QString sanitizeReasoningOutput(const QString &text);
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
    QString normalizedBase(const QString &baseUrl) const;

    Dependencies m_dependencies;
    std::unique_ptr<QNetworkAccessManager> m_client;
    QList<AiModelOption> m_models;
    bool m_isLoading = false;
    bool m_isConnected = false;
    std::optional<QString> m_connectionError;
    quint64 m_modelsRequestId = 0;
};
