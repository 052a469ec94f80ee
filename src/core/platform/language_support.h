#pragma once

#include <QList>
#include <QString>

#include <optional>

// One entry of a language choice: the stored code, its label with a flag emoji, and the line that
// asks the language model to reply in that language (none for automatic detection).
struct LanguageOption final {
    QString code;
    QString label;
    QString flag;
    std::optional<QString> instruction;
};

// The language choices offered in the settings and the rules that turn a stored language code
// into what the interface, the speech recogniser and the language model need.
class LanguageSupport final {
public:
    // The values of the dictation language preference, in display order.
    static const QList<LanguageOption> &dictationLanguageOptions();
    // The values of the interface language preference, in display order.
    static const QList<LanguageOption> &uiLanguageOptions();

    // "en" for any code starting with "en" (ignoring case and surrounding blanks), else "de".
    static QString normalizeUiLanguage(const QString &code);
    // The language handed to the speech recogniser: "auto", "de" or "en".
    static QString getBaseLanguageCode(const QString &code);
    // The reply-language line for prompts; none for a blank code, "auto" or an unknown code.
    static std::optional<QString> getLanguageInstruction(const QString &code);
};
