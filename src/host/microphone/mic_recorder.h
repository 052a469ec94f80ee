#pragma once

#include "host/microphone/mic_audio_system.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class MicPermission;
class SystemLog;

// Records the microphone as 16 kHz mono signed 16-bit PCM in buffers of 100 ms, hands each
// buffer to a data callback and reports when the recording stopped by itself. Chooses the input
// from the device id the application library sends and falls back to the default input when
// that device cannot be used.
//
// start, stop, listDevices and prewarm are called on one thread only (the microphone's work
// queue); the stream's handlers may run on an audio thread meanwhile.
class MicRecorder final {
public:
    struct Device {
        QString id; // position in the list of the moment, as decimal text
        QString uid;
        QString name;
        bool isBuiltIn = false;
    };
    using Failure = MicFailure;
    using DataCallback = std::function<void(const QByteArray &bytes)>;
    using InterruptionCallback = std::function<void()>;

    static constexpr qsizetype bufferBytes = 3200; // 1600 frames, 100 ms

    MicRecorder(MicAudioSystem &audio, const MicPermission &permission, SystemLog &log);
    ~MicRecorder();
    Q_DISABLE_COPY_MOVE(MicRecorder)

    std::optional<Failure> start(const QString &deviceId, DataCallback onData, InterruptionCallback onInterrupted);
    void stop();
    bool isRecording() const { return m_queue != nullptr; }

    QList<Device> listDevices() const;
    void prewarm();

    // The uid of the input a device id names, or none for the default input.
    std::optional<QString> resolveDeviceUid(const QString &deviceId) const;

private:
    std::optional<Failure> openQueue(const std::optional<QString> &uid, DataCallback onData, InterruptionCallback onInterrupted);
    void inputCallback(QByteArrayView bytes);
    void runningListener();
    void setInterruptionCallback(InterruptionCallback callback);

    MicAudioSystem &m_audio;
    const MicPermission &m_permission;
    SystemLog &m_log;
    std::unique_ptr<MicInputStream> m_queue;
    // Set before the stream starts and cleared after it stopped, so the stream's thread reads
    // them without a lock.
    DataCallback m_onData;
    QByteArray m_filling;
    QMutex m_interruptLock;
    InterruptionCallback m_onInterrupted; // guarded by m_interruptLock
};
