#pragma once

#include "core/history/audio_storage_service.h"
#include "ui/widgets/widgets.h"

#include <QCoroTask>
#include <QObject>
#include <QWidget>

#include <functional>

class AudioRecordingService;
class DatabaseService;
class DesktopIntegrationService;
class FhirContextService;
class I18nService;
class LocalAuthService;
class NoteStore;
class OverlayHostService;
class ReasoningService;
class SecretStorageService;
class SettingsStore;
class T2medLaunchBridge;
class TranscriptionService;
class TranscriptionStore;
class SettingsPanel;
class SettingsSectionHeader;
class QVBoxLayout;

// What the page of the settings dialog holds for one opening beyond its sections' own widgets:
// the last stored-audio total read.
class SettingsPageState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPageState)

public:
    explicit SettingsPageState(AudioStorageService &audioStorage, QObject *parent = nullptr);

    const AudioStorageUsage &audioUsage() const { return m_audioUsage; }
    // Reads the total again; a result that arrives after the page has gone is dropped.
    QCoro::Task<> refreshAudioUsage();

Q_SIGNALS:
    void changed();

private:
    AudioStorageService &m_audioStorage;
    AudioStorageUsage m_audioUsage;
};

// The services and stores the settings dialog and its sections read, change and follow.
struct SettingsServices {
    SettingsStore &settings;
    I18nService &i18n;
    LocalAuthService &localAuth;
    SecretStorageService &secrets;
    AudioRecordingService &audioRecording;
    OverlayHostService &overlayHost;
    TranscriptionService &transcription;
    ReasoningService &reasoning;
    AudioStorageService &audioStorage;
    TranscriptionStore &transcriptions;
    NoteStore &notes;
    DesktopIntegrationService &desktopIntegration;
    FhirContextService &fhirContext;
    T2medLaunchBridge &launchBridge;
    // The reset of the local data empties the database and the data folder.
    DatabaseService &database;
    QString dataDir;
};

// The services and seams the sections of the settings dialog work with.
struct SettingsContext {
    // Asks the user to confirm an action that cannot be undone; true to go on.
    using Confirm = ConfirmAction;
    // Whether the desktop refused to register the key of a hot-key slot ("dictation",
    // "popupTransfer", "nextPlaceholder") because another program holds it.
    using GrabFailed = std::function<bool(const QString &slot)>;

    SettingsServices services;
    SettingsPageState &page;
    Confirm confirm;
    GrabFailed hotkeyGrabFailed;
    // Reads the notes again after the local data was reset.
    std::function<QCoro::Task<>()> reloadNotes;
};

// One section of the settings dialog. It builds its widgets once from the store and the
// services, shows their later changes in place (text being typed, focus and cursor survive), and
// checks input it holds but has not stored before it stores it.
class SettingsSection : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsSection)

public:
    explicit SettingsSection(QWidget *parent = nullptr);

    // Shows the current values and texts in the existing widgets.
    virtual void refresh() = 0;
    // Checks what the section holds unsaved and shows what is wrong; false when it cannot be
    // stored as it is.
    virtual bool validate() { return true; }

protected:
    // Adds a group, a header (if any) and its panel, below the groups added before.
    void addGroup(SettingsSectionHeader *header, QWidget *panel);

private:
    QVBoxLayout *m_layout = nullptr;
};
