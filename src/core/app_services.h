#pragma once

#include "core/accounts/local_auth_service.h"
#include "core/assistant/agent/agent_attachment_registry.h"
#include "core/assistant/agent/agent_document_store.h"
#include "core/assistant/agent/chat_history_service.h"
#include "core/assistant/language_model/reasoning_service.h"
#include "core/dictation/microphone_capture.h"
#include "core/dictation/overlay_host_service.h"
#include "core/dictation/transcription_service.h"
#include "core/dictation_wiring.h"
#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/notes/markdown_mirror_service.h"
#include "core/notes/note_search_service.h"
#include "core/notes/note_store.h"
#include "core/pdf/external_pdf_viewer_service.h"
#include "core/pdf/pdf_engine.h"
#include "core/pdf/pdf_form_service.h"
#include "core/platform/database_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/file_transfer_service.h"
#include "core/platform/host_messenger_binding.h"
#include "core/platform/i18n_service.h"
#include "core/platform/secret_storage_service.h"
#include "core/platform/updater_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/practice/fhir/t2med_launch_bridge.h"
#include "core/practice/record/fhir_eakte_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"

#include <QObject>

namespace halvix {
class BinaryMessenger;
}

// The services and stores of one main engine, built in dependency order, each handed the
// others it uses. Nothing here starts work: the start-up steps open the files afterwards.
class AppServices final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppServices)

public:
    // The files live in `folders`; the host is reached over `messenger`, the main engine's. The
    // password hash's iteration count is lowered only by tests.
    AppServices(AppFolders folders, halvix::BinaryMessenger *messenger, QObject *parent = nullptr,
                int passwordIterations = LocalAuthService::defaultPasswordIterations);
    ~AppServices() override;

    // From now on the services live as long as the engine: they go with it, after its root view
    // and before its messenger.
    void bindTo(QObject *engine);

    const AppFolders &folders() const { return m_folders; }
    // Loads the settings, then starts the checks of the speech server and the language-model
    // list without waiting for them.
    QCoro::Task<> initSettings();
    // Starts deleting the stored audio older than the retention period, not waited for. Its scan
    // grows with the stored audio, so start-up runs it after the first frame; afterwards every
    // new period runs it again.
    void startAudioRetention();
    // Removes what writes killed in the middle left in the program's own output folders (the
    // record excerpts and the filled forms): temporary files and folders left empty.
    QCoro::Task<> removeStaleWrites();
    DatabaseService &database() { return m_database; }
    SecretStorageService &secrets() { return m_secrets; }
    I18nService &i18n() { return m_i18n; }
    ChatHistoryService &chatHistory() { return m_chatHistory; }
    SettingsStore &settings() { return m_settings; }
    TranscriptionService &transcription() { return m_transcription; }
    ReasoningService &reasoning() { return m_reasoning; }
    AudioStorageService &audioStorage() { return m_audioStorage; }
    TranscriptionStore &transcriptions() { return m_transcriptions; }
    MarkdownMirrorService &noteMirror() { return m_noteMirror; }
    NoteStore &notes() { return m_notes; }
    NoteSearchService &noteSearch() { return m_noteSearch; }
    LocalAuthService &localAuth() { return m_localAuth; }
    FhirContextService &fhirContext() { return m_fhirContext; }
    FhirEAkteService &eakte() { return m_eakte; }
    T2medLaunchBridge &launchBridge() { return m_launchBridge; }
    PdfEngine &pdfEngine() { return m_pdfEngine; }
    PdfFormService &pdfForms() { return m_pdfForms; }
    DesktopIntegrationService &desktopIntegration() { return m_desktopIntegration; }
    AgentDocumentStore &agentDocuments() { return m_agentDocuments; }
    FileTransferService &fileTransfer() { return m_fileTransfer; }
    ExternalPdfViewerService &pdfViewer() { return m_pdfViewer; }
    AgentAttachmentRegistry &agentAttachments() { return m_agentAttachments; }
    UpdaterService &updater() { return m_updater; }
    DictationMicrophone &microphone() { return m_microphone; }
    AudioRecordingService &audioRecording() { return m_audioRecording; }
    OverlayHostService &overlayHost() { return m_overlayHost; }

private:
    SettingsStoreLinks settingsLinks();
    // The services that follow a settings change subscribe to the store's signals here.
    void followSettings();
    void applyAudioRetention(qint64 days);
    void replaceUnlistedModels(const QList<AiModelOption> &models);
    // The whole text of a PDF file, for the document import.
    QCoro::Task<QString> pdfText(QString path);

    AppFolders m_folders;
    HostMessengerBinding m_host;
    DatabaseService m_database;
    SecretStorageService m_secrets;
    I18nService m_i18n;
    ChatHistoryService m_chatHistory;
    SettingsStore m_settings;
    TranscriptionService m_transcription;
    ReasoningService m_reasoning;
    AudioStorageService m_audioStorage;
    StoredTranscriptionAudio m_transcriptionAudio;
    TranscriptionStore m_transcriptions;
    MarkdownMirrorService m_noteMirror;
    NoteStore m_notes;
    NoteSearchService m_noteSearch;
    LocalAuthService m_localAuth;
    FhirContextService m_fhirContext;
    FhirEAkteService m_eakte;
    T2medLaunchBridge m_launchBridge;
    PdfEngine m_pdfEngine;
    PdfFormService m_pdfForms;
    DesktopIntegrationService m_desktopIntegration;
    AgentDocumentStore m_agentDocuments;
    FileTransferService m_fileTransfer;
    ExternalPdfViewerService m_pdfViewer;
    AgentAttachmentRegistry m_agentAttachments;
    UpdaterService m_updater;

    // The dictation: the host's microphone or the capture program, and the state machine over
    // the services above.
    MethodChannelMicrophoneCapture m_hostMicrophone;
    CaptureProgram m_captureProgram;
    DictationMicrophone m_microphone;
    SettingsStoreDictationSettings m_dictationSettings;
    MicrophoneAudioInput m_dictationInput;
    SpeechTranscriber m_dictationTranscriber;
    LanguageModelAssistant m_dictationAssistant;
    DesktopDelivery m_dictationDesktop;
    StoredDictationHistory m_dictationHistory;
    DictionaryCorrections m_dictationCorrections;
    SoundEffectClickSound m_clickSound;
    AudioRecordingService m_audioRecording;

    // The overlays and the global hot keys.
    AudioRecordingOverlayDictation m_overlayDictation;
    OverlayHostService m_overlayHost;

    // The retention period the stored audio was last kept to; none before the settings loaded.
    std::optional<qint64> m_audioRetentionDays;
};
