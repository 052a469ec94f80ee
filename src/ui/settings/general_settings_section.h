/*
 * Declares a settings page that creates its widgets once and afterwards rewrites their texts and
 * values in place. The build methods fill the pointers below, and refresh() relies on all of them
 * being set. Values are not cached here; they are read from the services in the context.
 */
#pragma once

#include "ui/settings/settings_section.h"

class LanguageSelectorDropdown;
class QCheckBox;
class QComboBox;
class QToolButton;
class SegmentedChoice;
class SettingsPanel;
class SettingsPanelRow;
class SettingsRow;
class SettingsSectionHeader;

// Appearance, languages, microphone, the delivery of dictated text, click sounds, the floating
// icon and the learning of corrections.
class GeneralSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GeneralSettingsSection)

public:
    explicit GeneralSettingsSection(SettingsContext &context, QWidget *parent = nullptr);

    void refresh() override;

private:
    // The parts of one switch row, kept for later updates. The struct does not delete them, and
    // they are null until createSwitchRow() has filled them.
    struct SwitchRow {
        SettingsPanelRow *panelRow = nullptr;
        SettingsRow *row = nullptr;
        QCheckBox *toggle = nullptr;
    };

    SwitchRow createSwitchRow(std::function<void(bool)> setter);
    void buildAppearance();
    void buildLanguages();
    void buildMicrophone();
    void buildDelivery();
    void buildSounds();
    void refreshMicrophones();
    void refreshDelivery();

    // Held by reference and used at each refresh, so the context must outlive the section.
    SettingsContext &m_context;
    SettingsSectionHeader *m_appearanceHeader = nullptr;
    SettingsRow *m_themeRow = nullptr;
    SegmentedChoice *m_theme = nullptr;
    SettingsSectionHeader *m_languageHeader = nullptr;
    SettingsRow *m_uiLanguageRow = nullptr;
    LanguageSelectorDropdown *m_uiLanguage = nullptr;
    SettingsRow *m_dictationLanguageRow = nullptr;
    LanguageSelectorDropdown *m_dictationLanguage = nullptr;
    SettingsSectionHeader *m_microphoneHeader = nullptr;
    SettingsRow *m_microphoneRow = nullptr;
    QComboBox *m_microphone = nullptr;
    QToolButton *m_refreshMicrophones = nullptr;
    SettingsSectionHeader *m_deliveryHeader = nullptr;
    SettingsPanel *m_deliveryPanel = nullptr;
    SwitchRow m_popup;
    SwitchRow m_popupPostProcess;
    SwitchRow m_autoPaste;
    SwitchRow m_keepInClipboard;
    SettingsSectionHeader *m_soundsHeader = nullptr;
    SwitchRow m_audioCues;
    SwitchRow m_floatingIconAutoHide;
    SwitchRow m_autoLearn;
};
