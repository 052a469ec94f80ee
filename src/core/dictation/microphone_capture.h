#pragma once

#include "foundation/async_tasks.h"
#include "foundation/user_error.h"

#include "channels/method_channel.h"
#include "core/platform/host_messenger_binding.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

class QProcess;

// An entry of the microphone list. The host's ids are list positions as decimal text.
struct MicrophoneDeviceInfo {
    QString id;
    QString name;

    friend bool operator==(const MicrophoneDeviceInfo &, const MicrophoneDeviceInfo &) = default;
};

// The microphone could not be started; the message is the user's text.
class MicrophoneCaptureException final : public UserError {
public:
    MicrophoneCaptureException(const QString &message, bool permissionDenied);

    bool isPermissionDenied() const { return m_permissionDenied; }

private:
    bool m_permissionDenied = false;
};

// A microphone that delivers 16 kHz mono signed 16-bit little-endian PCM.
class MicrophoneCapture {
public:
    using DataCallback = std::function<void(const QByteArray &pcm)>;
    using InterruptedCallback = std::function<void(const QString &message)>;

    MicrophoneCapture() = default;
    virtual ~MicrophoneCapture() = default;
    Q_DISABLE_COPY_MOVE(MicrophoneCapture)

    virtual QCoro::Task<> start(QString deviceId, DataCallback onData, InterruptedCallback onInterrupted) = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<QList<MicrophoneDeviceInfo>> listDevices() = 0;
    virtual QCoro::Task<> prewarm() = 0;
};

// The library side of the host's microphone channel "halvix/mic_capture", over the messenger of
// the main engine. Without one, the host counts as lacking the channel.
class MethodChannelMicrophoneCapture final : public MicrophoneCapture {
public:
    explicit MethodChannelMicrophoneCapture(const HostMessengerBinding &host);
    ~MethodChannelMicrophoneCapture() override;

    // Raises MicrophoneCaptureException when the host refuses; other failures (a host without
    // the channel included) pass unchanged. Either way the callbacks are dropped.
    QCoro::Task<> start(QString deviceId, DataCallback onData, InterruptedCallback onInterrupted) override;
    QCoro::Task<> stop() override;
    QCoro::Task<QList<MicrophoneDeviceInfo>> listDevices() override;
    QCoro::Task<> prewarm() override;

private:
    QCoro::Task<halvix::MethodReply> handleHostCall(halvix::MethodCall call);
    void dropCallbacks();
    // On the main engine's messenger at this moment; without one the host lacks the channel.
    QCoro::Task<halvix::MethodReply> call(QString method, QVariant arguments = {}) const;
    QCoro::Task<QVariant> invoke(QString method) const;

    const HostMessengerBinding &m_host;
    HostChannelHandler m_handler;
    DataCallback m_onData;
    InterruptedCallback m_onInterrupted;
};

// How long the capture program's stop waits for it after the quit command, and after SIGINT.
struct CaptureStopTimings {
    std::chrono::milliseconds quitWait {1200};
    std::chrono::milliseconds interruptWait {2000};
};

// The capture program: ffmpeg recording the default PulseAudio source as raw PCM on its standard
// output. Used when the host cannot open the microphone.
class CaptureProgram final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CaptureProgram)

public:
    struct Callbacks {
        MicrophoneCapture::DataCallback onData;
        // The program ended by itself; the text says how.
        std::function<void(const QString &message)> onEnded;
        // Its output could not be read; the recording goes on.
        std::function<void(const QString &message)> onOutputError;
    };
    explicit CaptureProgram(std::function<QString()> programPath, CaptureStopTimings timings = {}, QObject *parent = nullptr);
    ~CaptureProgram() override;

    // Starts recording. When isCurrent() is false once the program runs (the recording was
    // stopped or replaced meanwhile), the program is terminated and its output discarded.
    // Raises MicrophoneCaptureException when the program cannot be started.
    QCoro::Task<> start(Callbacks callbacks, std::function<bool()> isCurrent);
    bool isRunning() const { return m_active != nullptr; }
    // Quits the running program: "q" on its input, SIGINT when it has not exited after
    // quitWait, SIGKILL after interruptWait more. Returns once all its output is delivered.
    QCoro::Task<> stop();
    // The sources the program reports; empty when it reports none or cannot run.
    QCoro::Task<QList<MicrophoneDeviceInfo>> listDevices();

private:
    struct Run;

    void onExited(Run *run, int exitCode);

    std::function<QString()> m_programPath;
    CaptureStopTimings m_timings;
    std::unique_ptr<Run> m_active;
};

// The microphone of a dictation: the host's, or the capture program when the host cannot start
// it for any reason other than a denied permission.
class DictationMicrophone final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DictationMicrophone)

public:
    struct Callbacks {
        MicrophoneCapture::DataCallback onData;
        // The capture ended without a stop (host interruption or the program exited).
        std::function<void(const QString &message)> onCaptureLost;
        std::function<void(const QString &message)> onOutputError;
        // False once the recording that asked for this start was stopped or replaced.
        std::function<bool()> isCurrent;
    };

    DictationMicrophone(MicrophoneCapture &host, CaptureProgram &program, QObject *parent = nullptr);
    ~DictationMicrophone() override;

    QCoro::Task<> start(QString deviceId, Callbacks callbacks);
    // Stops whichever capture runs; returns once its audio has been delivered.
    QCoro::Task<> stop();
    // The host's list, else the capture program's; empty when neither lists a device, in which
    // case the caller keeps the list it had.
    QCoro::Task<QList<MicrophoneDeviceInfo>> listDevices();
    // Failures are only logged.
    QCoro::Task<> prewarm();

private:
    SharedTask<> stopHostCapture();
    QCoro::Task<> sendHostStop();

    MicrophoneCapture &m_host;
    CaptureProgram &m_program;
    bool m_hostCaptureActive = false;
    int m_hostStartGeneration = 0;
    // The host stop in flight; every stop of the same start waits for the one message.
    SharedTask<> m_pendingHostStop;
};
