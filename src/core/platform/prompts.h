#pragma once

#include <QString>
#include <QStringList>

class I18nService;

// Which system prompt a language-model request uses.
enum class PromptKind { cleanup, dictationAgent, chat };

// The system prompts: the keys their texts are looked up by, the built-in default of each, and
// how a complete prompt is put together from a text, the assistant's name, a reply-language
// instruction and the custom dictionary. The texts come from the prompt tables of `texts`.
class PromptConfig final {
public:
    static const QString cleanupPromptKey;
    static const QString fullPromptKey;
    static const QString chatPromptKey;
    static const QString dictionarySuffixKey;
    static const QString pdfChatToolPromptKey;
    static const QString eakteToolPromptKey;
    static const QString pdfFormPromptKey;

    // The complete system prompt: the kind's text with "{{agentName}}" replaced by the trimmed
    // name ("Halvix" when blank), the reply instruction of the dictation language `language`
    // (none for an empty, "auto" or unknown code) and the dictionary words.
    static QString resolvePrompt(const I18nService &texts, PromptKind kind, const QString &agentName,
        const QStringList &dictionary, const QString &uiLanguage, const QString &language = {});
    static QString getDefaultPromptText(const I18nService &texts, PromptKind kind, const QString &uiLanguage);
    static QString appendDictionarySuffix(const I18nService &texts, const QString &text, const QStringList &dictionary,
        const QString &uiLanguage);

    // The text of a prompt key in a UI language: the prompt table's text, or the built-in
    // default when the table has none or only a blank one.
    static QString promptText(const I18nService &texts, const QString &key, const QString &uiLanguage);
    // The built-in default of a prompt key; empty for an unknown key.
    static QString defaultText(const QString &key);
    // Every prompt key, in the order the prompt tables list them.
    static QStringList keys();
};
