/*
 * Pins down how hotkey texts are shown, normalised, compared and validated, with tables of inputs
 * and expected results. The same text is treated differently by purpose: a label keeps empty parts
 * and translates key names, the normal form drops empty parts and unifies spellings, and
 * comparison goes by the key that Linux grabs. The menu key, written GLOBE or Fn, stands alone and
 * has rules of its own. Without a language the labels are German.
 */
#include "core/dictation/hotkey_utils.h"

#include <QList>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct TextCase {
    QString input;
    QString expected;
};

TEST(HotkeyUtilsTest, LabelsUseTheLinuxKeyNames)
{
    // Single letters are raised to upper case, while longer names such as "f5" and "pagedown" stay
    // as typed. "ß" stays too: its upper case in Unicode is the two letters "SS", which no key
    // carries. A blank text gives a dash.
    const QList<TextCase> cases {
        {u"CommandOrControl+Alt+Right"_s, u"Strg + Alt + →"_s},
        {u"Command+V"_s, u"Strg + V"_s},
        {u"cmdorctrl+option+arrowleft"_s, u"Strg + Alt + ←"_s},
        {u"Control+Shift+Up"_s, u"Strg + Shift + ↑"_s},
        {u"Super+D"_s, u"Super + D"_s},
        {u"Meta+arrowdown"_s, u"Super + ↓"_s},
        {u"Control+Space"_s, u"Strg + Space"_s},
        {u"   "_s, u"—"_s},
        {u""_s, u"—"_s},
        {u"fn"_s, u"☰ Menütaste (statt Fn)"_s},
        {u" Globe "_s, u"☰ Menütaste (statt Fn)"_s},
        {u"f5"_s, u"f5"_s},
        {u"Control+k"_s, u"Strg + K"_s},
        {u"Control+`"_s, u"Strg + ` (Backtick)"_s},
        // Empty parts stay in the label as empty labels.
        {u"Control++K"_s, u"Strg +  + K"_s},
        {u" control + pagedown "_s, u"Strg + pagedown"_s},
        // The keys a German keyboard types unshifted, labelled as its keys are.
        {u"Control+Plus"_s, u"Strg + +"_s},
        {u"Control+#"_s, u"Strg + #"_s},
        {u"Alt+ä"_s, u"Alt + Ä"_s},
        {u"Control+ß"_s, u"Strg + ß"_s},
        {u"Shift+<"_s, u"Shift + <"_s},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(HotkeyUtils::formatHotkeyLabel(c.input), c.expected) << c.input.toStdString();
}

TEST(HotkeyUtilsTest, TheMenuKeyLabelFollowsTheLanguage)
{
    // The second argument picks the language; it changes the menu key's label and the Control key,
    // "Ctrl" or "Strg", while Alt reads the same in both.
    EXPECT_EQ(HotkeyUtils::formatHotkeyLabel(u"GLOBE"_s, u"en"_s), u"☰ Menu key (instead of Fn)"_s);
    EXPECT_EQ(HotkeyUtils::formatHotkeyLabel(u"GLOBE"_s, u"de"_s), u"☰ Menütaste (statt Fn)"_s);
    EXPECT_EQ(HotkeyUtils::formatHotkeyLabel(u"Command+V"_s, u"en"_s), u"Ctrl + V"_s);
    EXPECT_EQ(HotkeyUtils::formatHotkeyLabel(u"Control+Alt+N"_s, u"en"_s), u"Ctrl + Alt + N"_s);
    EXPECT_EQ(HotkeyUtils::formatHotkeyLabel(u"Command+V"_s, u"de"_s), u"Strg + V"_s);
    EXPECT_EQ(HotkeyUtils::formatHotkeyLabel(u"CommandOrControl+Alt+N"_s, u"de"_s), u"Strg + Alt + N"_s);
}

TEST(HotkeyUtilsTest, NormalisationGivesTheCanonicalText)
{
    // "Control++ +K" splits into "Control", an empty part, a blank part and "K"; the two in the
    // middle are dropped, unlike in the label. "Command" and "Control" remain distinct here,
    // although the comparison treats them as one key.
    const QList<TextCase> cases {
        {u" cmd + shift + k "_s, u"Command+Shift+K"_s},
        {u"CommandOrControl+Alt+ArrowRight"_s, u"Command+Alt+Right"_s},
        {u"ctrl+option+arrowup"_s, u"Control+Alt+Up"_s},
        {u"meta+d"_s, u"Super+D"_s},
        {u"SUPER+arrowdown"_s, u"Super+Down"_s},
        {u"f5"_s, u"f5"_s},
        {u"k"_s, u"K"_s},
        {u"control+ß"_s, u"Control+ß"_s},
        {u"alt+ä"_s, u"Alt+Ä"_s},
        // The plain names stay as typed: canonical only up to case.
        {u"control+right"_s, u"Control+right"_s},
        {u"Control++ +K"_s, u"Control+K"_s},
        {u"  "_s, u""_s},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(HotkeyUtils::normalizeHotkey(c.input), c.expected) << c.input.toStdString();
}

TEST(HotkeyUtilsTest, EqualityComparesTheKeysLinuxGrabs)
{
    struct Case {
        QString first;
        QString second;
        bool equal;
    };
    // In the last two rows nothing is left after splitting. Two hotkeys without keys count as
    // different, so unset hotkeys do not match each other.
    const QList<Case> cases {
        {u"CommandOrControl+Alt+Right"_s, u"cmd+option+arrowright"_s, true},
        {u"Control+Alt+N"_s, u" control + ALT + n "_s, true},
        // "Command" grabs the Control key on Linux.
        {u"Command+V"_s, u"Control+V"_s, true},
        // "Super" and "Meta" are the Super key, never Control.
        {u"Super+D"_s, u"Meta+D"_s, true},
        {u"Super+D"_s, u"Control+D"_s, false},
        {u"Meta+D"_s, u"Command+D"_s, false},
        {u"Control+Alt+N"_s, u"Control+Alt+M"_s, false},
        {u"Control+Alt+N"_s, u"Control+N"_s, false},
        {u"GLOBE"_s, u" globe "_s, true},
        {u""_s, u""_s, false},
        {u" "_s, u"+"_s, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HotkeyUtils::areHotkeysEqual(c.first, c.second), c.equal)
            << c.first.toStdString() << " vs " << c.second.toStdString();
        // Asked in both directions, since an alias resolved on one side only could still pass in
        // one order.
        EXPECT_EQ(HotkeyUtils::areHotkeysEqual(c.second, c.first), c.equal)
            << c.second.toStdString() << " vs " << c.first.toStdString();
    }
}

TEST(HotkeyUtilsTest, ValidationExplainsWhatIsMissing)
{
    const QString enterText = u"Bitte eine Tastenkombination eingeben."_s;
    const QString globeText = u"Diese Aktion erfordert eine Tastenkombination mit Zusatztaste."_s;
    const QString modifierText = u"Bitte mindestens eine Zusatztaste (Strg/Alt/Shift/Super) verwenden."_s;
    struct Case {
        QString hotkey;
        bool requireModifier;
        std::optional<QString> expected;
    };
    // The rows fix the order of the checks. A blank text asks for input even when a modifier is
    // required, and " fn " gets the text of its own instead of the general modifier text.
    // "Control++ " has one part left once the empty ones are dropped, so it fails like the single
    // key "K". No value means the hotkey is accepted.
    const QList<Case> cases {
        {u""_s, false, enterText},
        {u"  "_s, true, enterText},
        {u"K"_s, true, modifierText},
        {u"K"_s, false, std::nullopt},
        {u"Control++ "_s, true, modifierText},
        {u"GLOBE"_s, false, std::nullopt},
        {u" fn "_s, true, globeText},
        {u"Control+Alt+N"_s, true, std::nullopt},
        // Any two parts pass; the host refuses what it cannot grab.
        {u"A+B"_s, true, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HotkeyUtils::validateHotkey(c.hotkey, c.requireModifier), c.expected)
            << c.hotkey.toStdString() << " requireModifier " << c.requireModifier;
    }
}

TEST(HotkeyUtilsTest, GlobeLikeTextsAndDefaults)
{
    // Case and surrounding white space, a line break included, do not matter, but the whole text
    // must be the one name: a combination with GLOBE does not count.
    for (const QString &text : {u"GLOBE"_s, u"globe"_s, u" Fn\n"_s, u"FN"_s})
        EXPECT_TRUE(HotkeyUtils::isGlobeLikeHotkey(text)) << text.toStdString();
    for (const QString &text : {u"Control+GLOBE"_s, u"F"_s, u"GLOBE+FN"_s, u""_s})
        EXPECT_FALSE(HotkeyUtils::isGlobeLikeHotkey(text)) << text.toStdString();
    EXPECT_EQ(HotkeyUtils::getDefaultHotkey(), u"GLOBE"_s);
    // Written with Command, which by the comparison above is the Control key on Linux.
    EXPECT_EQ(HotkeyUtils::getDefaultPopupTransferHotkey(), u"Command+V"_s);
}

} // namespace
