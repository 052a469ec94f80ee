/*
 * Turns shortcut text such as "Ctrl+Shift+K" into an X11 keysym and a modifier mask. The parser
 * splits the text at plus signs, looks each part up among the modifiers first, and resolves the
 * remaining key name through a table built once on first use.
 */
#include "key_combination.h"

#include <QHash>
#include <QStringList>

#include <xcb/xproto.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;

namespace {

// The command names share the Control bit with "ctrl", so "Cmd+K" and "Ctrl+K" give the same
// combination. Keys are lower case, as the parser looks them up.
const QHash<QString, quint16> &modifierBits()
{
    static const QHash<QString, quint16> bits {
        {u"command"_s, XCB_MOD_MASK_CONTROL},
        {u"cmd"_s, XCB_MOD_MASK_CONTROL},
        {u"commandorcontrol"_s, XCB_MOD_MASK_CONTROL},
        {u"cmdorctrl"_s, XCB_MOD_MASK_CONTROL},
        {u"control"_s, XCB_MOD_MASK_CONTROL},
        {u"ctrl"_s, XCB_MOD_MASK_CONTROL},
        {u"meta"_s, XCB_MOD_MASK_4},
        {u"super"_s, XCB_MOD_MASK_4},
        {u"alt"_s, XCB_MOD_MASK_1},
        {u"option"_s, XCB_MOD_MASK_1},
        {u"opt"_s, XCB_MOD_MASK_1},
        {u"shift"_s, XCB_MOD_MASK_SHIFT},
    };
    return bits;
}

QHash<QString, quint32> buildKeySymTable()
{
    QHash<QString, quint32> table;
    // Letters, digits and function keys have consecutive keysyms, so an offset is enough: "c" is
    // XK_a + 2 and "f5" is XK_F1 + 4.
    for (char letter = 'a'; letter <= 'z'; ++letter)
        table.insert(QString(QLatin1Char(letter)), quint32(XK_a + (letter - 'a')));
    for (char digit = '0'; digit <= '9'; ++digit)
        table.insert(QString(QLatin1Char(digit)), quint32(XK_0 + (digit - '0')));
    for (int n = 1; n <= 20; ++n)
        table.insert(u"f"_s + QString::number(n), quint32(XK_F1 + n - 1));
    // Note that "delete" means the backspace key, while "forwarddelete" means XK_Delete.
    const QList<std::pair<QString, quint32>> named {
        {u"-"_s, XK_minus}, {u"="_s, XK_equal}, {u"["_s, XK_bracketleft}, {u"]"_s, XK_bracketright},
        {u";"_s, XK_semicolon}, {u"'"_s, XK_apostrophe}, {u","_s, XK_comma}, {u"."_s, XK_period},
        {u"/"_s, XK_slash}, {u"\\"_s, XK_backslash}, {u"`"_s, XK_grave},
        {u"return"_s, XK_Return}, {u"enter"_s, XK_Return}, {u"tab"_s, XK_Tab}, {u"space"_s, XK_space},
        {u"backquote"_s, XK_grave}, {u"delete"_s, XK_BackSpace}, {u"backspace"_s, XK_BackSpace},
        {u"forwarddelete"_s, XK_Delete}, {u"escape"_s, XK_Escape}, {u"esc"_s, XK_Escape},
        {u"home"_s, XK_Home}, {u"end"_s, XK_End}, {u"pageup"_s, XK_Prior}, {u"pagedown"_s, XK_Next},
        {u"left"_s, XK_Left}, {u"arrowleft"_s, XK_Left}, {u"right"_s, XK_Right}, {u"arrowright"_s, XK_Right},
        {u"down"_s, XK_Down}, {u"arrowdown"_s, XK_Down}, {u"up"_s, XK_Up}, {u"arrowup"_s, XK_Up},
    };
    for (const auto &[name, keysym] : named)
        table.insert(name, keysym);
    return table;
}

} // namespace

// The match is exact, so callers must pass the name trimmed and in lower case.
std::optional<quint32> keySymForName(const QString &name)
{
    static const QHash<QString, quint32> table = buildKeySymTable();
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

// "Cmd+Shift+K" gives Control | Shift and XK_k. With several keys the last one wins, so "a+b"
// yields b. An unknown modifier counts as a key name. Text with modifiers only, or whose key name
// is unknown, gives nullopt.
std::optional<KeyCombination> parseKeyCombination(const QString &text)
{
    quint16 modifiers = 0;
    std::optional<QString> keyName;
    for (const QString &rawPart : text.split(u'+', Qt::SkipEmptyParts)) {
        const QString part = rawPart.trimmed().toLower();
        if (part.isEmpty())
            continue;
        const auto modifier = modifierBits().constFind(part);
        if (modifier != modifierBits().constEnd())
            modifiers |= *modifier;
        else
            keyName = part;
    }
    if (!keyName)
        return std::nullopt;
    const std::optional<quint32> keysym = keySymForName(*keyName);
    if (!keysym)
        return std::nullopt;
    return KeyCombination {*keysym, modifiers};
}

// Compares the whole text, so "Fn" matches but "Fn+A" does not.
bool isGlobeLikeKey(const QString &text)
{
    const QString key = text.trimmed().toUpper();
    return key == u"GLOBE"_s || key == u"FN"_s;
}

KeyCombination menuKeyCombination()
{
    return KeyCombination {XK_Menu, 0};
}
