/*
 * Builds the services of one engine and joins them by references and callbacks, so that each gets
 * what it needs without knowing this class. After construction, initSettings loads the settings,
 * and startAudioRetention must follow it because it reads the retention period from them. From
 * then on the store's signals drive the chat files, the dictionary table and the audio clean-up.
 * Work that no caller waits for goes through runDetached.
 */
#include "core/app_services.h"

#include "core/platform/constants.h"
#include "core/settings_snapshots.h"
#include "foundation/async_tasks.h"
#include "foundation/atomic_file.h"
#include "foundation/clock.h"

#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

// Members are built in the order the class declares them, whatever the order of this list, so a
// service must be declared after those whose constructors or accessors it uses here. m_folders
// comes first because many paths are taken from it. The lambdas read the settings at each call
// instead of copying them, so a changed address or model takes effect without rebuilding a
// service. Some of them reach members declared later and must not be called during construction.
AppServices::AppServices(AppFolders folders, halvix::BinaryMessenger *messenger, QObject *parent,
                         int passwordIterations)
    : QObject(parent)
    , m_folders(std::move(folders))
    , m_host(messenger)
    , m_database(m_folders.dataDir)
    , m_secrets(m_folders.dataDir)
    , m_i18n(m_folders.assetsDir)
    , m_chatHistory(m_folders.dataDir, Clock::system())
    , m_settings(m_folders.preferencesPath, settingsLinks())
    , m_transcription([this] { return transcriptionSettingsOf(m_settings); })
    , m_reasoning(m_i18n, {.client = {
                               .settings = [this] { return reasoningSettingsOf(m_settings); },
                               .normalizeBaseUrl = &AppConstants::normalizeOllamaBaseUrl,
                               .modelsListed = [this](const QList<AiModelOption> &models) { replaceUnlistedModels(models); },
                               .timeouts = {},
                           }})
    , m_audioStorage(m_folders.dataDir, std::make_shared<DatabaseAudioRowFlags>(m_database),
                     &AudioStorageService::revealWithFileManager, &QDesktopServices::openUrl)
    , m_transcriptionAudio(m_audioStorage)
    , m_transcriptions(m_database, &m_transcriptionAudio)
    , m_noteMirror(m_database, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), m_folders.dataDir)
    , m_notes(m_database, m_noteMirror)
    , m_noteSearch(m_database)
    , m_localAuth(m_database, m_secrets, [this](const QString &name) { m_settings.setLastLocalUserName(name); },
                  Clock::system(), passwordIterations)
    , m_fhirContext(m_folders.dataDir, m_secrets,
                    {
                        [this] { return m_settings.fhirBaseUrl(); },
                        [this] { return m_settings.hasStoredFhirBaseUrl(); },
                        [this](QString url) { return m_settings.setFhirBaseUrl(std::move(url)); },
                    })
    , m_eakte(m_fhirContext.transport(), m_fhirContext.connection(), m_fhirContext.trustStore())
    , m_launchBridge({[this] { return m_settings.fhirLaunchBridgeHost(); }, [this] { return m_settings.fhirLaunchBridgePort(); }})
    , m_pdfForms(m_pdfEngine)
    , m_desktopIntegration(m_folders.dataDir, m_host, m_i18n, &QDesktopServices::openUrl,
                           [this](QString path) { return pdfText(std::move(path)); }, &DesktopIntegrationService::sleep)
    , m_agentDocuments(m_pdfForms, [this](QString path) { return m_desktopIntegration.readImportedFile(std::move(path)); })
    , m_fileTransfer(m_host)
    , m_pdfViewer(m_host, &QDesktopServices::openUrl)
    , m_agentAttachments(m_folders.dataDir)
    , m_hostMicrophone(m_host)
    , m_captureProgram([this] { return m_transcription.resolveFfmpegBinary(); })
    , m_microphone(m_hostMicrophone, m_captureProgram)
    , m_dictationSettings(m_settings)
    , m_dictationInput(m_microphone)
    , m_dictationTranscriber(m_transcription)
    , m_dictationAssistant(m_reasoning)
    , m_dictationDesktop(m_desktopIntegration)
    , m_dictationHistory(m_transcriptions, m_audioStorage)
    , m_dictationCorrections(m_database, m_settings)
    , m_clickSound(SoundEffectClickSound::defaultPath())
    , m_audioRecording({m_dictationSettings, m_dictationInput, m_dictationTranscriber, m_dictationAssistant,
                        m_dictationDesktop, m_dictationHistory, m_dictationCorrections, m_clickSound, m_i18n})
    , m_overlayDictation(m_audioRecording, m_database, m_settings)
    , m_overlayHost(m_overlayDictation, m_settings, m_i18n, m_host)
{
    // Connected in the body, when all members exist, and before initSettings can run, so a signal
    // sent during loading is heard as well.
    followSettings();
}

// Members are destroyed in reverse order of declaration: overlays and dictation go before the
// stores and services they refer to.
AppServices::~AppServices() = default;

QCoro::Task<> AppServices::removeStaleWrites()
{
    // The worker receives its own copy of the path and does not touch this object.
    auto sweep = [dataDir = m_folders.dataDir] {
        for (const QString &name : {u"eakte"_s, u"generated-pdfs"_s})
            removeStaleWritesBelow(QDir(dataDir).filePath(name));
    };
    co_await runOnWorker(std::move(sweep));
}

void AppServices::bindTo(QObject *engine)
{
    // A QObject parent deletes its children, so this object must be on the heap and have no other
    // owner. The new parent replaces the one given to the constructor.
    setParent(engine);
}

// Called by the settings store only from its init(), once every member here is built.
SettingsStoreLinks AppServices::settingsLinks()
{
    // This runs while m_settings is being initialised, when m_transcription and m_noteMirror do
    // not exist yet. The links may therefore only be stored at that point; calling one would reach
    // an unbuilt member.
    SettingsStoreLinks links;
    links.setUiLocale = [this](const QString &code) { return m_i18n.setLocale(code); };
    links.installedWhisperModelIds = [this] {
        QStringList ids;
        for (const LocalModelStatus &model : m_transcription.listWhisperModels())
            ids << model.id;
        return ids;
    };
    links.dictionaryTable = [this] { return m_database.getDictionary(); };
    links.configureNoteMirror = [this](const QString &folder, bool enabled, bool skipRebuild) {
        return m_noteMirror.configure(folder, enabled, skipRebuild);
    };
    links.newChatId = [] { return ChatHistoryService::newId(); };
    return links;
}

// The chat files, the dictionary table and the audio retention follow the settings; saving and
// deleting are not waited for.
void AppServices::followSettings()
{
    // An emptied conversation has a signal of its own, so its file is deleted and not overwritten
    // with an empty list.
    connect(&m_settings, &SettingsStore::conversationStored, this,
            [this](const QString &id, const QList<ReasoningMessage> &messages) {
                runDetached(m_chatHistory.save(id, messages), "Chat history save");
            });
    connect(&m_settings, &SettingsStore::conversationEmptied, this,
            [this](const QString &id) { runDetached(m_chatHistory.deleteChat(id), "Chat history delete"); });
    followCustomDictionary(m_settings, m_database, this);
    connect(&m_settings, &SettingsStore::privacyChanged, this, [this] {
        const qint64 days = m_settings.audioRetentionDays();
        // The signal can arrive without a new period, so only a difference starts a clean-up.
        // While no period is recorded, the value is just noted: none to 30 deletes nothing, 30 to
        // 7 starts a run, and 7 to 7 does nothing.
        if (m_audioRetentionDays && *m_audioRetentionDays != days)
            applyAudioRetention(days);
        m_audioRetentionDays = days;
    });
}

QCoro::Task<> AppServices::initSettings()
{
    // Waited for first, because both checks read their settings from the store, and the model list
    // may write a replacement model back into it.
    co_await m_settings.init();
    runDetached(m_transcription.checkWhisperServerConnection(), "Speech server check");
    runDetached(m_reasoning.fetchOllamaModels(), "Language model list");
}

void AppServices::startAudioRetention()
{
    // Recorded before the run, so a later privacy change with the same period does not start
    // another.
    m_audioRetentionDays = m_settings.audioRetentionDays();
    applyAudioRetention(*m_audioRetentionDays);
}

void AppServices::applyAudioRetention(qint64 days)
{
    // The clamp works on 64 bits before the cast, so a huge value cannot wrap around: -5 becomes 0
    // and 5000 becomes 3650.
    runDetached(m_audioStorage.applyAudioRetention(static_cast<int>(std::clamp<qint64>(days, 0, 3650))),
                "Audio retention");
}

QCoro::Task<QString> AppServices::pdfText(QString path)
{
    // The coroutine owns the document and frees it once the text has been taken.
    const std::unique_ptr<PdfFormDocument> document = co_await m_pdfForms.openFile(std::move(path));
    co_return document->text();
}

// A model the server does not list (or a blank one) gives way to the first listed model.
void AppServices::replaceUnlistedModels(const QList<AiModelOption> &models)
{
    // No result means the current model may stay, and nothing is written. The two settings are
    // handled separately, so one can be replaced while the other is kept.
    if (const auto model = ReasoningService::replacementModel(m_settings.cleanupModel(), models))
        m_settings.setCleanupModel(*model);
    if (const auto model = ReasoningService::replacementModel(m_settings.dictationAgentModel(), models))
        m_settings.setDictationAgentModel(*model);
}
