/*
 * Starts a PulseAudio server in a temporary folder and controls it through pactl. The first call
 * of shared() makes the folders and the environment, starts the server and then points this
 * process at it. After that a test adds the pipe source, writes PCM with feed or speak, and
 * removes the source. Both ways of writing go through one chunked loop and differ only in whether
 * they wait before a chunk. Failures come back as false or null, with a text in error where the
 * method takes one.
 */
#include "support/audio/pulse_audio_daemon.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

constexpr int toolTimeoutMs = 15000;
constexpr int feedTimeoutMs = 5000;
// 16 kHz mono, 16 bits a sample.
constexpr qsizetype bytesPerMs = 32;
// 100 * 32 = 3200 bytes.
constexpr qsizetype chunkBytes = 100 * bytesPerMs;

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

bool processExists(qint64 pid)
{
    // Signal 0 delivers nothing and only checks whether the process can be signalled.
    return kill(static_cast<pid_t>(pid), 0) == 0;
}

} // namespace

PulseAudioDaemon *PulseAudioDaemon::shared(QString *error)
{
    static std::unique_ptr<PulseAudioDaemon> daemon;
    static QString startError;
    static bool tried = false;
    // Only the first call tries to start the server. After a failure later calls return null at
    // once with the same text, instead of waiting for the tools again.
    if (!tried) {
        tried = true;
        auto started = std::unique_ptr<PulseAudioDaemon>(new PulseAudioDaemon);
        if (started->start(&startError))
            daemon = std::move(started);
    }
    if (!daemon)
        setError(error, startError);
    return daemon.get();
}

PulseAudioDaemon::PulseAudioDaemon()
    : m_runtime(m_dir.filePath(u"runtime"_s))
    , m_home(m_dir.filePath(u"home"_s))
{
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QDir().mkdir(m_runtime, ownerOnly);
    QDir().mkdir(m_home, ownerOnly);
    m_environment = QProcessEnvironment::systemEnvironment();
    // Off the session bus too, which it would also find through the X display: a server there
    // claims the bus name that allows one server per session, and tests run side by side.
    for (const QString &name : {u"PULSE_SERVER"_s, u"PULSE_COOKIE"_s, u"PULSE_RUNTIME_PATH"_s, u"DBUS_SESSION_BUS_ADDRESS"_s, u"DISPLAY"_s})
        m_environment.remove(name);
    m_environment.insert(u"XDG_RUNTIME_DIR"_s, m_runtime);
    m_environment.insert(u"HOME"_s, m_home);
    m_environment.insert(u"XDG_CONFIG_HOME"_s, QDir(m_home).filePath(u".config"_s));
}

PulseAudioDaemon::~PulseAudioDaemon()
{
    stop();
}

bool PulseAudioDaemon::start(QString *error)
{
    if (!m_dir.isValid()) {
        setError(error, u"no temporary folder"_s);
        return false;
    }
    // The server gets no default configuration, only the socket module, and does not exit while no
    // client is connected.
    if (!run(u"pulseaudio"_s, {u"--daemonize=yes"_s, u"--exit-idle-time=-1"_s, u"-n"_s, u"--load=module-native-protocol-unix"_s}, error))
        return false;
    QFile pidFile(QDir(m_runtime).filePath(u"pulse/pid"_s));
    if (!pidFile.open(QIODevice::ReadOnly)) {
        setError(error, u"the server wrote no pid file"_s);
        return false;
    }
    // The server has detached itself and is no child of this process, so its pid is the only
    // handle for stopping it.
    m_pid = pidFile.readAll().trimmed().toLongLong();
    // A pid alone does not show that the server answers. The environment of this process is
    // changed only after this check, so a failed start leaves it as it was.
    if (!run(u"pactl"_s, {u"info"_s}, error)) {
        stop();
        return false;
    }
    // This process speaks to the private server only, with its key.
    qputenv("XDG_RUNTIME_DIR", m_runtime.toUtf8());
    qputenv("PULSE_SERVER", QString(u"unix:"_s + QDir(m_runtime).filePath(u"pulse/native"_s)).toUtf8());
    qputenv("PULSE_COOKIE", QDir(m_home).filePath(u".config/pulse/cookie"_s).toUtf8());
    return true;
}

void PulseAudioDaemon::stop()
{
    // Also guards kill, for which a pid of 0 or below means a group of processes, this one's own
    // among them.
    if (m_pid <= 0)
        return;
    kill(static_cast<pid_t>(m_pid), SIGTERM);
    const QDeadlineTimer deadline(5000);
    // Asks first and waits up to five seconds, looking every 20 ms; a server that is still there
    // is then killed.
    while (processExists(m_pid) && !deadline.hasExpired())
        QThread::msleep(20);
    if (processExists(m_pid))
        kill(static_cast<pid_t>(m_pid), SIGKILL);
    m_pid = 0;
}

bool PulseAudioDaemon::addPipeSource(QString *error)
{
    // The format must match bytesPerMs: 16000 samples of 2 bytes on one channel are 32000 bytes a
    // second, or 32 a millisecond.
    const std::optional<QString> module = run(u"pactl"_s,
        {u"load-module"_s, u"module-pipe-source"_s, u"source_name="_s + sourceName, u"file="_s + fifoPath(), u"format=s16le"_s,
            u"rate=16000"_s, u"channels=1"_s},
        error);
    if (!module)
        return false;
    // pactl prints the module's index, which unloading needs. It is kept before the default is
    // set, so that the source can be removed even if that next step fails.
    m_module = module->trimmed();
    return run(u"pactl"_s, {u"set-default-source"_s, sourceName}, error).has_value();
}

bool PulseAudioDaemon::removePipeSource(QString *error)
{
    // Without a source there is nothing to do, and that counts as success.
    if (!m_module)
        return true;
    const bool removed = run(u"pactl"_s, {u"unload-module"_s, *m_module}, error).has_value();
    m_module.reset();
    return removed;
}

bool PulseAudioDaemon::feed(const QByteArray &pcm) const
{
    return write(pcm, [](qsizetype) {});
}

bool PulseAudioDaemon::speak(const QByteArray &pcm) const
{
    QElapsedTimer clock;
    clock.start();
    return write(pcm, [&clock](qsizetype offset) {
        // Offset 6400 is due at 200 ms: with 150 ms on the clock it waits 50 ms, with 230 ms not
        // at all. Measuring from the start keeps small delays from adding up.
        const qint64 dueMs = offset / bytesPerMs;
        QTest::qWait(static_cast<int>(std::max<qint64>(0, dueMs - clock.elapsed())));
    });
}

// Writes in chunks of 100 ms of audio, each once beforeChunk has returned, through one opening of
// the FIFO: closing it in between would let the source fill the gap with silence.
bool PulseAudioDaemon::write(const QByteArray &pcm, const std::function<void(qsizetype offset)> &beforeChunk) const
{
    // Without O_NONBLOCK, opening would block until a reader has the FIFO open; with it, the open
    // fails at once when there is none.
    const int fd = open(QFile::encodeName(fifoPath()).constData(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    // The length of the audio is added to the limit, so that speak has time to play it: 64000
    // bytes give 5000 + 2000 ms.
    const QDeadlineTimer deadline(feedTimeoutMs + pcm.size() / bytesPerMs);
    qsizetype written = 0;
    while (written < pcm.size() && !deadline.hasExpired()) {
        // After a partial write the offset lies inside a chunk and the rest follows without a
        // wait. If the FIFO was full at a boundary, beforeChunk is called again with the same
        // offset.
        if (written % chunkBytes == 0)
            beforeChunk(written);
        // Waits at most 100 ms for room, so that the deadline is checked again while the FIFO
        // stays full.
        pollfd ready {fd, POLLOUT, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        // Writes only up to the next boundary: at 4000 the chunk ends at (1 + 1) * 3200 = 6400, so
        // at most 2400 bytes go out.
        const qsizetype chunkEnd = std::min(pcm.size(), (written / chunkBytes + 1) * chunkBytes);
        const ssize_t count = ::write(fd, pcm.constData() + written, static_cast<size_t>(chunkEnd - written));
        if (count > 0)
            written += count;
    }
    close(fd);
    return written == pcm.size();
}

std::optional<QString> PulseAudioDaemon::run(const QString &program, const QStringList &arguments, QString *error) const
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.start(program, arguments);
    // waitForFinished also returns false for a program that could not be started, so a missing
    // tool ends here as well.
    if (!process.waitForFinished(toolTimeoutMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        setError(error,
            QString(program + u' ' + arguments.join(u' ') + u" failed: "_s + process.errorString() + u" "_s
                + QString::fromLocal8Bit(process.readAllStandardError()).trimmed()));
        return std::nullopt;
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QString PulseAudioDaemon::fifoPath() const
{
    return QDir(m_runtime).filePath(u"mic.fifo"_s);
}

} // namespace testsupport
