/*
 * Runs three kinds of request against an Ollama server: listing models, chatting and describing a
 * model. Each normalises the base address, builds a request and awaits exchange(), which bounds
 * time and size and turns transport failures into ReasoningError, while HTTP status codes go back
 * to the caller to judge. A listing updates the models, the connection state and the error text
 * together, and a request counter stops an older listing from overwriting a newer one.
 * resolveOllamaModel() reads that list, so its answer depends on the last listing; the chat call
 * sends its model name exactly as given.
 */
#include "core/assistant/language_model/language_model_client.h"

#include "core/platform/constants.h"
#include "foundation/log_categories.h"
#include "foundation/reply_body_limit.h"
#include "foundation/server_url.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
using JsonText::Json;
using JsonText::qtext;
using JsonText::utf8;

namespace {

constexpr qsizetype maxHistoryMessages = 20;
constexpr int defaultNumPredict = 4096;
constexpr qint64 gibibyte = qint64(1) << 30;
constexpr double mebibyte = 1024.0 * 1024.0;

// Used only when no normaliser is wired: keeps an http(s) address with a host, drops what
// must never travel or show (user name, password, query, fragment), else the default server.
QString conservativeBaseUrl(const QString &typed)
{
    QUrl url(typed.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    // A host name and port typed without a scheme also ends at the default, because QUrl takes the
    // text before the colon as the scheme.
    if (!url.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || url.host().isEmpty())
        return AppConstants::defaultOllamaBaseUrl();
    url.setUserInfo({});
    url.setQuery(QString());
    url.setFragment(QString());
    return url.toString(QUrl::StripTrailingSlash);
}

// Joins by plain concatenation, so the path brings its own leading slash. User name and password
// are cleared again because a wired normaliser may leave them in.
QUrl endpoint(const QString &base, const QString &path)
{
    QUrl url(base + path);
    url.setUserInfo({});
    return url;
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Gives none for an absent or null size. A size that is not a number throws, which fails the whole
// listing and not just this entry.
std::optional<qint64> entrySize(const Json &entry)
{
    const auto size = entry.find("size");
    if (size == entry.end() || size->is_null())
        return std::nullopt;
    if (size->is_number_integer() && !size->is_number_unsigned())
        return size->get<qint64>();
    // A value above the qint64 maximum is capped there, since a plain cast would turn it negative.
    if (size->is_number_unsigned())
        return qint64(std::min<quint64>(size->get<quint64>(), quint64(std::numeric_limits<qint64>::max())));
    // Converting a double outside the qint64 range (about 9.22e18) is undefined behaviour, so the
    // bounds lie just inside it: 1e30 becomes 9000000000000000000.
    if (size->is_number_float())
        return qint64(std::clamp(size->get<double>(), -9.0e18, 9.0e18));
    throw ReasoningError(u"model size is not a number"_s);
}

// An embedding-only model cannot answer chats.
bool isEmbeddingOnly(const Json &entry, const QString &name)
{
    // The capabilities can only rule a model out. One that lists both embedding and completion, or
    // has no list, still has to pass the name test at the end, where "Text-Embed-2" counts as
    // embedding-only.
    const auto capabilities = entry.find("capabilities");
    if (capabilities != entry.end() && !capabilities->is_null()) {
        if (!capabilities->is_array())
            throw ReasoningError(u"model capabilities are not a list"_s);
        QStringList items;
        for (const Json &item : *capabilities)
            items.append(JsonText::textForm(item).toLower());
        if (items.contains(u"embedding"_s) && !items.contains(u"completion"_s))
            return true;
    }
    return name.toLower().contains(u"embed"_s);
}

// A body that is not a JSON object leaves just the status in the message. Status 404 with the
// "error" text "no such model" gives "Ollama antwortete mit 404: no such model".
QString statusFailure(int status, const QByteArray &body)
{
    const Json error = JsonText::parse(body);
    QString detail;
    if (error.is_object()) {
        const auto text = error.find("error");
        if (text != error.end() && text->is_string())
            detail = qtext(text->get<std::string>()).trimmed();
    }
    const QString message = u"Ollama antwortete mit "_s + QString::number(status);
    return detail.isEmpty() ? message : QString(message + u": "_s + detail);
}

// The reply text of a chat answer: "message"."content", or the first of "choices".
std::optional<QString> replyContent(const Json &reply)
{
    // Serves both shapes, since the reply itself and an entry of "choices" each hold a "message"
    // object. Missing or non-string content gives none rather than an exception.
    const auto contentOf = [](const Json &holder) -> std::optional<QString> {
        const auto message = holder.find("message");
        if (message == holder.end() || !message->is_object())
            return std::nullopt;
        const auto content = message->find("content");
        if (content == message->end() || !content->is_string())
            return std::nullopt;
        return qtext(content->get<std::string>());
    };
    if (auto content = contentOf(reply))
        return content;
    const auto choices = reply.find("choices");
    if (choices != reply.end() && choices->is_array() && !choices->empty() && choices->front().is_object())
        return contentOf(choices->front());
    return std::nullopt;
}

// Keeps the conversation's order, oldest first. The window is cut before the filter: of 25
// entries, indexes 5 to 24 are looked at, and blank ones or those with other roles are dropped
// without older entries taking their place.
Json historyMessages(const QList<ReasoningMessage> &history)
{
    Json messages = Json::array();
    for (qsizetype i = std::max<qsizetype>(0, history.size() - maxHistoryMessages); i < history.size(); ++i) {
        const ReasoningMessage &message = history.at(i);
        const bool chatRole = message.role() == u"user"_s || message.role() == u"assistant"_s;
        if (chatRole && !message.content().trimmed().isEmpty())
            messages.push_back(Json {{"role", utf8(message.role())}, {"content", utf8(message.content())}});
    }
    return messages;
}

// The order of the messages matters: system prompt, history, the new user message, then the
// follow-up messages, which continue from that user message.
Json requestBody(const OllamaChatCall &call)
{
    Json messages = Json::array();
    messages.push_back(Json {{"role", "system"}, {"content", utf8(call.systemPrompt)}});
    if (call.config.history) {
        for (Json &message : historyMessages(*call.config.history))
            messages.push_back(std::move(message));
    }
    Json user {{"role", "user"}, {"content", utf8(call.userContent)}};
    if (!call.images.isEmpty()) {
        Json images = Json::array();
        for (const QString &image : call.images)
            images.push_back(utf8(image));
        user["images"] = std::move(images);
    }
    messages.push_back(std::move(user));
    for (const Json &message : call.followUp)
        messages.push_back(message);

    Json options = Json::object();
    options["temperature"] = call.config.temperature;
    options["num_predict"] = call.config.numPredict.value_or(defaultNumPredict);
    // Without a given window the option is left out, so the server's own setting applies.
    if (call.contextWindow)
        options["num_ctx"] = *call.contextWindow;

    Json body = Json::object();
    body["model"] = utf8(call.model);
    body["messages"] = std::move(messages);
    // The answer is decoded as one JSON document, which a streamed reply of many objects would not
    // be.
    body["stream"] = false;
    // Keeps the model loaded for 15 minutes after the request, so a following one need not load it
    // again.
    body["keep_alive"] = "15m";
    if (call.responseFormat)
        body["format"] = *call.responseFormat;
    body["think"] = false;
    body["options"] = std::move(options);
    return body;
}

QNetworkRequest jsonPost(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

} // namespace

// Exists only when an HTTP answer arrived; the status may be any code, including a redirect or an
// error.
struct LanguageModelClient::HttpResult {
    int status = 0;
    QByteArray body;
};

LanguageModelClient::LanguageModelClient(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

LanguageModelClient::~LanguageModelClient() = default;

// Creates the network manager at the first request and reuses it afterwards.
QNetworkAccessManager &LanguageModelClient::client()
{
    if (!m_client)
        m_client = std::make_unique<QNetworkAccessManager>();
    return *m_client;
}

QString LanguageModelClient::normalizedBase(const QString &baseUrl) const
{
    return m_dependencies.normalizeBaseUrl ? m_dependencies.normalizeBaseUrl(baseUrl) : conservativeBaseUrl(baseUrl);
}

QCoro::Task<LanguageModelClient::HttpResult> LanguageModelClient::exchange(
    QNetworkRequest request, std::optional<QByteArray> body, std::chrono::milliseconds deadline)
{
    // The request carries dictated text and the conversation: it goes to the configured server
    // and nowhere else, and a redirect is answered as the status it is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = body ? client().post(request, *body) : client().get(request);
    // The coroutine may resume while the reply is still delivering its finished signal, so the
    // reply is released with deleteLater() and not deleted on the spot. The owner does this on the
    // throwing paths too.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    ReplyBodyLimit limit(reply, m_dependencies.maxAnswerBytes);
    // A deadline for the whole exchange: a server that keeps sending slowly is cut off too.
    auto timedOut = std::make_shared<bool>(false);
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, reply, [reply, timedOut] {
        *timedOut = true;
        reply->abort();
    });
    timer->start(deadline);
    co_await reply;
    timer->stop();
    // Tested first because abort() also ends the reply with an error of its own, which would hide
    // the real cause. A deadline of 1500 ms reads as "1.5 s".
    if (*timedOut) {
        throw ReasoningError(u"Zeitüberschreitung: Ollama hat nicht innerhalb von "_s
            + QString::number(double(deadline.count()) / 1000.0) + u" s geantwortet"_s);
    }
    QByteArray answer = limit.takeBody();
    if (limit.exceeded()) {
        throw ReasoningError(u"Ollama lieferte eine zu große Antwort (mehr als "_s
            + ReplyBodyLimit::describe(m_dependencies.maxAnswerBytes) + u")"_s);
    }
    if (limit.truncated())
        throw ReasoningError(u"Verbindung unterbrochen: Ollama hat die Verbindung vor dem Ende seiner Antwort geschlossen"_s);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer arrived, for example on a refused connection, so the network
    // error text is reported instead.
    if (!status.isValid())
        throw ReasoningError(reply->errorString());
    co_return HttpResult {status.toInt(), std::move(answer)};
}

QCoro::Task<QList<AiModelOption>> LanguageModelClient::fetchOllamaModels(std::optional<QString> baseUrl)
{
    // The settings function must be set even when baseUrl is given, because the argument of
    // value_or() is evaluated either way.
    const QString base = normalizedBase(baseUrl.value_or(m_dependencies.settings().ollamaBaseUrl));
    // Marks this listing as the newest. If listing 1 is still waiting when listing 2 starts, 1
    // later finds the counter at 2 and leaves the state alone.
    const quint64 requestId = ++m_modelsRequestId;
    if (!m_isLoading || m_connectionError) {
        m_isLoading = true;
        m_connectionError.reset();
        Q_EMIT changed();
    }

    // Stays unset on failure, which keeps a failed listing apart from a successful one without
    // models.
    std::optional<QList<AiModelOption>> listed;
    try {
        QNetworkRequest request(endpoint(base, u"/api/tags"_s));
        request.setRawHeader("Accept", "application/json");
        const HttpResult result = co_await exchange(request, std::nullopt, m_dependencies.timeouts.modelList);
        if (!isSuccess(result.status))
            throw ReasoningError(u"status "_s + QString::number(result.status));
        listed = parseModelList(result.body);
    } catch (const std::exception &error) {
        qCDebug(lcAssistant).noquote() << "Ollama model list from" << ServerUrl::withoutUserInfo(base)
                                       << "failed:" << error.what();
    }

    // QCoro moves from a non-const lvalue given to co_return: hand it a copy of the member.
    if (requestId != m_modelsRequestId)
        co_return ollamaModels();
    // The members are updated before the callback and the signal, so whoever reads the list there
    // sees the new one.
    if (listed) {
        m_models = *listed;
        m_isConnected = true;
        m_connectionError.reset();
        if (m_dependencies.modelsListed)
            m_dependencies.modelsListed(m_models);
    } else {
        // With the list emptied, resolveOllamaModel() passes a configured name through unchecked.
        m_models.clear();
        m_isConnected = false;
        m_connectionError = u"Ollama unter "_s + ServerUrl::withoutUserInfo(base) + u" nicht erreichbar"_s;
    }
    m_isLoading = false;
    Q_EMIT changed();
    co_return ollamaModels();
}

QList<AiModelOption> LanguageModelClient::parseModelList(const QByteArray &body)
{
    const Json json = JsonText::parse(body);
    if (json.is_discarded())
        throw ReasoningError(u"model list is not JSON"_s);
    // JSON of another kind, or an object without "models", gives an empty list and counts as a
    // successful listing; broken JSON or "models" of a wrong type throws.
    if (!json.is_object())
        return {};
    const auto models = json.find("models");
    if (models == json.end() || models->is_null())
        return {};
    if (!models->is_array())
        throw ReasoningError(u"\"models\" is not a list"_s);

    QList<AiModelOption> options;
    for (const Json &entry : *models) {
        if (!entry.is_object())
            continue;
        const QString name = JsonText::optionalText(entry, "name").value_or(JsonText::text(entry, "model")).trimmed();
        if (name.isEmpty() || isEmbeddingOnly(entry, name))
            continue;
        const std::optional<qint64> size = entrySize(entry);
        options.append({name, name, size ? formatModelSize(*size) : std::nullopt});
    }
    return options;
}

// Uses binary units under the labels GB and MB: 1610612736 bytes give "1.5 GB" and 524288000 give
// "500 MB". Zero and negative sizes give none.
std::optional<QString> LanguageModelClient::formatModelSize(qint64 bytes)
{
    if (bytes >= gibibyte)
        return QString(QString::number(double(bytes) / double(gibibyte), 'f', 1) + u" GB"_s);
    if (bytes > 0)
        return QString(QString::number(std::llround(double(bytes) / mebibyte)) + u" MB"_s);
    return std::nullopt;
}

// Compares exactly, after trimming the configured name. With "a" and "b" listed, " b " gives "b",
// while "c" or an empty name gives "a". With nothing listed, an empty name gives the built-in
// default.
QString LanguageModelClient::resolveOllamaModel(const QString &configuredModel) const
{
    const QString name = configuredModel.trimmed();
    if (m_models.isEmpty())
        return name.isEmpty() ? AppConstants::defaultLanguageModel() : name;
    const bool listed = std::any_of(m_models.cbegin(), m_models.cend(), [&](const auto &model) { return model.id == name; });
    return listed ? name : m_models.first().id;
}

// Reports a needed change rather than a name to send: with "a" and "b" listed, "b" gives none,
// while "c" or an empty name gives "a".
std::optional<QString> LanguageModelClient::replacementModel(const QString &configuredModel, const QList<AiModelOption> &models)
{
    if (models.isEmpty())
        return std::nullopt;
    const QString name = configuredModel.trimmed();
    const bool listed = std::any_of(models.cbegin(), models.cend(), [&](const auto &model) { return model.id == name; });
    if (!name.isEmpty() && listed)
        return std::nullopt;
    return models.first().id;
}

QCoro::Task<QString> LanguageModelClient::callOllamaChat(OllamaChatCall call)
{
    const QString base = normalizedBase(call.baseUrl);
    const std::chrono::milliseconds deadline = call.timeout.value_or(m_dependencies.timeouts.dictation);
    const HttpResult result = co_await exchange(jsonPost(endpoint(base, u"/api/chat"_s)),
        JsonText::compact(requestBody(call)), deadline);
    // Any 2xx status is accepted here, unlike in showOllamaModel(), and the body of a failure is
    // searched for the server's own explanation.
    if (!isSuccess(result.status))
        throw ReasoningError(statusFailure(result.status, result.body));

    const Json reply = decodeReply(result.body);
    // A reply cut at the token limit is never used, even when it carries text.
    if (reply.is_object() && reply.value("done_reason", Json()) == "length") {
        throw ReasoningError(u"Ollama hat die Antwort am Tokenlimit abgeschnitten. Bitte Kontextgröße und "
                             u"Ausgabelimit prüfen oder die Anfrage aufteilen."_s);
    }
    const std::optional<QString> content = reply.is_object() ? replyContent(reply) : std::nullopt;
    if (!content)
        throw ReasoningError(u"Leere Antwort von Ollama"_s);
    co_return sanitizeReasoningOutput(*content);
}

// Asks the server named in the settings and sends the model name unresolved.
QCoro::Task<Json> LanguageModelClient::showOllamaModel(QString model)
{
    const QString base = normalizedBase(m_dependencies.settings().ollamaBaseUrl);
    Json request = Json::object();
    request["model"] = utf8(model);
    const HttpResult result = co_await exchange(jsonPost(endpoint(base, u"/api/show"_s)), JsonText::compact(request),
        m_dependencies.timeouts.modelCheck);
    if (result.status != 200)
        throw ReasoningError(u"Ollama-Modellprüfung fehlgeschlagen ("_s + QString::number(result.status) + u")"_s);
    co_return JsonText::parse(result.body);
}

// Complete thinking blocks go first, then one still open at the very start. In the other order the
// second pattern would swallow the answer as well: a finished block followed by "Hi" would come
// out empty instead of as "Hi".
QString LanguageModelClient::sanitizeReasoningOutput(const QString &text)
{
    // The lazy match stops at the nearest closing tag, so text between two blocks survives.
    static const QRegularExpression block(u"<think(?:ing)?>[\\s\\S]*?</think(?:ing)?>"_s, QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression unfinished(u"^<think(?:ing)?>[\\s\\S]*$"_s, QRegularExpression::CaseInsensitiveOption);
    QString result = text;
    result.remove(block);
    result.remove(unfinished);
    return result.trimmed();
}

Json LanguageModelClient::decodeReply(const QByteArray &text)
{
    // The decoder's own exception type is translated, so callers of the chat have just
    // ReasoningError to handle for a malformed reply.
    try {
        return JsonText::parseOrThrow(text);
    } catch (const JsonText::ParseError &error) {
        throw ReasoningError(QString::fromUtf8(error.what()));
    }
}
