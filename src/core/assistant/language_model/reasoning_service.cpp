/*
 * Offers the language-model work through one object that owns a single HTTP client and shares it
 * with the dictation clean-up and the agent. The request methods forward to one of these three, so
 * the model list and the connection state live in the client alone. All three get the settings as
 * a function and not as a stored value, and the client's change signal is passed on as this
 * object's own.
 */
#include "core/assistant/language_model/reasoning_service.h"

#include "core/assistant/agent/agent_reply_format.h"
#include "core/assistant/agent/offered_pdf_forms.h"

using JsonText::Json;

namespace {

// Works on a copy, so the stored dependencies keep their original settings function. Writing the
// wrapper back there would make settings() call itself without end.
LanguageModelClient::Dependencies withSettings(LanguageModelClient::Dependencies dependencies,
                                               std::function<ReasoningSettings()> settings)
{
    dependencies.settings = std::move(settings);
    return dependencies;
}

} // namespace

// The later members read m_dependencies because the parameter has been moved from by then. The
// clean-up and the agent use m_client itself, so it must stay declared before them: it is then
// built first and destroyed last.
ReasoningService::ReasoningService(const I18nService &texts, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_client(withSettings(m_dependencies.client, [this] { return settings(); }))
    , m_cleanUp(texts, m_client, [this] { return settings(); }, m_dependencies.client.timeouts.dictation)
    , m_agent(texts, m_client, [this] { return settings(); }, m_dependencies.client.timeouts.agent, m_dependencies.clock)
{
    connect(&m_client, &LanguageModelClient::changed, this, &ReasoningService::changed);
}

ReasoningService::~ReasoningService() = default;

// The default covers an unset function, so the parts can call the function they were given without
// testing it.
ReasoningSettings ReasoningService::settings() const
{
    return m_dependencies.client.settings ? m_dependencies.client.settings() : ReasoningSettings {};
}

// The work may outlast the caller's scope, so the argument comes by value and is moved on.
QCoro::Task<QList<AiModelOption>> ReasoningService::fetchOllamaModels(std::optional<QString> baseUrl)
{
    co_return co_await m_client.fetchOllamaModels(std::move(baseUrl));
}

QString ReasoningService::resolveOllamaModel(const QString &configuredModel) const
{
    return m_client.resolveOllamaModel(configuredModel);
}

// The model name in the call goes out as it is; resolveOllamaModel() is not applied on the way.
QCoro::Task<QString> ReasoningService::callOllamaChat(OllamaChatCall call)
{
    co_return co_await m_client.callOllamaChat(std::move(call));
}

QCoro::Task<Json> ReasoningService::showOllamaModel(QString model)
{
    co_return co_await m_client.showOllamaModel(std::move(model));
}

std::optional<QString> ReasoningService::replacementModel(const QString &configuredModel, const QList<AiModelOption> &models)
{
    return LanguageModelClient::replacementModel(configuredModel, models);
}

QList<AiModelOption> ReasoningService::parseModelList(const QByteArray &body)
{
    return LanguageModelClient::parseModelList(body);
}

std::optional<QString> ReasoningService::formatModelSize(qint64 bytes)
{
    return LanguageModelClient::formatModelSize(bytes);
}

QString ReasoningService::sanitizeReasoningOutput(const QString &text)
{
    return LanguageModelClient::sanitizeReasoningOutput(text);
}

Json ReasoningService::decodeReply(const QByteArray &text)
{
    return LanguageModelClient::decodeReply(text);
}

QCoro::Task<QString> ReasoningService::processText(QString text, std::optional<QString> agentName, ReasoningConfig config)
{
    co_return co_await m_cleanUp.processText(std::move(text), std::move(agentName), std::move(config));
}

QCoro::Task<ReasoningService::CleanUpResult> ReasoningService::cleanUpText(QString text, ReasoningConfig config)
{
    co_return co_await m_cleanUp.cleanUpText(std::move(text), std::move(config));
}

QCoro::Task<QString> ReasoningService::chat(QString text, QList<ReasoningMessage> history, QStringList images)
{
    co_return co_await m_agent.chat(std::move(text), std::move(history), std::move(images));
}

QCoro::Task<PdfFormSuggestions> ReasoningService::fillPdfForms(QString context, QList<ReasoningMessage> history,
    QList<const PdfFormDocument *> pdfs, QString instruction)
{
    // Lives in this coroutine's frame and so outlasts each suspension of the awaited agent call.
    // The list holds plain pointers, and no ownership is taken here.
    const OfferedPdfForms forms(pdfs);
    co_return co_await m_agent.fillPdfForms(std::move(context), std::move(history), forms, std::move(instruction));
}

QCoro::Task<PdfChatReply> ReasoningService::chatWithPdfForms(QString userContent, QString context,
    QList<ReasoningMessage> history, QList<const PdfFormDocument *> pdfs, EAkteToolSet *tools, QStringList images,
    IsCurrent isCurrent, ToolCallCallback onToolCall)
{
    // Built once for the turn, so the agent works on the same set of forms however many tool calls
    // the model makes.
    const OfferedPdfForms forms(pdfs);
    co_return co_await m_agent.chatWithPdfForms(std::move(userContent), std::move(context), std::move(history),
        forms, tools, std::move(images), std::move(isCurrent), std::move(onToolCall));
}

QCoro::Task<QString> ReasoningService::recognizeDocumentImage(QByteArray bytes, IsCurrent isCurrent)
{
    co_return co_await m_agent.recognizeDocumentImage(std::move(bytes), std::move(isCurrent));
}

// Needs neither a service object nor a server, since it is static and sends nothing.
QString ReasoningService::processLocallyOffline(const QString &text, const QStringList &dictionary)
{
    return DictationCleanUp::processLocallyOffline(text, dictionary);
}

QString ReasoningService::formatYyyyMmDd(const QDate &date)
{
    return AgentReplyFormat::formatDate(date);
}
