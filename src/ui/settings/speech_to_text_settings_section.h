#pragma once

#include "ui/settings/settings_section.h"

class ServerEndpointEditor;
class ServerStatusRow;
class SettingsSectionHeader;
class WhisperModelList;

// The speech-recognition server (address and status) and the recogniser models installed on
// this machine for the local fallback.
class SpeechToTextSettingsSection final : public SettingsSection {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SpeechToTextSettingsSection)

public:
    explicit SpeechToTextSettingsSection(SettingsContext &context, QWidget *parent = nullptr);

    void refresh() override;
    bool validate() override;
    ServerEndpointEditor *editor() const { return m_editor; }

private:
    QString pick(const QString &german, const QString &english) const;

    SettingsContext &m_context;
    SettingsSectionHeader *m_serverHeader = nullptr;
    ServerStatusRow *m_status = nullptr;
    ServerEndpointEditor *m_editor = nullptr;
    SettingsSectionHeader *m_modelsHeader = nullptr;
    WhisperModelList *m_models = nullptr;
};
