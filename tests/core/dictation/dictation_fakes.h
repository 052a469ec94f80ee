/*
 * Implements the dictation interfaces in memory, so a test steers and inspects them through public
 * fields. The coroutine fakes note a call first, then wait on their latch if one is set, and then
 * raise the stored failure or answer; a test can thus see a call that is still suspended. The row
 * writes of the history are the other way round and fail before they note anything. Latches are
 * plain pointers: the test owns them, and they must outlive the calls waiting on them.
 */
#pragma once

// Recording fakes of everything the dictation state machine works with. Each notes what it was
// asked, answers from what the test set, and can hold a call in flight on a latch.

#include "core/dictation/audio_recording_service.h"
#include "core/platform/database_service.h"

#include "support/latch.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dictationfakes {

using namespace Qt::StringLiterals;
using testsupport::Latch;

// A failure the fake raises, given as the exception itself.
template <typename Exception>
std::exception_ptr failure(const Exception &exception)
{
    return std::make_exception_ptr(exception);
}

class FakeSettings final : public DictationSettings {
public:
    DictationPreferences values;
    QList<AiAgentTraceEntry> traces;

    DictationPreferences preferences() const override { return values; }
    void setLatestAiAgentTrace(const AiAgentTraceEntry &trace) override { traces << trace; }
};

class FakeMicrophone final : public DictationAudioInput {
public:
    QStringList log; // "start <device>", "released" (a start no longer wanted), "stop", "prewarm", "list"
    Latch *startLatch = nullptr;
    std::exception_ptr startFailure;
    std::exception_ptr stopFailure;
    std::exception_ptr prewarmFailure;
    QList<MicrophoneDeviceInfo> devices;
    Callbacks callbacks;

    QCoro::Task<> start(QString deviceId, Callbacks given) override
    {
        log << u"start "_s + deviceId;
        callbacks = std::move(given);
        // The entry and the callbacks are stored before this wait, so a test can see the pending
        // start and withdraw the recording before the start goes on.
        if (startLatch)
            co_await *startLatch;
        if (startFailure)
            std::rethrow_exception(startFailure);
        // Asked after the latch, so a recording stopped while its start was held is logged as
        // released. Without an isCurrent callback the start counts as still wanted.
        if (callbacks.isCurrent && !callbacks.isCurrent())
            log << u"released"_s;
    }
    QCoro::Task<> stop() override
    {
        log << u"stop"_s;
        if (stopFailure)
            std::rethrow_exception(stopFailure);
        co_return;
    }
    QCoro::Task<QList<MicrophoneDeviceInfo>> listDevices() override
    {
        log << u"list"_s;
        co_return QList(devices); // co_return would move from the member
    }
    QCoro::Task<> prewarm() override
    {
        log << u"prewarm"_s;
        if (prewarmFailure)
            std::rethrow_exception(prewarmFailure);
        co_return;
    }

    int count(const QString &entry) const { return int(log.count(entry)); }
    // Goes to the callbacks of the latest start(), so a start must have come first; a second start
    // replaces the receiver.
    void feed(const QByteArray &pcm) const { callbacks.onData(pcm); }
    void lose(const QString &message) const { callbacks.onCaptureLost(message); }
};

// A transcription held until the test answers it, which it may do in any order.
class HeldTranscription {
public:
    QByteArray wav;

    // The text is stored before the latch opens, because result() reads it as soon as it goes on.
    void answer(const QString &text)
    {
        m_text = text;
        m_answered.release();
    }
    void fail(std::exception_ptr failure)
    {
        m_failure = std::move(failure);
        m_answered.release();
    }
    bool answered() const { return m_answered.isOpen(); }

    QCoro::Task<QString> result()
    {
        co_await m_answered;
        // A stored failure wins over a text.
        if (m_failure)
            std::rethrow_exception(m_failure);
        co_return QString(m_text);
    }

private:
    Latch m_answered;
    QString m_text;
    std::exception_ptr m_failure;
};

class FakeTranscriber final : public DictationTranscriber {
public:
    // While set, every transcription waits in `held` for the test's answer.
    bool holdReplies = false;
    // Held by pointer so that an entry keeps its address when the vector grows: a suspended
    // transcribeAudioBytes() still refers to its own entry. Removing an entry before its call has
    // ended would leave that call with a dangling reference.
    std::vector<std::unique_ptr<HeldTranscription>> held;
    QStringList answers; // played in order, then `defaultAnswer`
    QString defaultAnswer = u"Diktierter Text"_s;
    std::exception_ptr failure;
    Latch *latch = nullptr;
    QList<QByteArray> wavs;

    QString liveAnswer;
    std::exception_ptr liveFailure;
    Latch *liveLatch = nullptr;
    QList<QByteArray> liveWavs;
    QList<std::shared_ptr<TranscriptionCancelToken>> liveTokens;

    QCoro::Task<QString> transcribeAudioBytes(QByteArray wav) override
    {
        wavs << wav;
        // This branch passes by latch, failure and answers; a held call ends through answer() or
        // fail() on its entry.
        if (holdReplies) {
            held.push_back(std::make_unique<HeldTranscription>());
            HeldTranscription &transcription = *held.back();
            transcription.wav = wav;
            co_return co_await transcription.result();
        }
        if (latch)
            co_await *latch;
        // The exchange clears the failure as it is raised, so it hits one call and the next one is
        // answered again. liveFailure below stays set instead.
        if (failure)
            std::rethrow_exception(std::exchange(failure, nullptr));
        // With answers {"A", "B"} three calls give "A", "B" and then defaultAnswer.
        co_return answers.isEmpty() ? defaultAnswer : answers.takeFirst();
    }
    QCoro::Task<QString> transcribeLiveAudioBytes(QByteArray wav, std::shared_ptr<TranscriptionCancelToken> token) override
    {
        liveWavs << wav;
        liveTokens << token;
        if (liveLatch)
            co_await *liveLatch;
        // Checked after the latch, so a test can cancel while the call is held. A cancelled call
        // gives an empty text even when liveFailure is set. The token must not be null.
        if (token->isCancelled())
            co_return QString();
        if (liveFailure)
            std::rethrow_exception(liveFailure);
        co_return QString(liveAnswer);
    }
};

struct AssistantCall {
    QString text;
    std::optional<QString> agentName;
    std::optional<QString> systemPrompt;
    double temperature = 0;
};

class FakeAssistant final : public DictationAssistant {
public:
    QString cleanupAnswer = u"Bereinigter Text."_s;
    QString instructionAnswer = u"Die Antwort des Assistenten."_s;
    std::exception_ptr failure;
    Latch *latch = nullptr;
    QList<AssistantCall> calls;

    QCoro::Task<QString> processText(QString text, std::optional<QString> agentName, ReasoningConfig config) override
    {
        calls << AssistantCall {text, agentName, config.systemPrompt, config.temperature};
        if (latch)
            co_await *latch;
        if (failure)
            std::rethrow_exception(failure);
        // Decides by whether a name was given, not by its content: an empty but present name still
        // gets instructionAnswer.
        co_return QString(agentName ? instructionAnswer : cleanupAnswer);
    }
};

class FakeDesktop final : public DictationDesktop {
public:
    QString clipboard;
    QStringList log; // "clipboard <text>", "paste <text> restore|keep"
    bool pasteSucceeds = true;
    std::exception_ptr pasteFailure;
    Latch *pasteLatch = nullptr;

    QCoro::Task<> writeClipboard(QString text) override
    {
        clipboard = text;
        log << u"clipboard "_s + text;
        co_return;
    }
    QCoro::Task<bool> pasteText(QString text, bool, bool restoreClipboard) override
    {
        // The text lands on the clipboard before the latch and stays there when the paste fails.
        // With restoreClipboard the wish is only logged; the earlier content is not put back. The
        // unnamed flag is not recorded.
        clipboard = text;
        log << u"paste "_s + text + (restoreClipboard ? u" restore"_s : u" keep"_s);
        if (pasteLatch)
            co_await *pasteLatch;
        if (pasteFailure)
            std::rethrow_exception(pasteFailure);
        co_return pasteSucceeds;
    }
};

struct AudioSave {
    qint64 id = 0;
    QByteArray wav;
    qint64 durationMs = 0;
};

class FakeHistory final : public DictationHistory {
public:
    QList<NewTranscription> rows; // row i has the id i + 1
    QStringList updates; // "<id>: <text> | <raw text>"
    QList<AudioSave> audio; // the saves asked for
    QList<qint64> audioWritten; // the saves finished
    Latch *audioLatch = nullptr;
    std::exception_ptr writeFailure; // raised by every row write while set

    qint64 addTranscription(const NewTranscription &row) override
    {
        // Failing before the row is noted keeps the ids without gaps: after two stored rows and
        // one failed write, the next row gets id 3.
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        rows << row;
        return rows.size();
    }
    void updateTranscription(qint64 id, const QString &text, const QString &rawText) override
    {
        if (writeFailure)
            std::rethrow_exception(writeFailure);
        // Both texts go in through one arg() call, so a "%3" inside text is not replaced by
        // rawText.
        updates << u"%1: %2 | %3"_s.arg(id).arg(text, rawText);
    }
    QCoro::Task<> saveTranscriptionAudio(qint64 id, QByteArray wav, qint64 audioDurationMs) override
    {
        audio << AudioSave {id, wav, audioDurationMs};
        // The save is noted in audio before the wait and in audioWritten after it, which tells a
        // save in flight from a finished one.
        if (audioLatch)
            co_await *audioLatch;
        audioWritten << id;
    }
};

class FakeCorrections final : public DictationCorrections {
public:
    QStringList learned; // what the next learning returns
    QStringList calls; // "<before> -> <edited>"
    std::exception_ptr failure;

    QStringList learnCorrections(const QString &before, const QString &edited) override
    {
        calls << before + u" -> "_s + edited;
        if (failure)
            std::rethrow_exception(failure);
        // Not cleared by the call: later calls return the same words until the test changes them.
        return learned;
    }
};

class FakeClickSound final : public DictationClickSound {
public:
    int plays = 0;
    std::function<void()> onPlay;
    void play() override
    {
        ++plays;
        // Runs after the count went up, so a hook that reads plays finds this click included.
        if (onPlay)
            onPlay();
    }
};

} // namespace dictationfakes
