/*
 * Passes the recording service and the overlay host on to the screens as one DictationControl.
 * Queries read the services directly, so they can already return a new state before changed()
 * announces it. A recording change takes a detour through a posted event, while a change of the
 * overlay host is forwarded at once.
 */
#include "ui/dictation/dictation_control.h"

#include "core/dictation/audio_recording_service.h"
#include "core/dictation/overlay_host_service.h"
#include "foundation/async_tasks.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace {

// Registered at run time, so the number does not collide with other registered event types.
const QEvent::Type recordingChangedEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

RecordingServiceDictationControl::RecordingServiceDictationControl(AudioRecordingService &recording,
                                                                   const OverlayHostService &overlayHost, QObject *parent)
    : DictationControl(parent)
    , m_recording(recording)
    , m_overlayHost(overlayHost)
{
    connect(&m_recording, &AudioRecordingService::changed, this, &RecordingServiceDictationControl::followRecording);
    connect(&m_overlayHost, &OverlayHostService::changed, this, &DictationControl::changed);
}

// Posted with low priority: it waits behind the host calls that the change's other listeners
// post in the same turn, whichever listener ran first.
void RecordingServiceDictationControl::followRecording()
{
    // exchange() returns the previous value: of three changes before delivery, only the first
    // posts an event.
    if (std::exchange(m_recordingChangePosted, true))
        return;
    QCoreApplication::postEvent(this, new QEvent(recordingChangedEvent), Qt::LowEventPriority);
}

void RecordingServiceDictationControl::customEvent(QEvent *event)
{
    if (event->type() != recordingChangedEvent) {
        DictationControl::customEvent(event);
        return;
    }
    // Cleared before the signal, so that a change caused by a listener posts a new event instead
    // of being lost.
    m_recordingChangePosted = false;
    Q_EMIT changed();
}

bool RecordingServiceDictationControl::isRecording() const
{
    return m_recording.isRecording();
}

bool RecordingServiceDictationControl::isProcessing() const
{
    return m_recording.isProcessing();
}

qint64 RecordingServiceDictationControl::elapsedMs() const
{
    return m_recording.elapsedMs();
}

void RecordingServiceDictationControl::toggleRecording()
{
    // The coroutine runs on by itself; its outcome reaches the screens through changed().
    runDetached(m_recording.toggleRecording(), "Starting or stopping a dictation");
}

void RecordingServiceDictationControl::cancelRecording()
{
    runDetached(m_recording.cancelRecording(), "Cancelling a dictation");
}

bool RecordingServiceDictationControl::dictationKeyUnavailable() const
{
    return m_overlayHost.isDictationKeyUnavailable();
}
