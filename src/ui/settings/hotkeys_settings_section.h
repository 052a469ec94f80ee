#pragma once

#include "ui/settings/settings_section.h"

#include <optional>

class HotkeyRecorderInput;
class QLabel;
class QPushButton;
class SegmentedChoice;
class SettingsRow;
class SettingsSectionHeader;

// The three global key combinations (dictation, popup transfer, next placeholder) and the
// activation mode. A key the desktop already holds is marked at its field.
class HotkeysSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HotkeysSettingsSection)

public:
    explicit HotkeysSettingsSection(SettingsContext &context, QWidget *parent = nullptr);

    void refresh() override;

    // The checks of a recorded combination for each field, against the stored keys.
    static std::optional<QString> validateDictationKey(const QString &combination, const QString &popupKey);
    static std::optional<QString> validatePopupKey(const QString &combination, const QString &dictationKey);
    static std::optional<QString> validateNextPlaceholderKey(const QString &combination);

private:
    struct KeyField {
        HotkeyRecorderInput *recorder = nullptr;
        QPushButton *resetButton = nullptr; // none for the next-placeholder key
        QLabel *taken = nullptr;
    };

    KeyField createKeyField(const QString &slot, const QString &value, std::function<void(const QString &)> store,
                            std::function<std::optional<QString>(const QString &)> validator,
                            const std::optional<QString> &defaultKey);
    void refreshKeyField(const KeyField &field, const QString &slot, const QString &stored, const QString &defaultKey);

    SettingsContext &m_context;
    SettingsSectionHeader *m_dictationHeader = nullptr;
    KeyField m_dictation;
    SettingsRow *m_modeRow = nullptr;
    SegmentedChoice *m_mode = nullptr;
    SettingsSectionHeader *m_popupHeader = nullptr;
    KeyField m_popup;
    SettingsSectionHeader *m_nextPlaceholderHeader = nullptr;
    KeyField m_nextPlaceholder;
};
