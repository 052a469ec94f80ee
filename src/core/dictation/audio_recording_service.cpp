#include "core/dictation/audio_recording_service.h"

#include "core/dictation/agent_detection.h"
#include "core/platform/database_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/prompts.h"
#include "foundation/app_paths.h"
#include "foundation/async_tasks.h"
#include "foundation/log_categories.h"
#include "foundation/user_error.h"
#include "modules/click_sound_module.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString snippetProvider = u"snippet"_s;
const QString agentProvider = u"local-agent"_s;
const QString dictationProvider = u"local-whisper"_s;
const QString dictationCommandSource = u"dictation-command"_s;
// A history row that keeps the audio of a dictation that failed, and says why.
const QString failedDictationProvider = u"dictation-failed"_s;
// Shown beside a delivered dictation whose history row could not be written (a database that is
// read-only, full or held by another program).
const QString historyFailureText = u"Das Diktat wurde übernommen, konnte aber nicht im Verlauf gespeichert werden."_s;
constexpr double cleanupTemperature = 0.3;

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

} // namespace

SoundEffectClickSound::SoundEffectClickSound(QString wavPath, QString modulePath)
    : m_wavPath(std::move(wavPath))
    , m_module(std::move(modulePath))
{
}

// The module stays loaded: the player is gone, but Qt Multimedia may still be winding down.
SoundEffectClickSound::~SoundEffectClickSound() = default;

void SoundEffectClickSound::play()
{
    if (!std::exchange(m_tried, true)) {
        if (const auto create = reinterpret_cast<ClickSoundFactory>(m_module.resolve(clickSoundFactoryName)))
            m_player.reset(create(m_wavPath));
        else
            qCDebug(lcDictation).noquote() << "Click sound module not loaded:" << m_module.errorString();
    }
    if (m_player)
        m_player->play();
}

// 12 ms of a 2 kHz tone fading out, made with
// sox -n -r 44100 -c 1 -b 16 click.wav synth 0.012 sine 2000 fade q 0.001 0.012 0.008 vol 0.6
QString SoundEffectClickSound::defaultPath()
{
    return AppPaths::assetPath(u"sounds/click.wav"_s);
}

QString SoundEffectClickSound::defaultModulePath()
{
    return AppPaths::libraryPath(u"libhalvix_click_sound.so"_s);
}

AudioRecordingService::AudioRecordingService(AudioRecordingCollaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_settings(collaborators.settings)
    , m_microphone(collaborators.microphone)
    , m_transcriber(collaborators.transcriber)
    , m_assistant(collaborators.assistant)
    , m_desktop(collaborators.desktop)
    , m_history(collaborators.history)
    , m_corrections(collaborators.corrections)
    , m_clickSound(collaborators.clickSound)
    , m_texts(collaborators.texts)
    , m_clock(collaborators.clock)
    , m_elapsedTimer(new QTimer(this))
    , m_liveSnippetTimer(new QTimer(this))
    , m_placeholders(placeholderDictation(), m_audioBuffer)
{
    m_elapsedTimer->setInterval(collaborators.timers.elapsedTimeTick);
    m_liveSnippetTimer->setInterval(collaborators.timers.liveCheckPeriod);
    connect(m_elapsedTimer, &QTimer::timeout, this, &AudioRecordingService::onElapsedTick);
    connect(m_liveSnippetTimer, &QTimer::timeout, this, &AudioRecordingService::onLiveSnippetTick);
}

AudioRecordingService::~AudioRecordingService() = default;

PlaceholderFilling::Dictation AudioRecordingService::placeholderDictation()
{
    return {
        .session = [this] { return m_sessionGeneration; },
        .isRecording = [this] { return m_isRecording; },
        .isProcessing = [this] { return m_isProcessing; },
        .previewText = [this] { return m_previewText; },
        .beginFinish = [this](bool last) { beginPlaceholderFinish(last); },
        .endProcessing = [this] { m_isProcessing = false; },
        .stopCapture = [this] { return stopCaptureAndTakeWav(); },
        .transcribe = [this](QByteArray wav) { return m_transcriber.transcribeAudioBytes(std::move(wav)); },
        .cleanUp = [this](QString value) { return cleanupPlaceholderValue(std::move(value)); },
        .showFilledText = [this](QString text, QString rawText) { return showFilledText(std::move(text), std::move(rawText)); },
        .showFailure = [this](QString reason) { m_previewError = std::move(reason); },
        .notify = [this] { notify(); },
    };
}

void AudioRecordingService::notify()
{
    Q_EMIT changed();
}

QCoro::Task<> AudioRecordingService::toggleRecording()
{
    if (m_isRecording)
        co_await stopRecording();
    else
        co_await startRecording();
}

QCoro::Task<bool> AudioRecordingService::startRecording()
{
    if (m_isRecording || m_isProcessing || m_isInserting || m_pendingCaptureStart.isValid())
        co_return false;
    const DictationPreferences preferences = m_settings.preferences();
    m_previewError.reset();
    m_dictationFailed = false;
    const int generation = ++m_sessionGeneration;
    abortLiveTranscription();
    m_lastLiveCheckLength = 0;
    m_audioBuffer.clear();
    m_placeholders.beginRecording(m_previewVisible && PlaceholderFilling::placeholderCount(m_previewText) > 0);
    m_isRecording = true;
    m_partialTranscript.clear();
    m_recordingStartedAt = m_clock.now();
    m_elapsedMs = 0;
    m_pendingCaptureStart = SharedTask<>::start(startCapture(preferences.selectedMicDeviceId));
    if (preferences.showTranscriptionPreview || preferences.editableDictationPopupEnabled) {
        m_previewVisible = true;
        m_previewPhase = m_placeholders.isFilling() ? PreviewPhase::finalResult : PreviewPhase::listening;
    }
    notify();
    // After the notification, which asks for the floating icon: the first click loads Qt
    // Multimedia, and every click starts an audio stream, neither of which the icon waits for.
    if (preferences.audioCuesEnabled)
        m_clickSound.play();

    try {
        co_await m_pendingCaptureStart;
    } catch (const std::exception &error) {
        m_isRecording = false;
        m_placeholders.holdAudio();
        // A start that a cancel overtook fails unseen: the cancel has ended the dictation.
        if (isCurrent(generation))
            failDictation(userText(error), std::nullopt, 0);
        notify();
        m_pendingCaptureStart = {};
        co_return false;
    }
    m_pendingCaptureStart = {};
    // A stop or a capture loss came first: the microphone has already let go of the capture.
    if (!m_isRecording)
        co_return false;

    if (!m_placeholders.isFilling() && preferences.editableDictationPopupEnabled
        && !preferences.dictationTextSnippets.isEmpty())
        m_liveSnippetTimer->start();
    m_elapsedTimer->start();
    notify();
    co_return true;
}

// The callbacks belong to this session: audio and losses of an older one are ignored.
QCoro::Task<> AudioRecordingService::startCapture(QString deviceId)
{
    const int generation = m_sessionGeneration;
    DictationAudioInput::Callbacks callbacks;
    callbacks.onData = [this, generation](const QByteArray &pcm) {
        if (isCurrent(generation))
            m_audioBuffer.add(pcm);
    };
    callbacks.onCaptureLost = [this, generation](const QString &message) {
        if (isCurrent(generation))
            onCaptureLost(message);
    };
    callbacks.onOutputError = [this, generation](const QString &message) {
        if (!isCurrent(generation))
            return;
        m_previewError = message;
        notify();
    };
    callbacks.isCurrent = [this, generation] { return m_isRecording && isCurrent(generation); };
    co_await m_microphone.start(std::move(deviceId), std::move(callbacks));
}

// Waits for a start still in progress (passing on its failure), stops the capture and takes the
// recording; none when it holds fewer than two bytes.
QCoro::Task<std::optional<QByteArray>> AudioRecordingService::stopCaptureAndTakeWav()
{
    const SharedTask<> pendingStart = m_pendingCaptureStart;
    if (pendingStart.isValid())
        co_await pendingStart;
    co_await m_microphone.stop();
    co_return m_audioBuffer.takeWav();
}

QCoro::Task<> AudioRecordingService::stopRecording()
{
    if (!m_isRecording)
        co_return;
    if (m_placeholders.isFilling()) {
        co_await advancePlaceholder();
        co_return;
    }
    stopTimers();
    abortLiveTranscription();
    const int generation = m_sessionGeneration;
    const qint64 audioDurationMs = recordedMs();
    if (m_settings.preferences().audioCuesEnabled)
        m_clickSound.play();
    m_isRecording = false;
    m_isProcessing = true;
    notify();

    std::optional<QByteArray> wav;
    bool routed = false;
    try {
        wav = co_await stopCaptureAndTakeWav();
        const SharedTask<> placeholderWork = m_placeholders.pendingWork();
        if (placeholderWork.isValid())
            co_await placeholderWork;
        if (!isCurrent(generation))
            co_return;
        QString text = m_partialTranscript;
        if (wav)
            text = co_await m_transcriber.transcribeAudioBytes(*wav);
        text = text.trimmed();
        if (!isCurrent(generation))
            co_return;
        if (text.isEmpty()) {
            m_isProcessing = false;
            settlePreview(true);
            notify();
        } else {
            routed = true;
            co_await processTranscribedUtterance(text, wav, audioDurationMs);
        }
    } catch (const std::exception &error) {
        // Before the routing the recording has no row yet: it is kept with the failure. A stop
        // that failed left it in the buffer.
        if (isCurrent(generation)) {
            if (!routed && !wav)
                wav = m_audioBuffer.takeWav();
            failDictation(userText(error), routed ? std::nullopt : wav, audioDurationMs);
        }
    }
    if (isCurrent(generation)) {
        m_isProcessing = false;
        m_placeholders.stopFilling();
        notify();
    }
}

QCoro::Task<> AudioRecordingService::processTranscribedUtterance(QString text, std::optional<QByteArray> wav,
                                                                 qint64 audioDurationMs)
{
    const int generation = m_sessionGeneration;
    const QString utterance = text.trimmed();
    if (utterance.isEmpty()) {
        m_isProcessing = false;
        notify();
        co_return;
    }
    m_isProcessing = true;
    notify();
    const DictationPreferences preferences = m_settings.preferences();

    try {
        // The order of the tests is fixed: a snippet with placeholders at the start, a snippet
        // as the whole utterance, an instruction to the assistant, a plain dictation.
        if (const std::optional<DictationTextSnippet> snippet = matchPlaceholderSnippet(utterance, preferences)) {
            activateSnippet(*snippet, utterance, preferences);
            m_placeholders.setPendingPrefix(
                DictationTextSnippetsUtil::stripLeadingSnippetTrigger(utterance, snippet->trigger));
            m_isProcessing = false;
            // The new recording fills the placeholders; it is a new session, so the end of this
            // one changes nothing.
            co_await startRecording();
            co_return;
        }
        if (const std::optional<DictationTextSnippet> snippet =
                DictationTextSnippetsUtil::matchDictationTextSnippet(utterance, preferences.dictationTextSnippets))
            co_await deliverSnippet(*snippet, utterance, audioDurationMs, preferences, generation);
        else if (preferences.useDictationAgent && AgentDetection::detectAgentName(utterance, preferences.agentName))
            co_await carryOutInstruction(utterance, audioDurationMs, preferences, generation);
        else
            co_await deliverDictation(utterance, wav, audioDurationMs, preferences, generation);
    } catch (const std::exception &) {
        if (isCurrent(generation)) {
            m_isProcessing = false;
            notify();
        }
        throw;
    }
    if (isCurrent(generation)) {
        m_isProcessing = false;
        notify();
    }
}

// The audio of a snippet utterance is never stored.
QCoro::Task<> AudioRecordingService::deliverSnippet(DictationTextSnippet snippet, QString utterance,
                                                    qint64 audioDurationMs, DictationPreferences preferences,
                                                    int generation)
{
    const std::optional<qint64> rowId = addHistoryRow(
        preferences, {.text = snippet.text, .provider = snippetProvider, .rawText = utterance, .audioDurationMs = audioDurationMs});
    if (preferences.editableDictationPopupEnabled)
        completePreviewWithResult(utterance, snippet.text, rowId);
    else
        co_await deliverWithoutPreview(snippet.text, preferences, generation);
}

// The answer goes to the clipboard only, never into the application in front.
QCoro::Task<> AudioRecordingService::carryOutInstruction(QString utterance, qint64 audioDurationMs,
                                                         DictationPreferences preferences, int generation)
{
    m_previewPhase = PreviewPhase::cleanup;
    notify();
    const QString instruction = AgentDetection::stripAgentInvocation(utterance, preferences.agentName);
    QString answer;
    std::optional<QString> failure;
    const ReasoningConfig defaultConfig;
    try {
        answer = co_await m_assistant.processText(utterance, preferences.agentName, defaultConfig);
    } catch (const std::exception &error) {
        failure = userText(error);
        qCDebug(lcDictation).noquote() << u"Dictated instruction failed: "_s + *failure;
    }
    if (!isCurrent(generation))
        co_return;
    if (failure) {
        co_await keepFailedInstruction(utterance, audioDurationMs, preferences, *failure, generation);
        co_return;
    }
    co_await m_desktop.writeClipboard(answer);
    if (!isCurrent(generation))
        co_return;
    m_settings.setLatestAiAgentTrace(
        {instruction, answer, dictationCommandSource, m_clock.now().toString(Qt::ISODateWithMs)});
    addHistoryRow(preferences,
                  {.text = answer, .provider = agentProvider, .rawText = utterance, .audioDurationMs = audioDurationMs});
    m_previewVisible = false;
}

// An instruction without an answer keeps what was dictated, as dictated: in the history, on the
// clipboard and in the editable preview, with the failure shown beside it.
QCoro::Task<> AudioRecordingService::keepFailedInstruction(QString utterance, qint64 audioDurationMs,
                                                           DictationPreferences preferences, QString failure,
                                                           int generation)
{
    const std::optional<qint64> rowId = addHistoryRow(preferences, {.text = utterance,
                                                                    .provider = dictationProvider,
                                                                    .rawText = utterance,
                                                                    .audioDurationMs = audioDurationMs,
                                                                    .model = preferences.whisperModel});
    if (preferences.editableDictationPopupEnabled)
        completePreviewWithResult(utterance, utterance, rowId);
    else
        co_await m_desktop.writeClipboard(utterance);
    if (!isCurrent(generation))
        co_return;
    m_previewError = failure;
    if (m_previewVisible)
        m_previewPhase = PreviewPhase::finalResult;
}

QCoro::Task<> AudioRecordingService::deliverDictation(QString utterance, std::optional<QByteArray> wav,
                                                      qint64 audioDurationMs, DictationPreferences preferences,
                                                      int generation)
{
    QString result = utterance;
    if (preferences.useCleanupModel) {
        m_previewPhase = PreviewPhase::cleanup;
        notify();
        try {
            result = co_await cleanupText(utterance, preferences);
        } catch (const std::exception &error) {
            qCDebug(lcDictation).noquote() << u"Clean-up failed, keeping the transcript: "_s + userText(error);
        }
        if (!isCurrent(generation))
            co_return;
        // A clean-up that leaves nothing would lose the dictation.
        if (isBlank(result))
            result = utterance;
    }

    const bool keepAudio = wav && preferences.audioRetentionDays > 0;
    // The row claims its audio only once the file is written.
    const std::optional<qint64> rowId = addHistoryRow(preferences, {.text = result,
                                                                    .provider = dictationProvider,
                                                                    .rawText = utterance,
                                                                    .audioDurationMs = audioDurationMs,
                                                                    .hasAudio = false,
                                                                    .model = preferences.whisperModel});
    if (rowId && keepAudio)
        saveAudioAfterDelivery(*rowId, *wav, audioDurationMs);

    if (preferences.editableDictationPopupEnabled)
        completePreviewWithResult(utterance, result, rowId);
    else
        co_await deliverWithoutPreview(result, preferences, generation);
}

// A paste into the application in front, else the clipboard; the preview then closes.
QCoro::Task<> AudioRecordingService::deliverWithoutPreview(QString text, DictationPreferences preferences,
                                                           int generation)
{
    if (preferences.autoPasteEnabled)
        co_await m_desktop.pasteText(text, false, !preferences.keepTranscriptionInClipboard);
    else
        co_await m_desktop.writeClipboard(text);
    if (isCurrent(generation))
        m_previewVisible = false;
}

QCoro::Task<QString> AudioRecordingService::cleanupText(QString text, DictationPreferences preferences)
{
    ReasoningConfig config;
    config.systemPrompt = PromptConfig::resolvePrompt(m_texts, PromptKind::cleanup, preferences.agentName,
                                                      preferences.customDictionary, preferences.uiLanguage,
                                                      preferences.preferredLanguage);
    config.temperature = cleanupTemperature;
    co_return co_await m_assistant.processText(std::move(text), std::nullopt, std::move(config));
}

// None while the history is off, and when the row could not be written: the dictation is
// delivered all the same, with the failure shown beside it.
std::optional<qint64> AudioRecordingService::addHistoryRow(const DictationPreferences &preferences,
                                                           const NewTranscription &row)
{
    if (!preferences.dataRetentionEnabled)
        return std::nullopt;
    try {
        return m_history.addTranscription(row);
    } catch (const std::exception &error) {
        showHistoryFailure(error);
        return std::nullopt;
    }
}

void AudioRecordingService::updateHistoryRow(qint64 id, const QString &text, const QString &rawText)
{
    try {
        m_history.updateTranscription(id, text, rawText);
    } catch (const std::exception &error) {
        showHistoryFailure(error);
    }
}

void AudioRecordingService::showHistoryFailure(const std::exception &error)
{
    qCWarning(lcDictation).noquote() << u"History not saved: "_s + userText(error);
    m_previewError = historyFailureText;
}

// Writing the file is synchronous, so it starts once the text (or the failure) is delivered.
void AudioRecordingService::saveAudioAfterDelivery(qint64 id, const QByteArray &wav, qint64 audioDurationMs)
{
    QTimer::singleShot(0, this, [this, id, wav, audioDurationMs] {
        runDetached(saveAudio(id, wav, audioDurationMs), "Audio save");
    });
}

// Not waited for by the dictation; a failure leaves the row without audio.
QCoro::Task<> AudioRecordingService::saveAudio(qint64 id, QByteArray wav, qint64 audioDurationMs)
{
    // The file is written on a worker, so the save suspends; a task awaited from a temporary
    // inside a try block or a condition is mishandled by GCC 12, so it is named first.
    QCoro::Task<> saving = m_history.saveTranscriptionAudio(id, std::move(wav), audioDurationMs);
    try {
        co_await saving;
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Audio of history row %1 not stored: "_s.arg(id) + userText(error);
    }
}

QCoro::Task<> AudioRecordingService::writeClipboardLater(QString text)
{
    try {
        co_await m_desktop.writeClipboard(std::move(text));
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Clipboard not written: "_s + userText(error);
    }
}

QCoro::Task<> AudioRecordingService::cancelRecording()
{
    ++m_sessionGeneration;
    abortLiveTranscription();
    stopTimers();
    m_isRecording = false;
    m_isProcessing = true;
    // The cancel ends idle even when the capture's start or stop fails.
    try {
        co_await stopCaptureAndTakeWav();
        const SharedTask<> placeholderWork = m_placeholders.pendingWork();
        if (placeholderWork.isValid())
            co_await placeholderWork;
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Capture stop failed while cancelling: "_s + userText(error);
    }
    m_placeholders.cancel();
    m_isProcessing = false;
    m_partialTranscript.clear();
    settlePreview(true);
    notify();
}

// The audio recorded so far is not transcribed: it is kept with the failure in the history, or,
// while placeholders are filled, held for the next recording.
void AudioRecordingService::onCaptureLost(const QString &message)
{
    m_isRecording = false;
    stopTimers();
    abortLiveTranscription();
    m_placeholders.holdAudio();
    failDictation(message, m_audioBuffer.takeWav(), recordedMs());
    notify();
}

qint64 AudioRecordingService::recordedMs() const
{
    return m_recordingStartedAt ? m_recordingStartedAt->msecsTo(m_clock.now()) : 0;
}

// The preview stays open with the reason until the user closes it, also without text and also
// where the settings show no preview: a failed dictation never passes unnoticed.
void AudioRecordingService::failDictation(const QString &reason, std::optional<QByteArray> wav, qint64 audioDurationMs)
{
    qCDebug(lcDictation).noquote() << u"Dictation failed: "_s + reason;
    const bool kept = wav && keepFailedRecording(reason, *wav, audioDurationMs);
    m_previewError = kept ? QString(reason + u' '
                                    + m_texts.t(u"transcriptionPreview.recordingKept"_s,
                                                u"Die Aufnahme ist im Verlauf gespeichert."_s))
                          : reason;
    m_dictationFailed = true;
    settlePreview(false);
}

// A history row that says why the dictation failed, with the recording as its audio. False while
// the history is off or cannot be written.
bool AudioRecordingService::keepFailedRecording(const QString &reason, const QByteArray &wav, qint64 audioDurationMs)
{
    const DictationPreferences preferences = m_settings.preferences();
    const QString text = m_texts.t(u"transcriptionPreview.failedHistoryEntry"_s, u"Diktat fehlgeschlagen: {{ reason }}"_s,
                                   {{u"reason"_s, reason}});
    const std::optional<qint64> rowId = addHistoryRow(preferences, {.text = text,
                                                                    .provider = failedDictationProvider,
                                                                    .audioDurationMs = audioDurationMs,
                                                                    .hasAudio = false,
                                                                    .model = preferences.whisperModel});
    if (!rowId)
        return false;
    saveAudioAfterDelivery(*rowId, wav, audioDurationMs);
    return true;
}

void AudioRecordingService::onElapsedTick()
{
    if (!m_recordingStartedAt)
        return;
    m_elapsedMs = m_recordingStartedAt->msecsTo(m_clock.now());
    notify();
}

void AudioRecordingService::stopTimers()
{
    m_elapsedTimer->stop();
    m_liveSnippetTimer->stop();
}

// A preview holding text stays on it as a result (shown again when `reopen`); an empty one
// closes, unless it shows why the dictation failed.
void AudioRecordingService::settlePreview(bool reopen)
{
    if (isBlank(m_previewText) && !m_dictationFailed) {
        m_previewVisible = false;
        return;
    }
    m_previewPhase = PreviewPhase::finalResult;
    if (reopen || m_dictationFailed)
        m_previewVisible = true;
}

// The live check sends the whole recording each time, so it stops once that grows past 6 s.
void AudioRecordingService::onLiveSnippetTick()
{
    if (m_audioBuffer.length() > liveCheckMaxBytes) {
        m_liveSnippetTimer->stop();
        return;
    }
    runDetached(refreshLiveTranscript(), "Live transcript");
}

QCoro::Task<> AudioRecordingService::refreshLiveTranscript()
{
    if (!m_isRecording || m_placeholders.isFilling() || m_liveCheckInFlight)
        co_return;
    const qsizetype length = m_audioBuffer.length();
    if (length < liveCheckMinBytes || length == m_lastLiveCheckLength)
        co_return;
    const std::optional<QByteArray> wav = m_audioBuffer.snapshotWav();
    m_lastLiveCheckLength = length;
    const int generation = m_sessionGeneration;
    const int liveGeneration = m_liveGeneration;
    const auto token = std::make_shared<TranscriptionCancelToken>();
    if (m_liveCancelToken)
        m_liveCancelToken->cancel();
    m_liveCancelToken = token;
    m_liveCheckInFlight = token;
    const auto stillWanted = [&] {
        return !token->isCancelled() && isCurrent(generation) && liveGeneration == m_liveGeneration;
    };

    try {
        const QString text = co_await m_transcriber.transcribeLiveAudioBytes(*wav, token);
        if (m_isRecording && stillWanted())
            updateLivePartialTranscript(text);
    } catch (const std::exception &error) {
        // No further checks in this recording; the recording goes on.
        if (stillWanted()) {
            m_previewError = userText(error);
            m_liveSnippetTimer->stop();
            notify();
        }
    }
    if (m_liveCancelToken == token)
        m_liveCancelToken.reset();
    if (m_liveCheckInFlight == token)
        m_liveCheckInFlight.reset();
}

void AudioRecordingService::updateLivePartialTranscript(const QString &text)
{
    if (!m_isRecording || m_placeholders.isFilling())
        return;
    m_partialTranscript = text;
    if (m_previewVisible)
        m_previewPhase = PreviewPhase::live;
    const DictationPreferences preferences = m_settings.preferences();
    if (const std::optional<DictationTextSnippet> snippet = matchPlaceholderSnippet(text, preferences))
        activateSnippet(*snippet, text, preferences);
    notify();
}

void AudioRecordingService::abortLiveTranscription()
{
    ++m_liveGeneration;
    if (m_liveCancelToken)
        std::exchange(m_liveCancelToken, nullptr)->cancel();
}

// Only the editable preview fills placeholders.
std::optional<DictationTextSnippet> AudioRecordingService::matchPlaceholderSnippet(
    const QString &text, const DictationPreferences &preferences) const
{
    if (!preferences.editableDictationPopupEnabled)
        return std::nullopt;
    std::optional<DictationTextSnippet> snippet =
        DictationTextSnippetsUtil::matchDictationTextSnippetAtStart(text, preferences.dictationTextSnippets);
    if (snippet && PlaceholderFilling::placeholderCount(snippet->text) == 0)
        return std::nullopt;
    return snippet;
}

// From a live transcript the recording goes on and fills the first placeholder; the trigger's
// words are stripped from its value.
void AudioRecordingService::activateSnippet(const DictationTextSnippet &snippet, const QString &rawText,
                                            const DictationPreferences &preferences)
{
    m_placeholders.startSnippet(snippet.trigger);
    m_liveSnippetTimer->stop();
    abortLiveTranscription();
    m_partialTranscript.clear();
    const std::optional<qint64> rowId =
        addHistoryRow(preferences, {.text = snippet.text, .provider = snippetProvider, .rawText = rawText});
    completePreviewWithResult(rawText, snippet.text, rowId);
}

// A result fills the active placeholder of the preview's text, or is appended to a text without
// placeholders, so that successive dictations gather until the preview is inserted or closed.
void AudioRecordingService::completePreviewWithResult(const QString &rawText, const QString &text,
                                                      std::optional<qint64> historyId)
{
    const bool hasText = m_previewVisible && !isBlank(m_previewText);
    const QList<SnippetPlaceholderRange> placeholders = DictationTextSnippetsUtil::findSnippetPlaceholders(m_previewText);
    QString newText;
    if (hasText && !placeholders.isEmpty()) {
        const int index = PlaceholderFilling::clampIndex(m_placeholders.activeIndex(), int(placeholders.size()));
        const SnippetPlaceholderRange range = placeholders.at(index);
        newText = QString(m_previewText.left(range.start) + text + m_previewText.mid(range.end));
        m_placeholders.setActiveIndex(index, newText);
    } else if (hasText) {
        const bool separated = m_previewText.endsWith(u' ') || m_previewText.endsWith(u'\n');
        newText = QString(m_previewText + (separated ? u""_s : u" "_s) + text);
    } else {
        newText = text;
        m_placeholders.setActiveIndex(0, newText);
    }
    m_previewText = newText;
    m_previewBaseText = newText;
    m_previewRawText = rawText;
    if (historyId)
        m_previewHistoryId = historyId;
    m_previewPhase = PreviewPhase::finalResult;
    m_previewVisible = true;
    m_placeholders.markChanged();
    runDetached(writeClipboardLater(newText), "Clipboard write");
    notify();
}

// Enters processing for the finish of a placeholder; the last one ends the recording.
void AudioRecordingService::beginPlaceholderFinish(bool last)
{
    abortLiveTranscription();
    m_isProcessing = true;
    m_previewError.reset();
    if (last) {
        m_isRecording = false;
        stopTimers();
    }
}

QCoro::Task<QString> AudioRecordingService::cleanupPlaceholderValue(QString value)
{
    const DictationPreferences preferences = m_settings.preferences();
    if (preferences.useCleanupModel)
        value = co_await cleanupText(value, preferences);
    co_return value;
}

QCoro::Task<> AudioRecordingService::showFilledText(QString text, QString rawText)
{
    m_previewText = std::move(text);
    m_previewBaseText = m_previewText;
    m_previewRawText = rawText;
    m_partialTranscript.clear();
    m_previewPhase = PreviewPhase::finalResult;
    if (m_previewHistoryId)
        updateHistoryRow(*m_previewHistoryId, m_previewText, rawText);
    co_await m_desktop.writeClipboard(m_previewText);
}

void AudioRecordingService::setActivePlaceholderIndex(int index)
{
    if (!canEditPreview())
        return;
    m_placeholders.setActiveIndex(index, m_previewText);
    m_placeholders.markChanged();
    notify();
}

// The text the system produced stays as it was, so that the insert learns from the edits.
void AudioRecordingService::updatePreviewEditableText(QString text)
{
    if (!canEditPreview())
        return;
    m_previewText = std::move(text);
    m_placeholders.keepActiveWithin(m_previewText);
    runDetached(writeClipboardLater(m_previewText), "Clipboard write");
    notify();
}

QCoro::Task<QStringList> AudioRecordingService::insertFromPreview()
{
    if (m_isInserting || !m_previewVisible || m_previewPhase != PreviewPhase::finalResult || !canEditPreview()
        || isBlank(m_previewText))
        co_return QStringList();
    const QString text = m_previewText.trimmed();
    // Both throw a database failure, and nothing is pasted then.
    const QStringList learned = learnFromEdits(text);
    if (m_previewHistoryId)
        m_history.updateTranscription(*m_previewHistoryId, text,
                                      m_previewRawText.isEmpty() ? m_previewBaseText : m_previewRawText);

    m_isInserting = true;
    m_previewError.reset();
    m_previewVisible = false;
    notify();
    // The inserted text stays on the clipboard, also when the paste fails.
    QCoro::Task<bool> pasting = m_desktop.pasteText(text, true, false);
    std::optional<QString> failure;
    try {
        const bool pasted = co_await pasting;
        if (!pasted)
            failure = m_texts.t(u"transcriptionPreview.insertFailed"_s,
                                u"Einfügen nicht möglich: Das Zielfenster ist nicht mehr aktiv. Der Text liegt in der "
                                u"Zwischenablage."_s);
    } catch (const std::exception &error) {
        failure = userText(error);
    }
    if (!failure)
        hidePreview();
    m_isInserting = false;
    // Nothing counts as inserted: the preview shows the text again, with the reason, and the
    // words learned are still offered for an undo.
    if (failure) {
        m_previewVisible = true;
        m_previewError = failure;
    }
    notify();
    co_return learned;
}

QStringList AudioRecordingService::learnFromEdits(const QString &text)
{
    if (!m_settings.preferences().autoLearnCorrections || m_previewBaseText.isEmpty() || m_previewBaseText == text)
        return {};
    return m_corrections.learnCorrections(m_previewBaseText, text);
}

// A result arriving after the user edited the text, closed the preview or dictated anew is
// dropped, so that it never overwrites what the user has since done.
QCoro::Task<> AudioRecordingService::runPreviewLlmPostProcess()
{
    if (!canEditPreview() || isBlank(m_previewText))
        co_return;
    const PreviewPhase phase = m_previewPhase;
    const QString original = m_previewText;
    const int generation = m_sessionGeneration;
    m_previewPhase = PreviewPhase::cleanup;
    notify();

    QCoro::Task<QString> cleaning = cleanupText(original.trimmed(), m_settings.preferences());
    try {
        const QString result = co_await cleaning;
        if (isCurrent(generation) && m_previewText == original && !isBlank(result)) {
            m_previewText = result.trimmed();
            co_await m_desktop.writeClipboard(m_previewText);
        }
    } catch (const std::exception &) {
        endPreviewCleanup(phase);
        throw;
    }
    endPreviewCleanup(phase);
}

void AudioRecordingService::endPreviewCleanup(PreviewPhase phase)
{
    if (m_previewPhase == PreviewPhase::cleanup)
        m_previewPhase = phase;
    notify();
}

void AudioRecordingService::hidePreview()
{
    m_previewVisible = false;
    m_previewPhase = PreviewPhase::listening;
    m_previewText.clear();
    m_previewBaseText.clear();
    m_previewRawText.clear();
    m_previewHistoryId.reset();
    m_placeholders.forget();
    m_partialTranscript.clear();
    m_previewError.reset();
    m_dictationFailed = false;
    notify();
}

void AudioRecordingService::clearPreviewText()
{
    m_previewText.clear();
    m_placeholders.keepActiveWithin(m_previewText);
    notify();
}

QCoro::Task<QList<MicrophoneDeviceInfo>> AudioRecordingService::refreshMicrophoneDevices()
{
    const QPointer<AudioRecordingService> alive(this);
    try {
        const QList<MicrophoneDeviceInfo> devices = co_await m_microphone.listDevices();
        // The listing can outlive the service, for one whose screen asked and went.
        if (!alive)
            co_return devices;
        if (!devices.isEmpty()) {
            m_microphones = devices;
            notify();
        }
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Microphone listing failed: "_s + userText(error);
    }
    if (!alive)
        co_return {};
    // A copy: QCoro's co_return moves from a named member.
    const QList<MicrophoneDeviceInfo> current = m_microphones;
    co_return current;
}

QCoro::Task<> AudioRecordingService::prewarmMicrophone()
{
    try {
        co_await m_microphone.prewarm();
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Microphone prewarm failed: "_s + userText(error);
    }
}
