/*
 * Connects the dictation's interfaces to the services that do the work. Most classes here hold a
 * reference to one service, move their by-value arguments into it and hand its result back
 * unchanged, so the services must outlive them and any coroutine still waiting. Two paths do more:
 * saved audio is followed by a re-read of its history row, and dictionary words travel both ways
 * between the settings store and the database table.
 */
#include "core/dictation_wiring.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/platform/database_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/settings/settings_store.h"
#include "core/settings_snapshots.h"
#include "foundation/log_categories.h"

using namespace Qt::StringLiterals;

SettingsStoreDictationSettings::SettingsStoreDictationSettings(SettingsStore &store)
    : m_store(store)
{
}

// Read afresh at every use.
DictationPreferences SettingsStoreDictationSettings::preferences() const
{
    return dictationPreferencesOf(m_store);
}

void SettingsStoreDictationSettings::setLatestAiAgentTrace(const AiAgentTraceEntry &trace)
{
    m_store.setLatestAiAgentTrace(trace);
}

MicrophoneAudioInput::MicrophoneAudioInput(DictationMicrophone &microphone)
    : m_microphone(microphone)
{
}

QCoro::Task<> MicrophoneAudioInput::start(QString deviceId, Callbacks callbacks)
{
    // The arguments are by-value parameters, so they live in the coroutine frame and can be moved
    // on without depending on the caller's variables.
    co_await m_microphone.start(std::move(deviceId), std::move(callbacks));
}

QCoro::Task<> MicrophoneAudioInput::stop()
{
    co_await m_microphone.stop();
}

QCoro::Task<QList<MicrophoneDeviceInfo>> MicrophoneAudioInput::listDevices()
{
    co_return co_await m_microphone.listDevices();
}

QCoro::Task<> MicrophoneAudioInput::prewarm()
{
    co_await m_microphone.prewarm();
}

SpeechTranscriber::SpeechTranscriber(TranscriptionService &service)
    : m_service(service)
{
}

QCoro::Task<QString> SpeechTranscriber::transcribeAudioBytes(QByteArray wav)
{
    co_return co_await m_service.transcribeAudioBytes(std::move(wav));
}

QCoro::Task<QString> SpeechTranscriber::transcribeLiveAudioBytes(QByteArray wav,
                                                                 std::shared_ptr<TranscriptionCancelToken> token)
{
    // The token is shared: a caller that keeps its own copy can cancel while this await is
    // pending, and the service then yields an empty text, which is passed on as it is.
    co_return co_await m_service.transcribeLiveAudioBytes(std::move(wav), std::move(token));
}

LanguageModelAssistant::LanguageModelAssistant(ReasoningService &service)
    : m_service(service)
{
}

QCoro::Task<QString> LanguageModelAssistant::processText(QString text, std::optional<QString> agentName,
                                                         ReasoningConfig config)
{
    co_return co_await m_service.processText(std::move(text), std::move(agentName), std::move(config));
}

DesktopDelivery::DesktopDelivery(DesktopIntegrationService &service)
    : m_service(service)
{
}

QCoro::Task<> DesktopDelivery::writeClipboard(QString text)
{
    co_await m_service.writeClipboard(std::move(text));
}

QCoro::Task<bool> DesktopDelivery::pasteText(QString text, bool closePreview, bool restoreClipboard)
{
    co_return co_await m_service.pasteText(std::move(text), closePreview, restoreClipboard);
}

StoredDictationHistory::StoredDictationHistory(TranscriptionStore &store, AudioStorageService &audio)
    : m_store(store)
    , m_audio(audio)
{
}

qint64 StoredDictationHistory::addTranscription(const NewTranscription &row)
{
    // The id is what later ties updated text and saved audio to this row.
    return m_store.addTranscription(row).id;
}

void StoredDictationHistory::updateTranscription(qint64 id, const QString &text, const QString &rawText)
{
    m_store.updateTranscription(id, text, rawText);
}

// The database marks the row once the file is written; the history then reads that one row
// again, so that it shows the audio too.
QCoro::Task<> StoredDictationHistory::saveTranscriptionAudio(qint64 id, QByteArray wav, qint64 audioDurationMs)
{
    // Awaited into a variable: GCC 12 mishandles a co_await that suspends inside a condition.
    const std::optional<QString> saved = co_await m_audio.saveTranscriptionAudio(id, std::move(wav), audioDurationMs);
    // None means that writing the file or marking the row failed, so there is no audio to show and
    // the row is not read again. This runs after the await, so this object and the store must
    // still exist by then.
    if (saved)
        m_store.refreshTranscription(id);
}

void followCustomDictionary(SettingsStore &settings, DatabaseService &database, const QObject *context)
{
    // The connection ends with `context` or with the settings store, whichever goes first. The
    // database is captured by reference and is not watched, so it must outlive one of them.
    QObject::connect(&settings, &SettingsStore::customDictionaryStored, context,
                     [&settings, &database](const QStringList &words) {
                         // The exception is caught here because it must not leave a slot that Qt
                         // calls.
                         try {
                             if (database.setDictionary(words))
                                 return;
                         } catch (const std::exception &error) {
                             qCWarning(lcSettings)
                                 << "The dictionary table could not be written; the preference keeps the words:"
                                 << error.what();
                         }
                         // Reached both when setDictionary returns false and when it throws; only
                         // a successful write returns before this.
                         settings.reportDictionaryCopyFailed();
                     });
}

DictionaryCorrections::DictionaryCorrections(DatabaseService &database, SettingsStore &settings)
    : m_database(database)
    , m_settings(settings)
{
}

QStringList DictionaryCorrections::learnCorrections(const QString &before, const QString &edited)
{
    const QStringList learned = m_database.learnCorrections(before, edited);
    // Learning has to come first, because the table read back here must already hold the new
    // words. When nothing was learned, the settings are left alone.
    if (!learned.isEmpty())
        m_settings.setCustomDictionary(m_database.getDictionary());
    return learned;
}
