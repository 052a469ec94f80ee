/*
 * Records microphone audio through the host's method channel or, when that fails, through an
 * ffmpeg process, and lists the devices either one reports. DictationMicrophone sits on top: it
 * asks the host first and keeps a flag while a host capture runs, which later routes a stop to the
 * right source. Audio goes from either source straight to the caller's onData. The work runs in
 * coroutines, so state can change at a co_await; the generation counter, isCurrent and moving the
 * active run out of its member keep late events away from the wrong recording.
 */
#include "core/dictation/microphone_capture.h"

#include "foundation/log_categories.h"
#include "foundation/process_tasks.h"
#include "foundation/user_error.h"

#include <QDebug>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

using namespace Qt::StringLiterals;
using halvix::MethodCall;
using halvix::MethodReply;

namespace {

// Counted in UTF-16 units of the decoded text, not in bytes.
constexpr qsizetype errorTailLength = 4096;

// Raw samples without a header: 16000 samples of 2 bytes make 32000 bytes per second. The error
// log level keeps stderr down to text worth showing in the end message, and flushing each packet
// keeps live audio from waiting in ffmpeg's output buffer.
const QStringList captureArguments {
    u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"pulse"_s, u"-i"_s, u"default"_s,
    u"-ar"_s, u"16000"_s, u"-ac"_s, u"1"_s, u"-c:a"_s, u"pcm_s16le"_s, u"-f"_s, u"s16le"_s,
    u"-flush_packets"_s, u"1"_s, u"pipe:1"_s};

const QStringList listArguments {u"-hide_banner"_s, u"-sources"_s, u"pulse"_s};

const QString micChannelName = u"halvix/mic_capture"_s;

// The sources in the program's listing: the lines after its "Auto-detected sources for pulse:"
// heading, each a source name (with "*" before the default) and its description in brackets.
// A source's id is its position in the listing.
QList<MicrophoneDeviceInfo> parseSourceListing(const QString &output)
{
    static const QRegularExpression lineBreak(u"\r?\n"_s);
    // From "* alsa_input.usb [USB Mic]" group 1 takes "alsa_input.usb" and group 2 "USB Mic". The
    // greedy group runs to the last "]" of the line, so brackets inside a description stay part of
    // it.
    static const QRegularExpression source(u"^\\s*\\*?\\s*(\\S+)\\s+\\[(.+)\\]"_s);
    QList<MicrophoneDeviceInfo> devices;
    bool listing = false;
    for (const QString &line : output.split(lineBreak)) {
        if (line.contains(u"Auto-detected sources for pulse:"_s)) {
            listing = true;
            continue;
        }
        const QRegularExpressionMatch match = source.match(line);
        // Rows before the heading are skipped, and lines that do not match use up no position. The
        // id is the list size before the append, so the first device gets "0".
        if (listing && match.hasMatch())
            devices << MicrophoneDeviceInfo {QString::number(devices.size()), match.captured(2).trimmed()};
    }
    return devices;
}

} // namespace

// The flag decides in DictationMicrophone::start whether the capture program is tried at all.
MicrophoneCaptureException::MicrophoneCaptureException(const QString &message, bool permissionDenied)
    : UserError(message)
    , m_permissionDenied(permissionDenied)
{
}

// --- the host's channel ----------------------------------------------------------------------

MethodChannelMicrophoneCapture::MethodChannelMicrophoneCapture(const HostMessengerBinding &host)
    : m_host(host)
    , m_handler(host, micChannelName)
{
}

MethodChannelMicrophoneCapture::~MethodChannelMicrophoneCapture() = default;

QCoro::Task<MethodReply> MethodChannelMicrophoneCapture::call(QString method, QVariant arguments) const
{
    const std::optional<halvix::MethodChannel> channel = m_host.channel(micChannelName);
    if (!channel)
        co_return MethodReply::notImplemented();
    co_return co_await channel->call(std::move(method), std::move(arguments));
}

// Turns a failed reply into an exception, for calls that have nothing to tidy up. start() and
// stop() use call() directly because they must drop the callbacks before they throw.
QCoro::Task<QVariant> MethodChannelMicrophoneCapture::invoke(QString method) const
{
    // The name is copied, not moved, since the exception below still needs it.
    const MethodReply reply = co_await call(method);
    if (reply.isError())
        throw halvix::ChannelError(reply.errorCode, reply.errorMessage, reply.errorDetails);
    if (reply.isNotImplemented())
        throw halvix::ChannelNotImplemented(micChannelName, method);
    co_return reply.value;
}

QCoro::Task<> MethodChannelMicrophoneCapture::start(QString deviceId, DataCallback onData, InterruptedCallback onInterrupted)
{
    // The callbacks and the handler are in place before the host is asked, so audio that arrives
    // ahead of the reply to "start" is already delivered.
    m_onData = std::move(onData);
    m_onInterrupted = std::move(onInterrupted);
    m_handler.install([this](MethodCall call) { return handleHostCall(std::move(call)); });

    QVariantMap arguments;
    arguments.insert(u"deviceId"_s, deviceId);
    const MethodReply reply = co_await call(u"start"_s, arguments);
    if (reply.isSuccess())
        co_return;
    dropCallbacks();
    if (reply.isNotImplemented())
        throw halvix::ChannelNotImplemented(micChannelName, u"start"_s);
    // A host error without text still gets a readable message: code "busy" gives "Mikrofon konnte
    // nicht gestartet werden (busy)."
    const QString message = reply.errorMessage.isEmpty()
        ? QString(u"Mikrofon konnte nicht gestartet werden ("_s + reply.errorCode + u")."_s)
        : reply.errorMessage;
    throw MicrophoneCaptureException(message, reply.errorCode == u"permission"_s);
}

QCoro::Task<> MethodChannelMicrophoneCapture::stop()
{
    const MethodReply reply = co_await call(u"stop"_s);
    // Kept until the host has answered, so audio it sends while stopping still arrives; dropped
    // before the checks, so a failed stop leaves none behind.
    dropCallbacks();
    if (reply.isError())
        throw halvix::ChannelError(reply.errorCode, reply.errorMessage, reply.errorDetails);
    if (reply.isNotImplemented())
        throw halvix::ChannelNotImplemented(micChannelName, u"stop"_s);
}

QCoro::Task<QList<MicrophoneDeviceInfo>> MethodChannelMicrophoneCapture::listDevices()
{
    const QVariant reply = co_await invoke(u"listDevices"_s);
    QList<MicrophoneDeviceInfo> devices;
    // A reply that is no list gives an empty result, and a missing field becomes an empty text.
    for (const QVariant &entry : reply.toList()) {
        const QVariantMap device = entry.toMap();
        devices << MicrophoneDeviceInfo {device.value(u"id"_s).toString(), device.value(u"name"_s).toString()};
    }
    co_return devices;
}

QCoro::Task<> MethodChannelMicrophoneCapture::prewarm()
{
    co_await invoke(u"prewarm"_s);
}

// Receives the host's audio and interruptions. Data of another type, data after the callbacks were
// dropped and unknown methods are ignored, yet answered with success.
QCoro::Task<MethodReply> MethodChannelMicrophoneCapture::handleHostCall(MethodCall call)
{
    if (call.method == u"data"_s) {
        if (call.arguments.typeId() == QMetaType::QByteArray && m_onData)
            m_onData(call.arguments.toByteArray());
    } else if (call.method == u"interrupted"_s) {
        // Taken out and cleared before it is called: a start made from inside the callback stores
        // new callbacks, which a later drop would erase. A second interruption finds nothing to
        // call.
        const InterruptedCallback onInterrupted = std::exchange(m_onInterrupted, nullptr);
        dropCallbacks();
        if (onInterrupted)
            onInterrupted(call.arguments.toString());
    }
    co_return MethodReply::success();
}

void MethodChannelMicrophoneCapture::dropCallbacks()
{
    m_onData = nullptr;
    m_onInterrupted = nullptr;
}

// --- the capture program ----------------------------------------------------------------------

// One run of the program. Its output keeps flowing to the recording until it exits, also while
// it is being stopped; a run that was started too late forwards nothing.
struct CaptureProgram::Run {
    QProcess *process = nullptr;
    Callbacks callbacks;
    // Set once start() has accepted the run; output read before that is discarded.
    bool forwarding = false;
    QString errorTail;

    ~Run()
    {
        // Not deleted directly, because onExited() can destroy the run while the process is still
        // emitting finished.
        if (process)
            process->deleteLater();
    }

    void forwardOutput()
    {
        // Read even when nothing is forwarded, so the output of a rejected run does not pile up.
        const QByteArray pcm = process->readAllStandardOutput();
        if (forwarding && !pcm.isEmpty() && callbacks.onData)
            callbacks.onData(pcm);
    }
};

CaptureProgram::CaptureProgram(std::function<QString()> programPath, CaptureStopTimings timings, QObject *parent)
    : QObject(parent)
    , m_programPath(std::move(programPath))
    , m_timings(timings)
{
}

CaptureProgram::~CaptureProgram()
{
    // Nobody listens any more: no recording may go on, and nothing is reported.
    if (const std::unique_ptr<Run> run = std::move(m_active)) {
        // finished can be emitted inside waitForFinished() and then calls onExited(). With this
        // flag off the remaining output is dropped, and with m_active already empty no end is
        // reported.
        run->forwarding = false;
        run->process->kill();
        run->process->waitForFinished();
    }
}

QCoro::Task<> CaptureProgram::start(Callbacks callbacks, std::function<bool()> isCurrent)
{
    // Held locally until the program runs and is still wanted. If the start fails, leaving the
    // function frees the run and schedules its process for deletion.
    auto run = std::make_unique<Run>();
    Run *raw = run.get();
    raw->process = new QProcess(this);
    raw->callbacks = std::move(callbacks);
    QProcess *process = raw->process;
    connect(process, &QProcess::readyReadStandardOutput, process, [raw] { raw->forwardOutput(); });
    connect(process, &QProcess::readyReadStandardError, process, [raw] {
        raw->errorTail += QString::fromUtf8(raw->process->readAllStandardError());
        // Keeps the end of the text, where the latest errors are: 4200 characters lose their first
        // 104.
        if (raw->errorTail.size() > errorTailLength)
            raw->errorTail = raw->errorTail.right(errorTailLength);
    });
    connect(process, &QProcess::errorOccurred, process, [this, raw](QProcess::ProcessError error) {
        // Only read errors are passed on here. A failed start is thrown by start(), and a crash
        // also emits finished, which onExited() reports.
        if (error == QProcess::ReadError && raw == m_active.get() && raw->callbacks.onOutputError)
            raw->callbacks.onOutputError(raw->process->errorString());
    });
    connect(process, &QProcess::finished, this, [this, raw](int exitCode) { onExited(raw, exitCode); });

    const QString program = m_programPath();
    if (!co_await ProcessTasks::start(*process, program, captureArguments))
        throw MicrophoneCaptureException(program + u": "_s + process->errorString(), false);
    // A stop() made while the program was starting found no active run and did nothing, so the
    // program has to be ended here. Waiting for the exit keeps the run alive for the handlers that
    // hold its raw pointer.
    if (!isCurrent()) {
        process->terminate();
        co_await ProcessTasks::waitForExit(*process);
        co_return;
    }
    raw->forwarding = true;
    m_active = std::move(run);
}

void CaptureProgram::onExited(Run *run, int exitCode)
{
    // Fetches what is still in the pipe, also for a run that stop() has taken, so the last audio
    // arrives before the end is reported.
    run->forwardOutput();
    if (run != m_active.get())
        return;
    // Moved out before the callback, so isRunning() is already false there and a new start from
    // inside it is not disturbed. The local owner keeps the run valid until this function returns.
    const std::unique_ptr<Run> ended = std::move(m_active);
    const QString error = run->errorTail.trimmed();
    const QString code = QString::number(exitCode);
    // Any exit nobody asked for counts as a loss, code 0 included. Code 1 with "no source" on
    // stderr gives "Mikrofonaufnahme beendet (1): no source".
    const QString message = error.isEmpty()
        ? QString(u"Mikrofonaufnahme unerwartet beendet ("_s + code + u")."_s)
        : QString(u"Mikrofonaufnahme beendet ("_s + code + u"): "_s + error);
    if (run->callbacks.onEnded)
        run->callbacks.onEnded(message);
}

QCoro::Task<> CaptureProgram::stop()
{
    // Taken first: the exit that follows is then no loss of the capture.
    const std::unique_ptr<Run> run = std::move(m_active);
    if (!run)
        co_return;
    QProcess &process = *run->process;
    if (process.state() == QProcess::Running) {
        // A failed write is only logged, as the waits below go on to signals anyway. The channel
        // closes once the pending "q" has been written.
        if (process.write("q\n") < 0)
            qCDebug(lcDictation).noquote() << u"Capture input closed while stopping: "_s + process.errorString();
        process.closeWriteChannel();
    }
    // With the default timings SIGKILL follows after 1200 + 2000 = 3200 ms at the earliest. The
    // run stays in this coroutine's frame meanwhile, so output keeps being forwarded until the
    // exit.
    if (!co_await ProcessTasks::waitForExit(process, m_timings.quitWait)) {
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        if (!co_await ProcessTasks::waitForExit(process, m_timings.interruptWait)) {
            process.kill();
            co_await ProcessTasks::waitForExit(process);
        }
    }
}

QCoro::Task<QList<MicrophoneDeviceInfo>> CaptureProgram::listDevices()
{
    QProcess process;
    if (!co_await ProcessTasks::start(process, m_programPath(), listArguments, QIODevice::ReadOnly))
        co_return QList<MicrophoneDeviceInfo>();
    co_await ProcessTasks::waitForExit(process);
    // The listing is found on whichever stream carries it; the line break keeps the last line of
    // one from merging with the first line of the other.
    co_return parseSourceListing(QString::fromUtf8(process.readAllStandardOutput()) + u'\n'
                                 + QString::fromUtf8(process.readAllStandardError()));
}

// --- host first, then the capture program ----------------------------------------------------------

DictationMicrophone::DictationMicrophone(MicrophoneCapture &host, CaptureProgram &program, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_program(program)
{
}

DictationMicrophone::~DictationMicrophone() = default;

// The device id reaches only the host; the capture program records the default source whatever was
// chosen.
QCoro::Task<> DictationMicrophone::start(QString deviceId, Callbacks callbacks)
{
    // Ties the interruption callback to this start. If start 1 is followed by start 2, a late
    // interruption of the first compares 1 with 2 and is ignored, as is one that arrives after a
    // stop was sent.
    const int generation = ++m_hostStartGeneration;
    auto onInterrupted = [this, generation, onLost = callbacks.onCaptureLost](const QString &message) {
        if (!m_hostCaptureActive || m_hostStartGeneration != generation)
            return;
        m_hostCaptureActive = false;
        if (onLost)
            onLost(message);
    };

    // The failure is stored because C++ allows no co_await inside a catch handler, and the
    // fallback below has to await.
    std::exception_ptr hostFailure;
    bool hostMissing = false;
    QString failureText;
    try {
        co_await m_host.start(deviceId, callbacks.onData, onInterrupted);
    } catch (const MicrophoneCaptureException &error) {
        // A refusal by the user is final: the capture program must not record in its place.
        if (error.isPermissionDenied())
            throw;
        hostFailure = std::current_exception();
        failureText = error.message();
    } catch (const halvix::ChannelNotImplemented &error) {
        hostFailure = std::current_exception();
        hostMissing = true;
        failureText = userText(error);
    } catch (const std::exception &error) {
        hostFailure = std::current_exception();
        failureText = userText(error);
    }

    if (!hostFailure) {
        // Set before the check, since stopHostCapture() sends a stop only while this is true. A
        // stop() made during the host's start did not see a host capture, so an outdated one is
        // ended here.
        m_hostCaptureActive = true;
        if (callbacks.isCurrent && !callbacks.isCurrent())
            co_await stopHostCapture();
        co_return;
    }

    qCDebug(lcDictation).noquote() << u"Native microphone capture failed, using process: "_s + failureText;
    CaptureProgram::Callbacks programCallbacks {callbacks.onData, callbacks.onCaptureLost, callbacks.onOutputError};
    std::function<bool()> isCurrent = callbacks.isCurrent;
    // CaptureProgram::start calls this without testing it, and calling an empty std::function
    // throws.
    if (!isCurrent)
        isCurrent = [] { return true; };
    try {
        co_await m_program.start(std::move(programCallbacks), std::move(isCurrent));
    } catch (...) {
        // When the host has no such channel, the program's error is the useful one. When the host
        // tried and failed, its own error is reported instead.
        if (hostMissing)
            throw;
        std::rethrow_exception(hostFailure);
    }
}

QCoro::Task<> DictationMicrophone::stop()
{
    if (m_hostCaptureActive || m_pendingHostStop.isValid()) {
        // A copy, as the member may change during the wait.
        const SharedTask<> pending = stopHostCapture();
        co_await pending;
        // A new start and its stop may have stored a newer task meanwhile; that one must stay for
        // its own callers.
        if (m_pendingHostStop == pending)
            m_pendingHostStop = {};
        co_return;
    }
    co_await m_program.stop();
}

// Sends the host stop once per start; later callers share the one in flight.
// Called while a host capture runs or its stop is in flight.
SharedTask<> DictationMicrophone::stopHostCapture()
{
    if (m_hostCaptureActive) {
        // Cleared before sending, so an interruption during the stop is not reported as a loss and
        // a second caller does not send another stop.
        m_hostCaptureActive = false;
        m_pendingHostStop = SharedTask<>::start(sendHostStop());
    }
    return m_pendingHostStop;
}

// Exceptions end here in the log, so callers sharing the task do not fail when the host's stop
// does.
QCoro::Task<> DictationMicrophone::sendHostStop()
{
    try {
        co_await m_host.stop();
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Native microphone stop failed: "_s + userText(error);
    }
}

QCoro::Task<QList<MicrophoneDeviceInfo>> DictationMicrophone::listDevices()
{
    try {
        const QList<MicrophoneDeviceInfo> devices = co_await m_host.listDevices();
        // An empty host list is treated like a failure and leads to the program's list.
        if (!devices.isEmpty())
            co_return devices;
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Native microphone listing failed: "_s + userText(error);
    }
    co_return co_await m_program.listDevices();
}

QCoro::Task<> DictationMicrophone::prewarm()
{
    try {
        co_await m_host.prewarm();
    } catch (const std::exception &error) {
        qCDebug(lcDictation).noquote() << u"Microphone prewarm failed: "_s + userText(error);
    }
}
