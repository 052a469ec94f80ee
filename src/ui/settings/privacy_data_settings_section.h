#pragma once

#include "ui/settings/settings_section.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class SettingsRow;
class SettingsSectionHeader;

// Whether dictations are kept in the history and their audio stored, the stored audio and its
// deletion, and the Markdown mirror of the notes.
class PrivacyDataSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrivacyDataSettingsSection)

public:
    explicit PrivacyDataSettingsSection(SettingsContext &context, QWidget *parent = nullptr);

    void refresh() override;

private:
    // A shorter period deletes older recordings at once: that is confirmed first, naming how many.
    QCoro::Task<> chooseRetention(qint64 days);
    QCoro::Task<> deleteAllAudio();
    QString pick(const QString &german, const QString &english) const;

    SettingsContext &m_context;
    SettingsSectionHeader *m_header = nullptr;
    SettingsRow *m_historyRow = nullptr;
    QCheckBox *m_history = nullptr;
    SettingsRow *m_retentionRow = nullptr;
    QComboBox *m_retention = nullptr;
    SettingsRow *m_usageRow = nullptr;
    QPushButton *m_deleteAudio = nullptr;
    SettingsRow *m_mirrorRow = nullptr;
    QCheckBox *m_mirror = nullptr;
};
