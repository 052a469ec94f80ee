#pragma once

#include "ui/settings/settings_section.h"

#include <QPointer>

#include <optional>

class AdminGate;
class AppBadge;
class LocalUserFormWidget;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class SettingsPanel;
class SettingsPanelRow;
class SettingsRow;
class SettingsSectionHeader;

// The local accounts, and behind the administrator lock: creating further accounts, the
// installed version, the debug log and the reset of the local data.
class SystemSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SystemSettingsSection)

public:
    explicit SystemSettingsSection(SettingsContext &context, QWidget *parent = nullptr);

    void refresh() override;

Q_SIGNALS:
    // The local data was reset; the section says so.
    void resetDone();

private:
    QWidget *buildAdministration();
    void refreshAccounts();
    void refreshAdministration();
    QCoro::Task<> resetAllData();
    QString pick(const QString &german, const QString &english) const;

    SettingsContext &m_context;
    SettingsSectionHeader *m_accountsHeader = nullptr;
    SettingsPanel *m_accountsPanel = nullptr;
    SettingsPanelRow *m_signedInPanelRow = nullptr;
    SettingsRow *m_signedInRow = nullptr;
    QPushButton *m_logout = nullptr;
    QWidget *m_badges = nullptr;
    QHBoxLayout *m_badgesLayout = nullptr;
    QStringList m_badgeNames;
    QLabel *m_created = nullptr;
    std::optional<QString> m_createdUserName;
    AdminGate *m_adminGate = nullptr;
    // Built each time the administrator lock opens.
    QPointer<SettingsSectionHeader> m_versionHeader;
    QPointer<LocalUserFormWidget> m_userForm;
    QPointer<QLabel> m_version;
    QPointer<AppBadge> m_localBadge;
    QPointer<SettingsSectionHeader> m_developerHeader;
    QPointer<SettingsRow> m_debugRow;
    QPointer<QCheckBox> m_debug;
    QPointer<SettingsRow> m_resetRow;
    QPointer<QPushButton> m_reset;
    QPointer<QLabel> m_resetDone;
};
