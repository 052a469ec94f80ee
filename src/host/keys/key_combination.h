#pragma once

#include <QString>

#include <optional>

// A key combination as the X server sees it: the key symbol of the key and the modifier bits
// (the core protocol's Shift, Control, Mod1 for Alt and Mod4 for Super) held with it.
struct KeyCombination {
    quint32 keysym = 0;
    quint16 modifiers = 0;

    friend bool operator==(const KeyCombination &, const KeyCombination &) = default;
};

// The key combination of a key text such as "CommandOrControl+Alt+Right": parts joined by "+",
// case and blanks around the parts ignored, the last part that is not a modifier naming the key.
// "Command", "Cmd" and "CommandOrControl" mean Control; "Super" and "Meta" mean the Super
// modifier. None for a text without a key or with a key outside the table of key names.
std::optional<KeyCombination> parseKeyCombination(const QString &text);

// The key symbol of a lower-case key name: a name of the table ("f5", "pageup", "plus", ...) or a
// single printable Latin-1 character, whose key symbol is its code ("a", "ä", "#", "<"); none else.
std::optional<quint32> keySymForName(const QString &name);

// The key name a key text gives a key symbol: a printable Latin-1 character upper-cased, "Plus"
// for the "+" that separates the parts, else the table's name ("Space", "PageUp", "F5"); none for
// a key outside both (keypad keys, dead keys, characters beyond Latin-1).
std::optional<QString> keyNameForKeySym(quint32 keysym);

// The key text of a combination, modifiers first in the order Control, Alt, Shift, Super:
// "Control+Shift+2"; none when the key has no name.
std::optional<QString> keyCombinationText(const KeyCombination &combination);

// Whether the text, trimmed and upper-cased, is "GLOBE" or "FN": the Fn/Globe key, whose place
// the Menu key takes under X11.
bool isGlobeLikeKey(const QString &text);

// The Menu key, standing in for the Fn/Globe key.
KeyCombination menuKeyCombination();
