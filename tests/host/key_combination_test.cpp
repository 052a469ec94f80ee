/*
 * Checks the translation between the text of a key combination and its key symbol with modifier
 * bits, in both directions. Tables of cases cover whole combinations, single key names and the
 * names for the Menu key, which are recognised apart from the parser. Texts made from a
 * combination are parsed again, so the two directions cannot drift apart unnoticed.
 */
#include "host/keys/key_combination.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <xcb/xproto.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;

namespace {

// Modifiers are single bits joined with a bitwise or, so naming one twice changes nothing:
// "Cmd+Cmd+k" and "cmd+ctrl+K" both give K with Control.
constexpr quint16 control = XCB_MOD_MASK_CONTROL;
constexpr quint16 alt = XCB_MOD_MASK_1;
constexpr quint16 super = XCB_MOD_MASK_4;
constexpr quint16 shift = XCB_MOD_MASK_SHIFT;

TEST(KeyCombination, ParsesModifiersAndTheLastKeyName)
{
    struct Case {
        QString text;
        std::optional<KeyCombination> expected;
    };
    // Parts are split at the plus sign, trimmed and read without regard to case: "  cmd + Shift +k
    // \n" becomes Control, Shift and K. Empty parts are skipped, as in "Alt++Space", and of
    // several keys the last one counts, so "A+B" is B. A text without a known key gives nothing,
    // and neither do GLOBE and Fn.
    const QList<Case> cases {
        {u"CommandOrControl+Alt+Right"_s, KeyCombination {XK_Right, control | alt}},
        {u"Command+V"_s, KeyCombination {XK_v, control}},
        {u"Control+Alt+N"_s, KeyCombination {XK_n, control | alt}},
        {u"  cmd + Shift +k \n"_s, KeyCombination {XK_k, control | shift}},
        {u"cmd+ctrl+K"_s, KeyCombination {XK_k, control}},
        {u"Cmd+Cmd+k"_s, KeyCombination {XK_k, control}},
        {u"cmdorctrl+opt+space"_s, KeyCombination {XK_space, control | alt}},
        // Super and Meta name the Super modifier, never Control: a recorded Super+D is not Ctrl+D.
        {u"Super+D"_s, KeyCombination {XK_d, super}},
        {u"meta+option+f12"_s, KeyCombination {XK_F12, super | alt}},
        {u"A+B"_s, KeyCombination {XK_b, 0}},
        {u"f5"_s, KeyCombination {XK_F5, 0}},
        {u"F20"_s, KeyCombination {XK_F20, 0}},
        {u"Alt++Space"_s, KeyCombination {XK_space, alt}},
        {u"Shift+`"_s, KeyCombination {XK_grave, shift}},
        {u"Ctrl+\\"_s, KeyCombination {XK_backslash, control}},
        {u"Command+Shift"_s, std::nullopt},
        {u"Ctrl+Numpad1"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u" + + "_s, std::nullopt},
        {u"F21"_s, std::nullopt},
        {u"GLOBE"_s, std::nullopt},
        {u"Ctrl+Fn"_s, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseKeyCombination(c.text), c.expected) << c.text.toStdString();
}

TEST(KeyCombination, KnowsTheNamedKeysAndEveryLatin1Character)
{
    struct Case {
        QString name;
        std::optional<quint32> keysym;
    };
    // Both cases of a letter give the lower case symbol. Watch the delete names: "delete" is the
    // BackSpace key, and "forwarddelete" is the Delete key. A character outside Latin-1, such as
    // the euro sign, has no symbol here, and a blank must be written as "space".
    const QList<Case> cases {
        {u"a"_s, XK_a}, {u"A"_s, XK_a}, {u"z"_s, XK_z}, {u"0"_s, XK_0}, {u"9"_s, XK_9}, {u"-"_s, XK_minus},
        {u"="_s, XK_equal}, {u"["_s, XK_bracketleft}, {u"]"_s, XK_bracketright}, {u";"_s, XK_semicolon},
        {u"'"_s, XK_apostrophe}, {u","_s, XK_comma}, {u"."_s, XK_period}, {u"/"_s, XK_slash},
        // The keys of a German keyboard: each character's key symbol is its code.
        {u"#"_s, XK_numbersign}, {u"<"_s, XK_less}, {u"ä"_s, XK_adiaeresis}, {u"Ä"_s, XK_adiaeresis},
        {u"Ö"_s, XK_odiaeresis}, {u"ü"_s, XK_udiaeresis}, {u"ß"_s, XK_ssharp}, {u"§"_s, XK_section},
        {u"plus"_s, XK_plus}, {u"Plus"_s, XK_plus},
        {u"return"_s, XK_Return}, {u"enter"_s, XK_Return}, {u"tab"_s, XK_Tab}, {u"backquote"_s, XK_grave},
        {u"delete"_s, XK_BackSpace}, {u"backspace"_s, XK_BackSpace}, {u"forwarddelete"_s, XK_Delete},
        {u"escape"_s, XK_Escape}, {u"esc"_s, XK_Escape}, {u"home"_s, XK_Home}, {u"end"_s, XK_End},
        {u"pageup"_s, XK_Prior}, {u"pagedown"_s, XK_Next}, {u"arrowleft"_s, XK_Left}, {u"right"_s, XK_Right},
        {u"arrowdown"_s, XK_Down}, {u"up"_s, XK_Up}, {u"f1"_s, XK_F1}, {u"F13"_s, XK_F13}, {u"space"_s, XK_space},
        {u"numpad1"_s, std::nullopt}, {u"insert"_s, std::nullopt}, {u"fn"_s, std::nullopt},
        {u"menu"_s, std::nullopt}, {u"f21"_s, std::nullopt}, {u"€"_s, std::nullopt}, {u" "_s, std::nullopt},
        {u"ab"_s, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(keySymForName(c.name), c.keysym) << c.name.toStdString();
}

TEST(KeyCombination, KeyTextsNameTheKeySymbolsTheParserReadsBack)
{
    struct Case {
        KeyCombination combination;
        // Empty when the symbol has no name that the parser would understand, as with the keypad
        // and the Menu key.
        std::optional<QString> text;
    };
    // Modifiers are written in the fixed order Control, Alt, Shift, Super, whatever order they are
    // joined in here. The plus key is spelled out as "Plus", because a bare sign would be read as
    // a separator.
    const QList<Case> cases {
        {{XK_plus, control}, u"Control+Plus"_s},
        {{XK_numbersign, control}, u"Control+#"_s},
        {{XK_2, control | shift}, u"Control+Shift+2"_s},
        {{XK_adiaeresis, alt}, u"Alt+Ä"_s},
        {{XK_ssharp, control}, u"Control+ß"_s},
        {{XK_less, 0}, u"<"_s},
        {{XK_k, super | shift | alt | control}, u"Control+Alt+Shift+Super+K"_s},
        {{XK_space, control}, u"Control+Space"_s},
        {{XK_Prior, 0}, u"PageUp"_s},
        {{XK_Delete, alt}, u"Alt+ForwardDelete"_s},
        {{XK_F12, 0}, u"F12"_s},
        {{XK_KP_1, control}, std::nullopt},
        {{0xfe52 /* dead circumflex */, 0}, std::nullopt},
        {{0x20ac /* euro sign */, 0}, std::nullopt},
        {{XK_Menu, 0}, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(keyCombinationText(c.combination), c.text) << c.combination.keysym;
        // Closes the circle: a text shown for a combination must lead back to the same symbol and
        // the same modifiers.
        if (c.text)
            EXPECT_EQ(parseKeyCombination(*c.text), c.combination) << c.text->toStdString();
    }
}

TEST(KeyCombination, GlobeAndFnStandForTheMenuKey)
{
    // The whole text has to be the name, apart from case and surrounding white space, so "Fn+A"
    // and "globe key" do not count.
    const QList<std::pair<QString, bool>> cases {
        {u"GLOBE"_s, true}, {u" fn "_s, true}, {u"Globe\n"_s, true}, {u"Fn+A"_s, false},
        {u"F"_s, false}, {u""_s, false}, {u"globe key"_s, false},
    };
    for (const auto &[text, globe] : cases)
        EXPECT_EQ(isGlobeLikeKey(text), globe) << text.toStdString();
    EXPECT_EQ(menuKeyCombination(), (KeyCombination {XK_Menu, 0}));
}

} // namespace
