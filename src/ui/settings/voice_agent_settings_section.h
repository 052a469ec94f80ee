/*
 * Declares a section whose name field is a draft: validate judges the typed text, and only
 * saveName carries it into the store.
 */
#pragma once

#include "ui/settings/settings_section.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SettingsRow;
class SettingsSectionHeader;

// The switch for instructions dictated to the assistant, and the assistant's name.
class VoiceAgentSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VoiceAgentSettingsSection)

public:
    explicit VoiceAgentSettingsSection(SettingsContext &context, QWidget *parent = nullptr);

    void refresh() override;
    bool validate() override;

private:
    void saveName();

    // Held by reference and used on each refresh and save, so the context must outlive the
    // section.
    SettingsContext &m_context;
    SettingsSectionHeader *m_header = nullptr;
    SettingsRow *m_enabledRow = nullptr;
    QCheckBox *m_enabled = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLineEdit *m_name = nullptr;
    QPushButton *m_save = nullptr;
};
