#pragma once

#include "channels/method_channel.h"
#include "host/microphone/mic_recorder.h"
#include "host/serial_work_queue.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <optional>

class MicAudioSystem;
class MicPermission;
class SystemLog;

// The host side of the channel "halvix/mic_capture" on the main engine. Through it the
// application library pre-warms the microphone, lists the inputs, starts and stops a
// recording; the host streams the recorded PCM as `data` events and reports a recording that
// stopped by itself with one `interrupted` event.
//
// All microphone work runs in order on the channel's own work queue, so the main thread never
// waits for the audio system. Replies and events are sent on the main thread.
class MicCaptureChannel final : public QObject {
    Q_OBJECT

public:
    static inline const QString channelName = QStringLiteral("halvix/mic_capture");
    static inline const QString permissionMessage = QStringLiteral(
        "Kein Zugriff auf das Mikrofon. Bitte Halvix unter Systemeinstellungen > Datenschutz & Sicherheit > Mikrofon erlauben.");
    static inline const QString startFailedPrefix = QStringLiteral("Mikrofon konnte nicht gestartet werden: ");
    static inline const QString interruptedMessage = QStringLiteral("Das Mikrofon wurde getrennt oder ist nicht mehr verfügbar.");

    MicCaptureChannel(MicAudioSystem &audio, MicPermission &permission, SystemLog &log, QObject *parent = nullptr);
    ~MicCaptureChannel() override;
    Q_DISABLE_COPY_MOVE(MicCaptureChannel)

    // Creates the channel on the messenger and handles its calls, replacing an earlier one.
    void attach(halvix::BinaryMessenger *messenger);
    // Stops a running recording and ends the work queue; the channel answers nothing afterwards.
    void shutDown();

private:
    QCoro::Task<halvix::MethodReply> handle(halvix::MethodCall call);
    QCoro::Task<halvix::MethodReply> start(QString deviceId);
    std::optional<MicRecorder::Failure> startCapture(qint64 generation, const QString &deviceId);
    void sendData(const QByteArray &bytes);
    void handleInterruption(qint64 generation);
    void sendEvent(const QString &method, const QVariant &argument);

    MicPermission &m_permission;
    MicRecorder m_recorder; // used on m_work only
    SerialWorkQueue m_work;
    std::optional<halvix::MethodChannel> m_channel;
    QPointer<halvix::BinaryMessenger> m_messenger;
    // Raised on the main thread as soon as a start or a stop arrives, read on m_work: a start
    // runs only while no later start or stop has arrived, and an interruption counts only for
    // the newest start.
    std::atomic<qint64> m_generation = 0;
};
