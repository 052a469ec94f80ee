/*
 * Translates between key texts and X11 key symbols with modifier bits, in both directions. Both
 * directions share one table of named keys, while printable Latin-1 characters bypass it because
 * their key symbol equals their code. parseKeyCombination() splits and lower-cases the text, then
 * hands the last part that is no modifier to keySymForName(); keyCombinationText() goes the other
 * way through keyNameForKeySym().
 */
#include "host/keys/key_combination.h"

#include <QHash>
#include <QStringList>

#include <xcb/xproto.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;

namespace {

// The names are lower case because parseKeyCombination() lower-cases each part before this
// case-sensitive lookup; an entry with a capital would not be found.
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

// The keys whose name is a word; the characters are named by themselves.
const QList<std::pair<QString, quint32>> &namedKeys()
{
    // Order matters: keyNameForKeySym() takes the first entry with a matching key symbol, so
    // XK_Return is written "Return" and XK_BackSpace "Backspace", though "Enter" and "Delete" read
    // as the same keys.
    static const QList<std::pair<QString, quint32>> named = [] {
        QList<std::pair<QString, quint32>> keys {
            {u"Space"_s, XK_space}, {u"Plus"_s, XK_plus}, {u"Return"_s, XK_Return}, {u"Tab"_s, XK_Tab},
            {u"Backspace"_s, XK_BackSpace}, {u"ForwardDelete"_s, XK_Delete}, {u"Escape"_s, XK_Escape},
            {u"Home"_s, XK_Home}, {u"End"_s, XK_End}, {u"PageUp"_s, XK_Prior}, {u"PageDown"_s, XK_Next},
            {u"Left"_s, XK_Left}, {u"Right"_s, XK_Right}, {u"Down"_s, XK_Down}, {u"Up"_s, XK_Up},
            // Other names for keys above, read but never written.
            {u"Enter"_s, XK_Return}, {u"Backquote"_s, XK_grave}, {u"Delete"_s, XK_BackSpace}, {u"Esc"_s, XK_Escape},
            {u"ArrowLeft"_s, XK_Left}, {u"ArrowRight"_s, XK_Right}, {u"ArrowDown"_s, XK_Down}, {u"ArrowUp"_s, XK_Up},
        };
        // The symbols XK_F1 to XK_F20 are consecutive: n = 5 gives XK_F1 + 4, which is XK_F5.
        for (int n = 1; n <= 20; ++n)
            keys.append({u"F"_s + QString::number(n), quint32(XK_F1 + n - 1)});
        return keys;
    }();
    return named;
}

// A printable Latin-1 character other than the blank: its key symbol is its code.
bool isLatin1Character(quint32 code)
{
    return (code > XK_space && code <= XK_asciitilde) || (code >= XK_exclamdown && code <= XK_ydiaeresis);
}

} // namespace

std::optional<quint32> keySymForName(const QString &name)
{
    // Lower-cased first, so "A" and "a" both give 0x61. A blank fails the check and has to be
    // spelled "Space".
    if (name.size() == 1 && isLatin1Character(name.at(0).toLower().unicode()))
        return name.at(0).toLower().unicode();
    for (const auto &[keyName, keysym] : namedKeys()) {
        if (keyName.compare(name, Qt::CaseInsensitive) == 0)
            return keysym;
    }
    return std::nullopt;
}

std::optional<QString> keyNameForKeySym(quint32 keysym)
{
    // Plus is left to the table: written as "+", it would be lost when parseKeyCombination()
    // splits the text there.
    if (keysym != XK_plus && isLatin1Character(keysym))
        return QString(QChar(char16_t(keysym)).toUpper());
    for (const auto &[keyName, named] : namedKeys()) {
        if (named == keysym)
            return keyName;
    }
    return std::nullopt;
}

std::optional<QString> keyCombinationText(const KeyCombination &combination)
{
    const std::optional<QString> key = keyNameForKeySym(combination.keysym);
    if (!key)
        return std::nullopt;
    // The list's order is the order in the text; bits outside these four, such as Lock, leave no
    // trace in it.
    static const QList<std::pair<quint16, QString>> modifierNames {
        {XCB_MOD_MASK_CONTROL, u"Control"_s}, {XCB_MOD_MASK_1, u"Alt"_s}, {XCB_MOD_MASK_SHIFT, u"Shift"_s},
        {XCB_MOD_MASK_4, u"Super"_s},
    };
    QStringList parts;
    for (const auto &[bit, name] : modifierNames) {
        if (combination.modifiers & bit)
            parts.append(name);
    }
    parts.append(*key);
    return parts.join(u'+');
}

std::optional<KeyCombination> parseKeyCombination(const QString &text)
{
    quint16 modifiers = 0;
    std::optional<QString> keyName;
    // "Ctrl++" leaves only "Ctrl", as empty parts are skipped, and so yields no key; the plus key
    // needs "Ctrl+Plus".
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

bool isGlobeLikeKey(const QString &text)
{
    // The whole text is compared, so "Fn+A" does not match.
    const QString key = text.trimmed().toUpper();
    return key == u"GLOBE"_s || key == u"FN"_s;
}

KeyCombination menuKeyCombination()
{
    return KeyCombination {XK_Menu, 0};
}
