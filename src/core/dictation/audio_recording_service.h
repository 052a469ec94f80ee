#pragma once

#include "core/dictation/microphone_capture.h"
#include "core/dictation/pcm_audio_buffer.h"
#include "core/dictation/placeholder_filling.h"
#include "core/dictation/transcription_service.h"
#include "core/settings/reasoning_models.h"
#include "foundation/async_tasks.h"
#include "foundation/clock.h"
#include "foundation/dictation_text_snippets.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QLibrary>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ClickSoundPlayer;
class I18nService;
class QTimer;
struct NewTranscription;

// What the preview shows: nothing heard yet, a live partial transcript, the language model at
// work, or a result to edit and insert.
enum class PreviewPhase { listening, live, cleanup, finalResult };

// The settings one dictation reads, fresh at each step.
struct DictationPreferences {
    QString selectedMicDeviceId = QStringLiteral("0");
    bool audioCuesEnabled = true;
    bool showTranscriptionPreview = true;
    bool editableDictationPopupEnabled = true;
    QList<DictationTextSnippet> dictationTextSnippets;
    bool useDictationAgent = true;
    QString agentName = AppConstants::defaultAgentName();
    bool useCleanupModel = false;
    bool dataRetentionEnabled = true; // history on
    qint64 audioRetentionDays = 14;
    QString whisperModel = AppConstants::defaultWhisperModel();
    bool autoPasteEnabled = true;
    bool keepTranscriptionInClipboard = true;
    QString uiLanguage = QStringLiteral("de");
    QString preferredLanguage = QStringLiteral("de");
    QStringList customDictionary {AppConstants::defaultAgentName()};
    bool autoLearnCorrections = true;
};

// The settings store as the dictation uses it.
class DictationSettings {
public:
    virtual ~DictationSettings() = default;
    virtual DictationPreferences preferences() const = 0;
    // Adds a carried-out instruction and its answer to the agent conversation.
    virtual void setLatestAiAgentTrace(const AiAgentTraceEntry &trace) = 0;
};

// The microphone: the host's, else the capture program.
class DictationAudioInput {
public:
    using Callbacks = DictationMicrophone::Callbacks;

    virtual ~DictationAudioInput() = default;
    // Throws when neither can record; the failure's text is for the user.
    virtual QCoro::Task<> start(QString deviceId, Callbacks callbacks) = 0;
    // Returns once the audio recorded before the stop has been delivered.
    virtual QCoro::Task<> stop() = 0;
    // Empty when no device is listed.
    virtual QCoro::Task<QList<MicrophoneDeviceInfo>> listDevices() = 0;
    virtual QCoro::Task<> prewarm() = 0;
};

// Speech to text.
class DictationTranscriber {
public:
    virtual ~DictationTranscriber() = default;
    virtual QCoro::Task<QString> transcribeAudioBytes(QByteArray wav) = 0;
    // Yields "" once the token is cancelled.
    virtual QCoro::Task<QString> transcribeLiveAudioBytes(QByteArray wav, std::shared_ptr<TranscriptionCancelToken> token) = 0;
};

// The language model: a clean-up, or an instruction when the text addresses the assistant by
// `agentName`. A failed instruction throws.
class DictationAssistant {
public:
    virtual ~DictationAssistant() = default;
    virtual QCoro::Task<QString> processText(QString text, std::optional<QString> agentName, ReasoningConfig config) = 0;
};

// The clipboard and the paste into the application in front.
class DictationDesktop {
public:
    virtual ~DictationDesktop() = default;
    virtual QCoro::Task<> writeClipboard(QString text) = 0;
    // False when the paste was not performed; the text is on the clipboard either way.
    virtual QCoro::Task<bool> pasteText(QString text, bool closePreview, bool restoreClipboard) = 0;
};

// The dictation history and its stored audio.
class DictationHistory {
public:
    virtual ~DictationHistory() = default;
    // The new row's id. Both throw when the database cannot be written.
    virtual qint64 addTranscription(const NewTranscription &row) = 0;
    virtual void updateTranscription(qint64 id, const QString &text, const QString &rawText) = 0;
    // Writes the row's WAV file, then marks the row as having audio. Reports no failure.
    virtual QCoro::Task<> saveTranscriptionAudio(qint64 id, QByteArray wav, qint64 audioDurationMs) = 0;
};

// The custom dictionary as the insert from the preview teaches it.
class DictationCorrections {
public:
    virtual ~DictationCorrections() = default;
    // Adds the words of `edited` that `before` lacks to the dictionary and returns them, in the
    // order of their first appearance. Throws when the database cannot be read or written.
    virtual QStringList learnCorrections(const QString &before, const QString &edited) = 0;
};

// The short click played when a recording starts and stops.
class DictationClickSound {
public:
    virtual ~DictationClickSound() = default;
    virtual void play() = 0;
};

// Plays a WAV file, loaded once, through the default audio output. Qt Multimedia comes from a
// module loaded with the first click, so the start does not load it; without the module the
// click stays silent.
class SoundEffectClickSound final : public DictationClickSound {
public:
    explicit SoundEffectClickSound(QString wavPath, QString modulePath = defaultModulePath());
    ~SoundEffectClickSound() override;
    void play() override;

    // The click shipped with the application.
    static QString defaultPath();
    // The module next to the application library.
    static QString defaultModulePath();

private:
    QString m_wavPath;
    QLibrary m_module;
    bool m_tried = false;
    std::unique_ptr<ClickSoundPlayer> m_player;
};

// The periods of the dictation's timers while recording.
struct DictationTimers {
    // The elapsed time shown is refreshed this often.
    std::chrono::milliseconds elapsedTimeTick {200};
    // The recording so far is transcribed this often to hear a snippet's trigger early.
    std::chrono::milliseconds liveCheckPeriod {900};
};

struct AudioRecordingCollaborators {
    DictationSettings &settings;
    DictationAudioInput &microphone;
    DictationTranscriber &transcriber;
    DictationAssistant &assistant;
    DictationDesktop &desktop;
    DictationHistory &history;
    DictationCorrections &corrections;
    DictationClickSound &clickSound;
    // The prompt tables of the clean-up.
    const I18nService &texts;
    std::reference_wrapper<const Clock> clock = Clock::system();
    DictationTimers timers {};
};

// The dictation state machine of the main engine: records the microphone, turns the recording
// into text, routes it (a snippet with placeholders to fill, a whole-utterance snippet, an
// instruction to the assistant, or a plain dictation with an optional clean-up), keeps the
// history row and the audio, and delivers the result to the editable preview, by a paste or to
// the clipboard. Screens and the overlay bridge read its state and follow changed().
//
// Every start and cancel begins a new session; each asynchronous step remembers the session it
// belongs to and drops its result once another has begun.
class AudioRecordingService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AudioRecordingService)

public:
    // The live snippet check needs 0.4 s of audio and stops after 6 s.
    static constexpr qsizetype liveCheckMinBytes = 12800;
    static constexpr qsizetype liveCheckMaxBytes = 192000;

    explicit AudioRecordingService(AudioRecordingCollaborators collaborators, QObject *parent = nullptr);
    ~AudioRecordingService() override;

    // A capture is running or starting.
    bool isRecording() const { return m_isRecording; }
    // A recording is being transcribed or its text routed, or a placeholder's audio transcribed.
    bool isProcessing() const { return m_isProcessing; }
    qint64 elapsedMs() const { return m_elapsedMs; }
    bool previewVisible() const { return m_previewVisible; }
    PreviewPhase previewPhase() const { return m_previewPhase; }
    // While the editable preview is used, the deliverable result.
    QString previewText() const { return m_previewText; }
    QString partialTranscript() const { return m_partialTranscript; }
    std::optional<QString> previewError() const { return m_previewError; }
    // The last dictation ended without a text (no microphone, no speech recognition, the
    // microphone lost); previewError says why. Cleared by the next start and when the preview
    // is closed.
    bool dictationFailed() const { return m_dictationFailed; }
    int activePlaceholderIndex() const { return m_placeholders.activeIndex(); }
    // Grows with every change of the active placeholder or a filled value, so that the preview
    // selects the active placeholder again even when its index stays the same.
    int placeholderStep() const { return m_placeholders.step(); }
    QList<MicrophoneDeviceInfo> availableMicrophones() const { return m_microphones; }

    QCoro::Task<> toggleRecording();
    // True when a recording is running at the end. Refused while recording, processing or
    // starting.
    QCoro::Task<bool> startRecording();
    // While placeholders are being filled, finishes the active placeholder instead.
    QCoro::Task<> stopRecording();
    // Drops everything the current dictation would still produce; always ends idle.
    QCoro::Task<> cancelRecording();
    // Routes one transcript and delivers it. A failure is passed to the caller.
    QCoro::Task<> processTranscribedUtterance(QString text, std::optional<QByteArray> wav, qint64 audioDurationMs);

    // Cuts the audio dictated for the active placeholder and fills it in; on the last
    // placeholder the recording ends. Not recording, it selects the next placeholder.
    QCoro::Task<> advancePlaceholder() { return m_placeholders.advance(); }
    void selectNextPlaceholder() { m_placeholders.selectNext(); }
    // Ignored while recording or processing; the index is kept within the placeholders there are.
    void setActivePlaceholderIndex(int index);

    // The user's edit of the preview; ignored while recording or processing.
    void updatePreviewEditableText(QString text);
    // Pastes the preview's text into the application in front and returns the words learned from
    // the user's edits (for an undo). When the paste fails, the preview stays open with the text,
    // which is on the clipboard, and shows why; the words learned are returned all the same. A
    // database failure while learning or updating the history ends the insert before the paste
    // and is passed on.
    QCoro::Task<QStringList> insertFromPreview();
    // The language model's clean-up of the preview's text. A failure leaves the text as it was
    // and is passed on.
    QCoro::Task<> runPreviewLlmPostProcess();
    // Closes the preview and forgets its text and any audio still held for a placeholder.
    void hidePreview();
    void clearPreviewText();

    // The host's devices, else the capture program's; the previous list stays when none is
    // listed.
    QCoro::Task<QList<MicrophoneDeviceInfo>> refreshMicrophoneDevices();
    // Failures are only logged.
    QCoro::Task<> prewarmMicrophone();

Q_SIGNALS:
    void changed();

private:
    void notify();
    bool isCurrent(int generation) const { return generation == m_sessionGeneration; }
    bool canEditPreview() const { return !m_isRecording && !m_isProcessing; }

    QCoro::Task<> startCapture(QString deviceId);
    QCoro::Task<std::optional<QByteArray>> stopCaptureAndTakeWav();
    void onCaptureLost(const QString &message);
    void onElapsedTick();
    void stopTimers();
    void settlePreview(bool reopen);
    void failDictation(const QString &reason, std::optional<QByteArray> wav, qint64 audioDurationMs);
    bool keepFailedRecording(const QString &reason, const QByteArray &wav, qint64 audioDurationMs);
    qint64 recordedMs() const;

    void onLiveSnippetTick();
    QCoro::Task<> refreshLiveTranscript();
    void updateLivePartialTranscript(const QString &text);
    void abortLiveTranscription();

    std::optional<DictationTextSnippet> matchPlaceholderSnippet(const QString &text,
                                                                const DictationPreferences &preferences) const;
    void activateSnippet(const DictationTextSnippet &snippet, const QString &rawText,
                         const DictationPreferences &preferences);
    void completePreviewWithResult(const QString &rawText, const QString &text, std::optional<qint64> historyId);

    QCoro::Task<> deliverSnippet(DictationTextSnippet snippet, QString utterance, qint64 audioDurationMs,
                                 DictationPreferences preferences, int generation);
    QCoro::Task<> carryOutInstruction(QString utterance, qint64 audioDurationMs, DictationPreferences preferences,
                                      int generation);
    QCoro::Task<> keepFailedInstruction(QString utterance, qint64 audioDurationMs, DictationPreferences preferences,
                                        QString failure, int generation);
    QCoro::Task<> deliverDictation(QString utterance, std::optional<QByteArray> wav, qint64 audioDurationMs,
                                   DictationPreferences preferences, int generation);
    QCoro::Task<> deliverWithoutPreview(QString text, DictationPreferences preferences, int generation);
    QCoro::Task<QString> cleanupText(QString text, DictationPreferences preferences);
    std::optional<qint64> addHistoryRow(const DictationPreferences &preferences, const NewTranscription &row);
    void updateHistoryRow(qint64 id, const QString &text, const QString &rawText);
    void showHistoryFailure(const std::exception &error);
    void saveAudioAfterDelivery(qint64 id, const QByteArray &wav, qint64 audioDurationMs);
    QCoro::Task<> saveAudio(qint64 id, QByteArray wav, qint64 audioDurationMs);
    QCoro::Task<> writeClipboardLater(QString text);

    PlaceholderFilling::Dictation placeholderDictation();
    void beginPlaceholderFinish(bool last);
    QCoro::Task<QString> cleanupPlaceholderValue(QString value);
    QCoro::Task<> showFilledText(QString text, QString rawText);
    QStringList learnFromEdits(const QString &text);
    void endPreviewCleanup(PreviewPhase phase);

    DictationSettings &m_settings;
    DictationAudioInput &m_microphone;
    DictationTranscriber &m_transcriber;
    DictationAssistant &m_assistant;
    DictationDesktop &m_desktop;
    DictationHistory &m_history;
    DictationCorrections &m_corrections;
    DictationClickSound &m_clickSound;
    const I18nService &m_texts;
    const Clock &m_clock;

    // Recording.
    bool m_isRecording = false;
    bool m_isProcessing = false;
    int m_sessionGeneration = 0;
    SharedTask<> m_pendingCaptureStart;
    std::optional<QDateTime> m_recordingStartedAt;
    qint64 m_elapsedMs = 0;
    QTimer *m_elapsedTimer = nullptr;
    PcmAudioBuffer m_audioBuffer;

    // The live snippet check.
    QString m_partialTranscript;
    QTimer *m_liveSnippetTimer = nullptr;
    std::shared_ptr<TranscriptionCancelToken> m_liveCheckInFlight; // the token of the check running
    std::shared_ptr<TranscriptionCancelToken> m_liveCancelToken;
    int m_liveGeneration = 0;
    qsizetype m_lastLiveCheckLength = 0;

    PlaceholderFilling m_placeholders;

    // The preview.
    bool m_previewVisible = false;
    PreviewPhase m_previewPhase = PreviewPhase::listening;
    QString m_previewText;
    QString m_previewBaseText; // as the system last produced it; edits are compared with it
    QString m_previewRawText;
    std::optional<qint64> m_previewHistoryId;
    std::optional<QString> m_previewError;
    bool m_dictationFailed = false;
    bool m_isInserting = false;

    QList<MicrophoneDeviceInfo> m_microphones;
};
