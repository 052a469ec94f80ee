#pragma once

#include "core/dictation/audio_recording_service.h"

class AudioStorageService;
class DatabaseService;
class DesktopIntegrationService;
class ReasoningService;
class SettingsStore;
class TranscriptionStore;

// The dictation's collaborators as the composition root wires them, each over one service of
// another subsystem.
class SettingsStoreDictationSettings final : public DictationSettings {
public:
    explicit SettingsStoreDictationSettings(SettingsStore &store);
    DictationPreferences preferences() const override;
    void setLatestAiAgentTrace(const AiAgentTraceEntry &trace) override;

private:
    SettingsStore &m_store;
};

class MicrophoneAudioInput final : public DictationAudioInput {
public:
    explicit MicrophoneAudioInput(DictationMicrophone &microphone);
    QCoro::Task<> start(QString deviceId, Callbacks callbacks) override;
    QCoro::Task<> stop() override;
    QCoro::Task<QList<MicrophoneDeviceInfo>> listDevices() override;
    QCoro::Task<> prewarm() override;

private:
    DictationMicrophone &m_microphone;
};

class SpeechTranscriber final : public DictationTranscriber {
public:
    explicit SpeechTranscriber(TranscriptionService &service);
    QCoro::Task<QString> transcribeAudioBytes(QByteArray wav) override;
    QCoro::Task<QString> transcribeLiveAudioBytes(QByteArray wav, std::shared_ptr<TranscriptionCancelToken> token) override;

private:
    TranscriptionService &m_service;
};

class LanguageModelAssistant final : public DictationAssistant {
public:
    explicit LanguageModelAssistant(ReasoningService &service);
    QCoro::Task<QString> processText(QString text, std::optional<QString> agentName, ReasoningConfig config) override;

private:
    ReasoningService &m_service;
};

class DesktopDelivery final : public DictationDesktop {
public:
    explicit DesktopDelivery(DesktopIntegrationService &service);
    QCoro::Task<> writeClipboard(QString text) override;
    QCoro::Task<bool> pasteText(QString text, bool closePreview, bool restoreClipboard) override;

private:
    DesktopIntegrationService &m_service;
};

class StoredDictationHistory final : public DictationHistory {
public:
    StoredDictationHistory(TranscriptionStore &store, AudioStorageService &audio);
    qint64 addTranscription(const NewTranscription &row) override;
    void updateTranscription(qint64 id, const QString &text, const QString &rawText) override;
    QCoro::Task<> saveTranscriptionAudio(qint64 id, QByteArray wav, qint64 audioDurationMs) override;

private:
    TranscriptionStore &m_store;
    AudioStorageService &m_audio;
};

// Writes every custom dictionary the settings store hands on into the dictionary table of the
// database, for as long as `context` lives; a table that refuses the words is reported back to
// the store.
void followCustomDictionary(SettingsStore &settings, DatabaseService &database, const QObject *context);

// Learns into the dictionary table, then hands the whole table to the settings, so that the
// speech server and the language model hear of the new words.
class DictionaryCorrections final : public DictationCorrections {
public:
    DictionaryCorrections(DatabaseService &database, SettingsStore &settings);
    QStringList learnCorrections(const QString &before, const QString &edited) override;

private:
    DatabaseService &m_database;
    SettingsStore &m_settings;
};
