/*
 * Replaces the placeholders in the preview text with dictated values. While recording, advance()
 * starts a finish(), which takes the audio, waits for the finish before it, transcribes and passes
 * the value to commitText(). Several finishes can overlap, so they share the active index, the
 * failure flag and the held audio, and compare the session number after suspending to drop results
 * of an older session. After a failure, finishes still waiting only hold their audio, and the last
 * one to end resets the shared state.
 */
#include "core/dictation/placeholder_filling.h"

#include "foundation/dictation_text_snippets.h"
#include "foundation/user_error.h"

#include <QStringList>

#include <algorithm>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

PlaceholderFilling::PlaceholderFilling(Dictation dictation, PcmAudioBuffer &audio)
    : m_dictation(std::move(dictation))
    , m_audio(audio)
{
}

int PlaceholderFilling::placeholderCount(const QString &text)
{
    return int(DictationTextSnippetsUtil::findSnippetPlaceholders(text).size());
}

int PlaceholderFilling::clampIndex(int index, int count)
{
    // With no placeholders the upper bound would be -1, below the lower one, which std::clamp does
    // not allow.
    return count > 0 ? std::clamp(index, 0, count - 1) : 0;
}

// Audio a failed last placeholder left behind goes to the placeholder still to be filled.
void PlaceholderFilling::beginRecording(bool filling)
{
    m_pendingTriggerToStrip.reset();
    m_filling = filling;
    // The prefix survives when filling goes on, so a first value that failed can still be put
    // behind it.
    if (m_filling) {
        restoreHeldSegments();
    } else {
        m_heldSegments.clear();
        m_pendingPrefix.clear();
    }
}

void PlaceholderFilling::startSnippet(const QString &trigger)
{
    m_filling = true;
    m_pendingTriggerToStrip = trigger;
    m_pendingPrefix.clear();
}

void PlaceholderFilling::setPendingPrefix(QString prefix)
{
    m_pendingPrefix = std::move(prefix);
}

void PlaceholderFilling::cancel()
{
    // Running finishes are not stopped here; they drop their results once the session number
    // differs.
    m_heldSegments.clear();
    m_failed = false;
    m_pendingTriggerToStrip.reset();
    m_pendingPrefix.clear();
    m_filling = false;
}

void PlaceholderFilling::forget()
{
    m_activeIndex = 0;
    m_pendingPrefix.clear();
    m_heldSegments.clear();
}

void PlaceholderFilling::holdAudio()
{
    if (!m_filling)
        return;
    if (std::optional<QByteArray> wav = m_audio.takeWav())
        m_heldSegments << *wav;
}

// Held audio goes back in front of what was recorded since, so the next advance transcribes
// both together.
void PlaceholderFilling::restoreHeldSegments()
{
    if (m_heldSegments.isEmpty())
        return;
    // Taken out first, because add() only appends. Each held WAV loses its header and holds whole
    // samples, so the joined audio stays aligned.
    const QByteArray newer = m_audio.takeBytes();
    for (const QByteArray &segment : std::as_const(m_heldSegments))
        m_audio.add(segment.mid(PcmAudioBuffer::wavHeaderSize));
    m_audio.add(newer);
    m_heldSegments.clear();
}

QCoro::Task<> PlaceholderFilling::advance()
{
    // After a failure nothing advances until the running finishes have ended. Processing that did
    // not come from an advance blocks it too.
    if (m_failed || (m_dictation.isProcessing() && !m_work.isValid()))
        co_return;
    if (!m_dictation.isRecording()) {
        if (!m_dictation.isProcessing())
            selectNext();
        co_return;
    }
    const int count = placeholderCount(m_dictation.previewText());
    if (count == 0)
        co_return;
    // Each finish waits for the one before it, so values are filled in recording order.
    const SharedTask<> previous = m_work;
    // QCoro tasks run at once up to their first suspension, so finish() may count down before it
    // returns here.
    ++m_pendingFinishes;
    const SharedTask<> work = SharedTask<>::start(finish(clampIndex(m_activeIndex, count), count, previous));
    m_work = work;
    co_await work;
    // A later advance may have put its own task here during the wait; that one must stay.
    if (m_work == work)
        m_work = {};
}

QCoro::Task<> PlaceholderFilling::finish(int index, int count, SharedTask<> previous)
{
    const int session = m_dictation.session();
    // Taken at once, so that only the first finish gets the trigger and prefix and an overlapping
    // one finds none.
    const std::optional<QString> trigger = std::exchange(m_pendingTriggerToStrip, std::nullopt);
    const QString prefix = std::exchange(m_pendingPrefix, QString());
    const bool last = count == index + 1;
    m_dictation.beginFinish(last);
    std::optional<QByteArray> segment;
    if (!last) {
        // Cut before any suspension, so what is spoken from here on belongs to the next
        // placeholder.
        segment = m_audio.takeWav();
        m_activeIndex = index + 1;
    }
    ++m_step;
    m_dictation.notify();

    std::optional<QByteArray> wav;
    try {
        if (last)
            wav = co_await m_dictation.stopCapture();
        else
            wav = segment;
        if (previous.isValid())
            co_await previous;
        // The earlier finish failed and has already held its audio, so appending here keeps the
        // recording order.
        if (isCurrent(session) && m_failed && wav)
            m_heldSegments << *wav;
        // Example: with 3 placeholders the second finish starts with index 1 and count 3. Once the
        // first value is in, 2 are left, so its index becomes 1 + 2 - 3 = 0.
        if (isCurrent(session) && !m_failed) {
            // Values filled meanwhile by earlier finishes have removed placeholders before this one.
            index += placeholderCount(m_dictation.previewText()) - count;
            QString transcript;
            if (wav)
                transcript = co_await m_dictation.transcribe(*wav);
            if (isCurrent(session)) {
                const QString value = trigger ? DictationTextSnippetsUtil::stripLeadingSnippetTrigger(transcript, *trigger)
                                              : transcript.trimmed();
                QStringList parts {prefix, value};
                // Without this, an empty prefix or value would leave a stray space in the joined
                // text.
                parts.removeAll(QString());
                co_await commitText(parts.join(u' '), index, session);
            }
        }
    } catch (const std::exception &error) {
        // The placeholder stays to be filled; its audio waits for the next advance.
        if (isCurrent(session)) {
            // Makes the finishes waiting behind this one hold their audio. The index, trigger and
            // prefix go back as they were, so a retry fills the same placeholder.
            m_failed = true;
            if (wav)
                m_heldSegments << *wav;
            m_activeIndex = index;
            m_pendingTriggerToStrip = trigger;
            m_pendingPrefix = prefix;
            m_dictation.showFailure(userText(error));
        }
    }

    // Counted down even for an older session, because the counter is shared by all sessions.
    --m_pendingFinishes;
    if (!isCurrent(session))
        co_return;
    if (m_pendingFinishes == 0) {
        // Once the recording has ended, the audio stays held until the next recording.
        if (m_dictation.isRecording())
            restoreHeldSegments();
        m_failed = false;
        m_dictation.endProcessing();
        if (!m_dictation.isRecording())
            m_filling = false;
    }
    m_dictation.notify();
}

QCoro::Task<> PlaceholderFilling::commitText(QString text, int index, int session)
{
    QString value = text.trimmed();
    if (value.isEmpty())
        co_return;
    value = co_await m_dictation.cleanUp(value);
    if (!isCurrent(session) || value.trimmed().isEmpty())
        co_return;
    // Read only after the clean-up, since the text can change while that is suspended.
    QString filled = m_dictation.previewText();
    const QList<SnippetPlaceholderRange> placeholders = DictationTextSnippetsUtil::findSnippetPlaceholders(filled);
    if (index < 0 || index >= placeholders.size())
        throw UserError(u"The selected placeholder is no longer available."_s);
    const SnippetPlaceholderRange range = placeholders.at(index);
    filled.replace(range.start, range.end - range.start, value);
    // Filling a placeholder before the active one moves it down: with 1 active, filling 0 makes it
    // 0.
    if (index < m_activeIndex)
        --m_activeIndex;
    m_activeIndex = clampIndex(m_activeIndex, placeholderCount(filled));
    ++m_step;
    co_await m_dictation.showFilledText(filled, text);
}

void PlaceholderFilling::selectNext()
{
    const int count = placeholderCount(m_dictation.previewText());
    if (count == 0)
        return;
    // Wraps around: with 3 placeholders, 2 is followed by 0.
    m_activeIndex = (m_activeIndex + 1) % count;
    ++m_step;
    m_dictation.notify();
}

void PlaceholderFilling::setActiveIndex(int index, const QString &text)
{
    m_activeIndex = clampIndex(index, placeholderCount(text));
}
