#pragma once

#include <QObject>

class AudioRecordingService;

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

Q_SIGNALS:
    void changed();
};

// The dictation of the main engine's recording service.
class RecordingServiceDictationControl final : public DictationControl {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecordingServiceDictationControl)

public:
    explicit RecordingServiceDictationControl(AudioRecordingService &recording, QObject *parent = nullptr);

    bool isRecording() const override;
    bool isProcessing() const override;
    qint64 elapsedMs() const override;
    void toggleRecording() override;
    void cancelRecording() override;

private:
    AudioRecordingService &m_recording;
};
