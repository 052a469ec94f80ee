#pragma once

#include <QObject>

class AudioRecordingService;
class OverlayHostService;

// What the main window's screens read of the dictation and start in it.
class DictationControl : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DictationControl)

public:
    using QObject::QObject;

    virtual bool isRecording() const = 0;
    virtual bool isProcessing() const = 0;
    virtual qint64 elapsedMs() const = 0;
    // Started, not awaited: the screens follow changed().
    virtual void toggleRecording() = 0;
    virtual void cancelRecording() = 0;
    // The host could not take the dictation key, so pressing it starts nothing.
    virtual bool dictationKeyUnavailable() const = 0;

Q_SIGNALS:
    void changed();
};

// The dictation of the main engine's recording service, and its key as the overlay bridge hears of it.
// The screens hear of a change of the recording once the events already waiting have been
// handled, all changes until then at once: the floating icon and the microphone that a press of
// the dictation key asks the host for come before the main window's buttons change their look.
class RecordingServiceDictationControl final : public DictationControl {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingServiceDictationControl)

public:
    RecordingServiceDictationControl(AudioRecordingService &recording, const OverlayHostService &overlayHost,
                                     QObject *parent = nullptr);

    bool isRecording() const override;
    bool isProcessing() const override;
    qint64 elapsedMs() const override;
    void toggleRecording() override;
    void cancelRecording() override;
    bool dictationKeyUnavailable() const override;

protected:
    void customEvent(QEvent *event) override;

private:
    void followRecording();

    AudioRecordingService &m_recording;
    const OverlayHostService &m_overlayHost;
    bool m_recordingChangePosted = false;
};
