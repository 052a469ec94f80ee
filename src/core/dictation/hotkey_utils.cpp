/*
 * Turns key-combination texts into labels, a canonical form, a comparison and a validity check.
 * Labels and the canonical form both split the text at "+" and pass each part through mapPart with
 * a different lookup table. Comparison builds on the canonical form, while validation only looks
 * at the raw parts. Nothing is kept between calls except the lookup tables, which are built on
 * first use.
 */
#include "core/dictation/hotkey_utils.h"

#include <QHash>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

using PartTable = QHash<QString, QString>;

// The labels of the parts; the Control key is labelled as the keyboard of the language labels it.
PartTable labelTable(const QString &control)
{
    return {
        {u"commandorcontrol"_s, control}, {u"cmdorctrl"_s, control}, {u"command"_s, control},
        {u"cmd"_s, control}, {u"control"_s, control}, {u"ctrl"_s, control}, {u"plus"_s, u"+"_s},
        {u"alt"_s, u"Alt"_s}, {u"option"_s, u"Alt"_s}, {u"opt"_s, u"Alt"_s},
        {u"shift"_s, u"Shift"_s}, {u"super"_s, u"Super"_s}, {u"meta"_s, u"Super"_s},
        {u"right"_s, u"→"_s}, {u"arrowright"_s, u"→"_s}, {u"left"_s, u"←"_s}, {u"arrowleft"_s, u"←"_s},
        {u"up"_s, u"↑"_s}, {u"arrowup"_s, u"↑"_s}, {u"down"_s, u"↓"_s}, {u"arrowdown"_s, u"↓"_s},
        {u"space"_s, u"Space"_s}, {u"`"_s, u"` (Backtick)"_s},
    };
}

// Keys are lower case because mapPart lowers a part before the lookup. "Command" and "Control"
// stay distinct here; only areHotkeysEqual merges them.
const PartTable &canonicalTable()
{
    static const PartTable table {
        {u"commandorcontrol"_s, u"Command"_s}, {u"cmdorctrl"_s, u"Command"_s}, {u"cmd"_s, u"Command"_s},
        {u"command"_s, u"Command"_s}, {u"ctrl"_s, u"Control"_s}, {u"control"_s, u"Control"_s},
        {u"alt"_s, u"Alt"_s}, {u"option"_s, u"Alt"_s}, {u"opt"_s, u"Alt"_s}, {u"shift"_s, u"Shift"_s},
        {u"super"_s, u"Super"_s}, {u"meta"_s, u"Super"_s},
        {u"arrowright"_s, u"Right"_s}, {u"arrowleft"_s, u"Left"_s}, {u"arrowup"_s, u"Up"_s},
        {u"arrowdown"_s, u"Down"_s},
    };
    return table;
}

// A part by the table, else a single character upper-cased (as one character: "ß" stays), else
// the part as typed.
QString mapPart(const PartTable &table, const QString &part)
{
    const QString trimmed = part.trimmed();
    const auto found = table.constFind(trimmed.toLower());
    if (found != table.constEnd())
        return *found;
    // A part of several characters that the table lacks keeps its case, so "f5" stays "f5".
    return trimmed.size() == 1 ? QString(trimmed.at(0).toUpper()) : trimmed;
}

QStringList nonEmptyParts(const QString &hotkey)
{
    QStringList parts;
    // "+" is purely a separator, so a plus key has to be written as the word "Plus".
    for (const QString &part : hotkey.split(u'+')) {
        if (!part.trimmed().isEmpty())
            parts.append(part.trimmed());
    }
    return parts;
}

} // namespace

QString HotkeyUtils::getDefaultHotkey()
{
    return u"GLOBE"_s;
}

// Already canonical, so normalizeHotkey returns it unchanged, and its two parts satisfy
// validateHotkey when a modifier is required.
QString HotkeyUtils::getDefaultPopupTransferHotkey()
{
    return u"Command+V"_s;
}

QString HotkeyUtils::formatHotkeyLabel(const QString &hotkey, const QString &languageCode)
{
    if (hotkey.trimmed().isEmpty())
        return u"—"_s;
    // Must come before the split, since neither label table knows these two names.
    if (isGlobeLikeHotkey(hotkey))
        return languageCode == u"en"_s ? u"☰ Menu key (instead of Fn)"_s : u"☰ Menütaste (statt Fn)"_s;
    static const PartTable german = labelTable(u"Strg"_s);
    static const PartTable english = labelTable(u"Ctrl"_s);
    QStringList labels;
    for (const QString &part : hotkey.trimmed().split(u'+'))
        labels.append(mapPart(languageCode == u"en"_s ? english : german, part));
    return labels.join(u" + "_s);
}

QString HotkeyUtils::normalizeHotkey(const QString &hotkey)
{
    QStringList parts;
    for (const QString &part : nonEmptyParts(hotkey))
        parts.append(mapPart(canonicalTable(), part));
    // Parts keep the order they were typed in: " shift + cmd+k" gives "Shift+Command+K".
    return parts.join(u'+');
}

bool HotkeyUtils::areHotkeysEqual(const QString &first, const QString &second)
{
    // "Command" is the Control key here, so it names the same key as "Control".
    const auto keyOf = [](const QString &hotkey) {
        // "Cmd+K" becomes "Command+K", then "command+k", and finally "control+k", the same key as
        // for "Ctrl+K". Order still counts, so "Alt+Shift+K" and "Shift+Alt+K" differ.
        QStringList parts = normalizeHotkey(hotkey).toLower().split(u'+');
        for (QString &part : parts) {
            if (part == u"command"_s)
                part = u"control"_s;
        }
        return parts.join(u'+');
    };
    const QString firstKey = keyOf(first);
    // Two blank texts both yield an empty key, which the first test keeps from matching.
    return !firstKey.isEmpty() && firstKey == keyOf(second);
}

std::optional<QString> HotkeyUtils::validateHotkey(const QString &hotkey, bool requireModifier)
{
    if (hotkey.trimmed().isEmpty())
        return u"Bitte eine Tastenkombination eingeben."_s;
    if (isGlobeLikeHotkey(hotkey)) {
        // The Fn/Globe key is recognised only as the whole text, so it cannot carry a modifier.
        if (requireModifier)
            return u"Diese Aktion erfordert eine Tastenkombination mit Zusatztaste."_s;
        return std::nullopt;
    }
    // Empty parts do not count: "Ctrl+" has one part and is refused.
    if (requireModifier && nonEmptyParts(hotkey).size() < 2)
        return u"Bitte mindestens eine Zusatztaste (Strg/Alt/Shift/Super) verwenden."_s;
    return std::nullopt;
}

bool HotkeyUtils::isGlobeLikeHotkey(const QString &hotkey)
{
    const QString key = hotkey.trimmed().toUpper();
    return key == u"GLOBE"_s || key == u"FN"_s;
}
