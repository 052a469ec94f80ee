/*
 * Runs one recording at a time from a chosen input and cuts its bytes into blocks of a fixed size.
 * start() ends an earlier recording, resolves the device id and opens a stream through
 * openQueue(), falling back to the default input when a named one fails. The stream's handlers
 * feed inputCallback() and runningListener(), while stop() ends the stream and passes on the
 * remainder.
 */
#include "host/microphone/mic_recorder.h"

#include "host/microphone/mic_permission.h"
#include "host/system_log.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

MicRecorder::MicRecorder(MicAudioSystem &audio, const MicPermission &permission, SystemLog &log)
    : m_audio(audio)
    , m_permission(permission)
    , m_log(log)
{
}

MicRecorder::~MicRecorder()
{
    stop();
}

std::optional<MicRecorder::Failure> MicRecorder::start(const QString &deviceId, DataCallback onData, InterruptionCallback onInterrupted)
{
    stop();
    const std::optional<QString> uid = resolveDeviceUid(deviceId);
    // The callbacks are copied here, since the retry below needs them again.
    const std::optional<Failure> failure = openQueue(uid, onData, onInterrupted);
    if (!failure || !uid)
        return failure;
    m_log.write(u"Mikrofon "_s + *uid + u" nicht startbar ("_s + failure->text() + u"), nutze Standardeingang"_s);
    return openQueue(std::nullopt, std::move(onData), std::move(onInterrupted));
}

void MicRecorder::stop()
{
    if (!m_queue)
        return;
    // Cleared first: a stop asked for by the owner is never reported as an interruption.
    setInterruptionCallback({});
    // No handler runs once this returns, so the leftover bytes can be handed over and cleared.
    m_queue->stop();
    m_queue.reset();
    // The audio of a buffer that was still filling belongs to the recording as well.
    if (!m_filling.isEmpty() && m_onData)
        m_onData(m_filling);
    m_filling.clear();
    m_onData = {};
}

QList<MicRecorder::Device> MicRecorder::listDevices() const
{
    QList<Device> devices;
    const QList<MicAudioDevice> inputs = m_audio.inputDevices();
    for (qsizetype i = 0; i < inputs.size(); ++i)
        devices.append({QString::number(i), inputs[i].uid, inputs[i].name, inputs[i].isBuiltIn});
    return devices;
}

void MicRecorder::prewarm()
{
    if (m_permission.status() != MicPermission::Status::authorised)
        return;
    listDevices();
    m_audio.wake();
}

// A whole number is a position in the current device list, other text a uid: with two inputs "1"
// gives the second one's uid, while "2" and "-1" give the default input. A number too large for 64
// bits is taken as a uid.
std::optional<QString> MicRecorder::resolveDeviceUid(const QString &deviceId) const
{
    static const QRegularExpression integer(u"^[+-]?[0-9]+$"_s);
    const QString trimmed = deviceId.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool fits = false;
    const qint64 position = integer.match(trimmed).hasMatch() ? trimmed.toLongLong(&fits) : 0;
    if (!fits)
        return trimmed;
    const QList<Device> devices = listDevices();
    if (position >= 0 && position < devices.size())
        return devices[position].uid;
    return std::nullopt;
}

std::optional<MicRecorder::Failure> MicRecorder::openQueue(const std::optional<QString> &uid, DataCallback onData, InterruptionCallback onInterrupted)
{
    m_queue = m_audio.createInput(uid, {[this](QByteArrayView bytes) { inputCallback(bytes); }, [this] { runningListener(); }});
    // Set before the stream starts, as its handlers may be called from then on.
    m_onData = std::move(onData);
    setInterruptionCallback(std::move(onInterrupted));
    const std::optional<Failure> failure = m_queue->start();
    if (failure)
        stop();
    return failure;
}

void MicRecorder::inputCallback(QByteArrayView bytes)
{
    if (bytes.isEmpty() || !m_onData)
        return;
    m_filling.append(bytes);
    qsizetype used = 0;
    // Hands on full blocks only: with two blocks and 10 bytes collected, two calls follow and the
    // 10 bytes stay for the next input or for stop().
    for (; m_filling.size() - used >= bufferBytes; used += bufferBytes)
        m_onData(m_filling.mid(used, bufferBytes));
    m_filling.remove(0, used);
}

void MicRecorder::runningListener()
{
    // Copied under the lock and called outside it, so the callback can reach
    // setInterruptionCallback() without blocking on the mutex.
    InterruptionCallback callback;
    {
        QMutexLocker locker(&m_interruptLock);
        callback = m_onInterrupted;
    }
    if (callback)
        callback();
}

void MicRecorder::setInterruptionCallback(InterruptionCallback callback)
{
    QMutexLocker locker(&m_interruptLock);
    m_onInterrupted = std::move(callback);
}
