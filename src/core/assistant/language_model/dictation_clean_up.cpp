/*
 * Sends dictated text to the model and decides what happens when that fails. The public entry
 * points both lead to processDictation, which determines whether the text is an instruction; that
 * choice governs the default prompt, the text sent and the handling of errors. A failed
 * instruction passes its exception on, while a failed clean-up goes through a fixed sequence of
 * text rules and is marked as offline.
 */
#include "core/assistant/language_model/dictation_clean_up.h"

#include "core/dictation/agent_detection.h"
#include "core/platform/prompts.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Replaces every match by `replacement` taken literally (no back-references).
QString replaceLiterally(const QString &text, const QRegularExpression &pattern, const QString &replacement)
{
    // The text is rebuilt from the gaps between matches, with `last` at the end of the previous
    // match. QString::replace with a pattern would read "\1" in the replacement as a
    // back-reference.
    QString result;
    qsizetype last = 0;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += replacement;
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

} // namespace

DictationCleanUp::DictationCleanUp(const I18nService &texts, LanguageModelChat &model,
    std::function<ReasoningSettings()> settings, std::chrono::milliseconds timeout)
    : m_texts(texts)
    , m_model(model)
    , m_settings(std::move(settings))
    , m_timeout(timeout)
{
}

// Drops the offline flag, so callers who need to know which way the text was made use cleanUpText.
QCoro::Task<QString> DictationCleanUp::processText(QString text, std::optional<QString> agentName, ReasoningConfig config)
{
    const CleanUpResult result = co_await processDictation(std::move(text), std::move(agentName), std::move(config));
    co_return result.text;
}

QCoro::Task<DictationCleanUp::CleanUpResult> DictationCleanUp::cleanUpText(QString text, ReasoningConfig config)
{
    // Without a name the text is never taken for an instruction, even if it addresses the
    // assistant.
    co_return co_await processDictation(std::move(text), std::nullopt, std::move(config));
}

QCoro::Task<DictationCleanUp::CleanUpResult> DictationCleanUp::processDictation(QString text,
    std::optional<QString> agentName, ReasoningConfig config)
{
    const ReasoningSettings current = m_settings();
    const QString model = m_model.resolveOllamaModel(current.dictationAgentModel);
    const bool instruction = agentName && AgentDetection::detectAgentName(text, *agentName);
    // A prompt in the config wins over the prompt tables. Whether the text is an instruction still
    // decides what is sent and how a failure is treated.
    const QString systemPrompt = config.systemPrompt ? *config.systemPrompt
                                                     : PromptConfig::resolvePrompt(m_texts,
                                                           instruction ? PromptKind::dictationAgent : PromptKind::cleanup,
                                                           agentName.value_or(current.agentName), current.customDictionary,
                                                           current.uiLanguage, current.preferredLanguage);
    const QString userContent = instruction ? AgentDetection::stripAgentInvocation(text, *agentName) : text.trimmed();

    OllamaChatCall call;
    call.baseUrl = current.ollamaBaseUrl;
    call.config = config;
    call.model = model;
    call.systemPrompt = systemPrompt;
    call.userContent = userContent;
    call.timeout = m_timeout;
    try {
        QString answer = co_await m_model.callOllamaChat(std::move(call));
        co_return CleanUpResult {std::move(answer), false};
    } catch (const std::exception &error) {
        // An instruction that failed has no answer; cleaning up its words would pass them off
        // as one. Only a clean-up falls back to the offline rules.
        if (instruction)
            throw;
        qCDebug(lcAssistant).noquote() << "Ollama clean-up failed, using the offline clean-up:" << error.what();
    }
    // The settings are read afresh, since they may have changed while the request was running.
    co_return CleanUpResult {processLocallyOffline(userContent, m_settings().customDictionary), true};
}

// The order matters: fillers leave gaps that the spacing step closes, and capital and full stop
// come last, on the final wording.
QString DictationCleanUp::processLocallyOffline(const QString &text, const QStringList &dictionary)
{
    constexpr auto unicodeCaseless = QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::CaseInsensitiveOption;
    // The look-arounds keep "hm" inside "ihm" and "uh" inside "Uhr" untouched. Spaces and commas
    // after a filler go with it, so "Ja, ähm, gut" becomes "Ja, gut".
    static const QRegularExpression fillers(
        u"(?<![\\p{L}\\p{N}])(?:ähm|äh|hm|uhm|uh)(?![\\p{L}\\p{N}])[\\s,]*"_s, unicodeCaseless);
    static const QRegularExpression spaces(u"\\s+"_s, QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression closingMark(u"[.!?…:]$"_s);

    QString result = text.trimmed();
    if (result.isEmpty())
        return {};
    result.remove(fillers);
    result.replace(spaces, u" "_s);
    // Trimmed a second time because a filler at the end leaves a space behind: "gut äh" becomes
    // "gut ".
    result = result.trimmed();
    // Dictionary words are re-cased only as whole words; letters with umlauts or accents count
    // as word characters, so "ber" never matches inside "über".
    for (const QString &entry : dictionary) {
        const QString word = entry.trimmed();
        if (word.isEmpty())
            continue;
        // The entry is escaped, so "C++" is matched as text and not as a pattern. With the entry
        // "CT", "ct" becomes "CT" while "Oct" stays.
        const QRegularExpression wholeWord(
            u"(?<![\\p{L}\\p{N}\\p{M}_])"_s + QRegularExpression::escape(word) + u"(?![\\p{L}\\p{N}\\p{M}_])"_s,
            unicodeCaseless);
        result = replaceLiterally(result, wholeWord, word);
    }
    // Text made only of fillers, such as "Ähm", ends here as empty instead of becoming a lone full
    // stop.
    if (result.isEmpty())
        return result;
    // A first character stored as a surrogate pair is taken as two units, since half a pair cannot
    // be upper-cased.
    const qsizetype firstLength = result.at(0).isHighSurrogate() && result.size() > 1 ? 2 : 1;
    result = result.left(firstLength).toUpper() + result.mid(firstLength);
    // Text that already ends in one of these marks is left as it is; "äh, der Patient hustet"
    // comes out as "Der Patient hustet."
    if (!closingMark.match(result).hasMatch())
        result += u'.';
    return result;
}
