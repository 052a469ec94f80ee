#pragma once

#include "core/dictation/pcm_audio_buffer.h"
#include "foundation/async_tasks.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Fills the placeholders of a snippet in the preview, one recorded value after the other: each
// advance cuts the audio dictated for the active placeholder, transcribes it and fills it in,
// in recording order; the last one ends the recording. A value that fails leaves its
// placeholder to be filled and its audio held for the next advance or recording.
class PlaceholderFilling final {
public:
    // What the filling needs from the dictation that owns it.
    struct Dictation {
        // The number of the current session; a step of an older one drops its result.
        std::function<int()> session;
        std::function<bool()> isRecording;
        std::function<bool()> isProcessing;
        std::function<QString()> previewText;
        // Enters processing for a finish; the finish of the last placeholder ends the recording.
        std::function<void(bool last)> beginFinish;
        std::function<void()> endProcessing;
        // Stops the capture and takes the recording, as a stop does.
        std::function<QCoro::Task<std::optional<QByteArray>>()> stopCapture;
        std::function<QCoro::Task<QString>(QByteArray wav)> transcribe;
        // The value as the clean-up leaves it, when the settings ask for one.
        std::function<QCoro::Task<QString>(QString value)> cleanUp;
        // Shows the preview's text with a value filled in, dictated as `rawText`.
        std::function<QCoro::Task<>(QString text, QString rawText)> showFilledText;
        std::function<void(QString reason)> showFailure;
        std::function<void()> notify;
    };

    PlaceholderFilling(Dictation dictation, PcmAudioBuffer &audio);

    static int placeholderCount(const QString &text);
    // The index kept within the placeholders there are; 0 when there are none.
    static int clampIndex(int index, int count);

    // A recording is filling placeholders.
    bool isFilling() const { return m_filling; }
    int activeIndex() const { return m_activeIndex; }
    // Grows with every change of the active placeholder or a filled value.
    int step() const { return m_step; }
    // The finishes still running; a stop or cancel waits for them.
    SharedTask<> pendingWork() const { return m_work; }

    // A recording starts: one that fills placeholders takes back the audio held for them,
    // another one forgets it.
    void beginRecording(bool filling);
    // A snippet with placeholders was heard at the start of the recording: its trigger's
    // words are stripped from the first value.
    void startSnippet(const QString &trigger);
    // Words dictated after the trigger, in front of the first value.
    void setPendingPrefix(QString prefix);
    void stopFilling() { m_filling = false; }
    // A cancel: nothing held or pending stays.
    void cancel();
    // The preview closed.
    void forget();

    // While filling, a recording that ends without an advance keeps its audio for the next
    // recording, which fills the same placeholder.
    void holdAudio();

    // Not recording, it selects the next placeholder.
    QCoro::Task<> advance();
    void selectNext();
    // The index is kept within the placeholders of `text`.
    void setActiveIndex(int index, const QString &text);
    void keepActiveWithin(const QString &text) { setActiveIndex(m_activeIndex, text); }
    void markChanged() { ++m_step; }

private:
    bool isCurrent(int session) const { return session == m_dictation.session(); }
    QCoro::Task<> finish(int index, int count, SharedTask<> previous);
    QCoro::Task<> commitText(QString text, int index, int session);
    void restoreHeldSegments();

    Dictation m_dictation;
    PcmAudioBuffer &m_audio;

    bool m_filling = false;
    std::optional<QString> m_pendingTriggerToStrip;
    QString m_pendingPrefix;
    SharedTask<> m_work;
    int m_pendingFinishes = 0;
    bool m_failed = false;
    QList<QByteArray> m_heldSegments; // WAVs of failed placeholder segments, in recording order
    int m_activeIndex = 0;
    int m_step = 0;
};
