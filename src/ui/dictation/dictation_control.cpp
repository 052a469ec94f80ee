#include "ui/dictation/dictation_control.h"

#include "core/dictation/audio_recording_service.h"
#include "core/dictation/overlay_host_service.h"
#include "foundation/async_tasks.h"

RecordingServiceDictationControl::RecordingServiceDictationControl(AudioRecordingService &recording,
                                                                   const OverlayHostService &overlayHost, QObject *parent)
    : DictationControl(parent)
    , m_recording(recording)
    , m_overlayHost(overlayHost)
{
    connect(&m_recording, &AudioRecordingService::changed, this, &DictationControl::changed);
    connect(&m_overlayHost, &OverlayHostService::changed, this, &DictationControl::changed);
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
