#pragma once

#include <QString>

#include <optional>

// Key-combination texts as the settings store them and the host grabs them: parts joined by "+",
// compared without regard to case, blanks around a part ignored. "Command", "Cmd" and
// "CommandOrControl" mean the Control key on Linux; "Super" and "Meta" the Super key. The whole
// text "GLOBE" or "FN" is the Fn/Globe key, which the host watches as the Menu key.
class HotkeyUtils final {
public:
    HotkeyUtils() = delete;

    static QString getDefaultHotkey();
    static QString getDefaultPopupTransferHotkey();

    // A readable label with the Linux key names as the keyboard of the language shows them
    // ("Strg + Alt + →", "Ctrl + Alt + →" for the language code "en"; "Plus" is "+"); "—" for a
    // blank text. The Menu-key label of "GLOBE"/"FN" is English for "en", else German.
    static QString formatHotkeyLabel(const QString &hotkey, const QString &languageCode = QStringLiteral("de"));
    // The canonical text ("Command+Shift+K"); "" for a blank text.
    static QString normalizeHotkey(const QString &hotkey);
    // Whether both texts name the same key on Linux; two blank texts are not equal.
    static bool areHotkeysEqual(const QString &first, const QString &second);
    // The German text of what is wrong with a typed or recorded combination; none when it is fine.
    static std::optional<QString> validateHotkey(const QString &hotkey, bool requireModifier = false);
    static bool isGlobeLikeHotkey(const QString &hotkey);
};
