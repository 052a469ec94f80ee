/*
 * Supplies the language choices and reduces language codes to the ones the program works with. The
 * lists are built on first use and shared by reference. Two functions go by the prefix "en" and
 * treat other languages as German, while the reply instruction needs a full match with a dictation
 * entry.
 */
#include "core/platform/language_support.h"

using namespace Qt::StringLiterals;

const QList<LanguageOption> &LanguageSupport::dictationLanguageOptions()
{
    static const QList<LanguageOption> options {
        {u"auto"_s, u"Auto-detect (DE / EN)"_s, u"🌐"_s, std::nullopt},
        {u"de"_s, u"Deutsch (German)"_s, u"🇩🇪"_s, u"Respond in German (Deutsch)."_s},
        {u"en"_s, u"English"_s, u"🇺🇸"_s, u"Respond in English."_s},
    };
    return options;
}

const QList<LanguageOption> &LanguageSupport::uiLanguageOptions()
{
    static const QList<LanguageOption> options {
        {u"de"_s, u"Deutsch"_s, u"🇩🇪"_s, std::nullopt},
        {u"en"_s, u"English"_s, u"🇺🇸"_s, std::nullopt},
    };
    return options;
}

QString LanguageSupport::normalizeUiLanguage(const QString &code)
{
    return code.trimmed().toLower().startsWith(u"en"_s) ? u"en"_s : u"de"_s;
}

QString LanguageSupport::getBaseLanguageCode(const QString &code)
{
    const QString normalized = code.trimmed().toLower();
    // Tested before the prefix, since "auto" would otherwise end as "de": " AUTO " gives "auto",
    // "en-GB" gives "en".
    if (normalized.isEmpty() || normalized == u"auto"_s)
        return u"auto"_s;
    return normalized.startsWith(u"en"_s) ? u"en"_s : u"de"_s;
}

std::optional<QString> LanguageSupport::getLanguageInstruction(const QString &code)
{
    if (code.isEmpty() || code == u"auto"_s)
        return std::nullopt;
    for (const LanguageOption &option : dictationLanguageOptions()) {
        // "DE" finds the German line, but "de-AT" matches no entry.
        if (option.code.compare(code, Qt::CaseInsensitive) == 0)
            return option.instruction;
    }
    return std::nullopt;
}
