/*
 * Pins down how a language code is turned into an interface language, a base language and a reply
 * instruction, and which options are offered for choice. One table sends each code through the
 * three functions side by side; a second test compares the option lists as joined strings, so
 * order, flag and label are checked at once.
 */
#include "core/platform/language_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(LanguageSupport, CodesTurnIntoInterfaceRecogniserAndReplyLanguages)
{
    struct Case {
        QString code;
        QString uiLanguage;
        QString baseLanguage;
        std::optional<QString> instruction;
    };
    // Case and outer spaces do not matter. " en-GB " shows the difference between the functions:
    // it is cut to "en" as a language, but gets no instruction. "fr" falls back to "de" in both
    // language columns, again without an instruction.
    const QList<Case> cases {
        {QString(), u"de"_s, u"auto"_s, std::nullopt},
        {u"  "_s, u"de"_s, u"auto"_s, std::nullopt},
        {u"auto"_s, u"de"_s, u"auto"_s, std::nullopt},
        {u" AUTO "_s, u"de"_s, u"auto"_s, std::nullopt},
        {u"de"_s, u"de"_s, u"de"_s, u"Respond in German (Deutsch)."_s},
        {u"DE"_s, u"de"_s, u"de"_s, u"Respond in German (Deutsch)."_s},
        {u"en"_s, u"en"_s, u"en"_s, u"Respond in English."_s},
        {u"EN"_s, u"en"_s, u"en"_s, u"Respond in English."_s},
        {u" en-GB "_s, u"en"_s, u"en"_s, std::nullopt},
        {u"fr"_s, u"de"_s, u"de"_s, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LanguageSupport::normalizeUiLanguage(c.code), c.uiLanguage) << c.code.toStdString();
        EXPECT_EQ(LanguageSupport::getBaseLanguageCode(c.code), c.baseLanguage) << c.code.toStdString();
        EXPECT_EQ(LanguageSupport::getLanguageInstruction(c.code), c.instruction) << c.code.toStdString();
    }
}

TEST(LanguageSupport, OptionsAreOfferedInTheirOrder)
{
    QStringList dictation;
    for (const LanguageOption &option : LanguageSupport::dictationLanguageOptions())
        dictation << option.code + u' ' + option.flag + u' ' + option.label;
    EXPECT_EQ(dictation, (QStringList {u"auto 🌐 Auto-detect (DE / EN)"_s, u"de 🇩🇪 Deutsch (German)"_s,
                                       u"en 🇺🇸 English"_s}));
    QStringList ui;
    for (const LanguageOption &option : LanguageSupport::uiLanguageOptions()) {
        ui << option.code + u' ' + option.flag + u' ' + option.label;
        // Interface options are for display and must not carry a reply instruction.
        EXPECT_FALSE(option.instruction.has_value());
    }
    EXPECT_EQ(ui, (QStringList {u"de 🇩🇪 Deutsch"_s, u"en 🇺🇸 English"_s}));
}

} // namespace
