/*
 * Answers the library's microphone calls by passing work from the main thread to a serial queue
 * and carrying the results back. handle() picks the branch by method name; start() settles
 * permission first and then queues startCapture(), which opens the recorder. Recorded bytes and
 * interruptions come back through callbacks and are queued to the main thread before sendEvent()
 * puts them on the channel. A generation number, raised by start and stop, lets queued work notice
 * that it has been superseded.
 */
#include "host/microphone/mic_capture_channel.h"

#include "host/channel_calls.h"
#include "host/microphone/mic_permission.h"
#include "host/system_log.h"

#include <QDebug>
#include <QVariantList>
#include <QVariantMap>

#include <coroutine>

using namespace halvix;
using namespace Qt::StringLiterals;

namespace {

// co_await: asks the user for microphone access and resumes on the context's thread with the
// answer, which the platform may give on any thread.
class AccessAnswer {
public:
    AccessAnswer(MicPermission &permission, QObject *context)
        : m_permission(permission)
        , m_context(context)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        // The awaiter lives in the suspended coroutine's frame, so the captured this stays valid
        // until the resume. The queued call defers resume() to the event loop even when the answer
        // comes inside requestAccess(); resuming there could destroy this object while
        // await_suspend() is still running.
        m_permission.requestAccess([this, handle, context = m_context](bool granted) {
            if (context)
                QMetaObject::invokeMethod(context, [this, handle, granted] {
                    m_granted = granted;
                    handle.resume();
                }, Qt::QueuedConnection);
        });
    }

    bool await_resume() const { return m_granted; }

private:
    MicPermission &m_permission;
    QPointer<QObject> m_context;
    bool m_granted = false;
};

// Anything but a string under "deviceId" gives an empty id, which the recorder takes as the
// default input.
QString deviceIdOf(const QVariant &arguments)
{
    const QVariant deviceId = arguments.toMap().value(u"deviceId"_s);
    return deviceId.typeId() == QMetaType::QString ? deviceId.toString() : QString();
}

QVariantList deviceMaps(const QList<MicRecorder::Device> &devices)
{
    QVariantList maps;
    for (const MicRecorder::Device &device : devices)
        maps.append(QVariantMap {{u"id"_s, device.id}, {u"name"_s, device.name}, {u"builtIn"_s, device.isBuiltIn}});
    return maps;
}

} // namespace

MicCaptureChannel::MicCaptureChannel(MicAudioSystem &audio, MicPermission &permission, SystemLog &log, QObject *parent)
    : QObject(parent)
    , m_permission(permission)
    , m_recorder(audio, permission, log)
    , m_work(u"de.halvix.Halvix.mic-capture"_s)
{
}

MicCaptureChannel::~MicCaptureChannel()
{
    // Work on the queue captures this, so it must end before the members go.
    shutDown();
    if (m_channel && m_messenger)
        m_channel->setMethodCallHandler(nullptr);
}

void MicCaptureChannel::attach(BinaryMessenger *messenger)
{
    m_channel.emplace(channelName, messenger, ChannelSide::host);
    m_messenger = messenger;
    m_channel->setMethodCallHandler([this](MethodCall call) { return handle(std::move(call)); });
}

void MicCaptureChannel::shutDown()
{
    // Stopped through the queue, where the recorder is used, and before the queue ends. In a
    // normal exit this runs twice: on aboutToQuit and from the destructor.
    m_work.runAndWait([this] { m_recorder.stop(); });
    m_work.shutDown();
}

QCoro::Task<MethodReply> MicCaptureChannel::handle(MethodCall call)
{
    if (call.method == u"prewarm"_s) {
        const auto prewarm = [this] { m_recorder.prewarm(); };
        co_await onWork(m_work, this, prewarm);
        co_return MethodReply::success();
    }
    if (call.method == u"listDevices"_s) {
        const auto listDevices = [this] { return m_recorder.listDevices(); };
        const QList<MicRecorder::Device> devices = co_await onWork(m_work, this, listDevices);
        co_return MethodReply::success(deviceMaps(devices));
    }
    if (call.method == u"start"_s)
        co_return co_await start(deviceIdOf(call.arguments));
    if (call.method == u"stop"_s) {
        // Raised before the stop is queued, so a start still waiting gives up: the start took 1,
        // this makes it 2, and startCapture() finds 1 != 2 and opens nothing.
        ++m_generation;
        const auto stop = [this] { m_recorder.stop(); };
        co_await onWork(m_work, this, stop);
        co_return MethodReply::success();
    }
    co_return MethodReply::notImplemented();
}

QCoro::Task<MethodReply> MicCaptureChannel::start(QString deviceId)
{
    // Taken before the first co_await, so that calls arriving during the permission question count
    // as newer.
    const qint64 generation = ++m_generation;
    const MicPermission::Status status = m_permission.status();
    bool allowed = status == MicPermission::Status::authorised;
    if (status == MicPermission::Status::notDetermined)
        allowed = co_await AccessAnswer(m_permission, this);
    if (!allowed)
        co_return MethodReply::error(u"permission"_s, permissionMessage);
    // In a variable: GCC 12 destroys a closure that holds a string twice when it is a temporary
    // of the co_await expression.
    auto capture = onWork(m_work, this, [this, generation, deviceId] { return startCapture(generation, deviceId); });
    const std::optional<MicRecorder::Failure> failure = co_await capture;
    if (failure)
        co_return MethodReply::error(u"start_failed"_s, QString(startFailedPrefix + failure->text()));
    co_return MethodReply::success();
}

std::optional<MicRecorder::Failure> MicCaptureChannel::startCapture(qint64 generation, const QString &deviceId)
{
    // A stop or a newer start arrived while this start waited for the permission answer or for
    // the work queue: the caller no longer wants this recording, so the microphone stays shut.
    if (generation != m_generation)
        return std::nullopt;
    return m_recorder.start(
        deviceId, [this](const QByteArray &bytes) { sendData(bytes); }, [this, generation] { handleInterruption(generation); });
}

void MicCaptureChannel::sendData(const QByteArray &bytes)
{
    // May run on a thread of the audio system; the bytes are captured by value because the event
    // is sent later.
    QMetaObject::invokeMethod(this, [this, bytes] { sendEvent(u"data"_s, bytes); }, Qt::QueuedConnection);
}

void MicCaptureChannel::handleInterruption(qint64 generation)
{
    // Posted rather than done here: the stream's stop() waits for running handlers and this is
    // called from one, so a direct stop would wait for itself.
    m_work.post([this, generation] {
        if (generation != m_generation || !m_recorder.isRecording())
            return;
        m_recorder.stop();
        // The stop above hands over the last partial buffer, whose `data` event is thus queued
        // ahead of this one.
        QMetaObject::invokeMethod(this, [this] { sendEvent(u"interrupted"_s, interruptedMessage); }, Qt::QueuedConnection);
    });
}

void MicCaptureChannel::sendEvent(const QString &method, const QVariant &argument)
{
    // The program's channel object outlives the engine whose messenger it was attached to.
    if (m_channel && m_messenger)
        sendChannelEvent(*m_channel, method, argument);
}
