#pragma once

#include "ui/settings/settings_section.h"

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class ServerEndpointEditor;
class ServerStatusRow;
class SettingsRow;
class SettingsSectionHeader;

// The language-model server: the clean-up switch, address and status, the model, the context size.
class LlmsSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LlmsSettingsSection)

public:
    explicit LlmsSettingsSection(SettingsContext &context, QWidget *parent = nullptr);

    void refresh() override;
    bool validate() override;
    ServerEndpointEditor *editor() const { return m_editor; }

    // The entries of the context menu: 0 for the server's own size, the usual sizes, and a stored
    // size that is none of them, ascending.
    static QList<qint64> contextSizes(std::optional<qint64> stored);

private:
    QString pick(const QString &german, const QString &english) const;
    void refreshModels();
    void refreshContext();

    SettingsContext &m_context;
    SettingsSectionHeader *m_header = nullptr;
    SettingsRow *m_cleanupRow = nullptr;
    QCheckBox *m_cleanup = nullptr;
    ServerEndpointEditor *m_editor = nullptr;
    ServerStatusRow *m_status = nullptr;
    SettingsRow *m_modelRow = nullptr;
    QComboBox *m_model = nullptr;
    QLabel *m_noModels = nullptr;
    SettingsRow *m_contextRow = nullptr;
    QComboBox *m_contextSize = nullptr;
};
