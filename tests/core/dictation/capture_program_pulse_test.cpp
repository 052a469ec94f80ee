// The capture program against a real PulseAudio: a private daemon whose default source is a pipe
// fed by the test with a 440 Hz tone, recorded by the real ffmpeg.
#include "core/dictation/microphone_capture.h"

#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <numbers>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// Must stay equal to the literal rate=16000 given to module-pipe-source in start(). The byte
// counts and the frequency measured at the end all derive from it.
constexpr int sampleRate = 16000;
constexpr double toneHz = 440;
constexpr double toneAmplitude = 8000;

// A PulseAudio daemon of our own: runtime folder, socket and home in a temporary folder, no
// authentication cookie, and a pipe source "testmic" as the default source. Clients of this
// process reach it through PULSE_SERVER while the object lives.
class PrivatePulseAudio final {
public:
    PrivatePulseAudio() = default;
    PrivatePulseAudio(const PrivatePulseAudio &) = delete;
    PrivatePulseAudio &operator=(const PrivatePulseAudio &) = delete;

    ~PrivatePulseAudio()
    {
        // The guard matters because kill() with pid 0 signals the caller's whole process group,
        // which would include the test itself. m_pid stays 0 until a pid has been read from the
        // daemon's pid file.
        if (m_pid > 0)
            ::kill(static_cast<pid_t>(m_pid), SIGTERM);
        if (m_serverSet)
            qputenv("PULSE_SERVER", m_previousServer);
    }

    // Empty on success, else why the daemon could not be brought up.
    QString start()
    {
        for (const QString &program : {u"pulseaudio"_s, u"pactl"_s, u"ffmpeg"_s})
            if (QStandardPaths::findExecutable(program).isEmpty())
                return program + u" is not installed"_s;
        if (!m_dir.isValid())
            return u"no temporary folder"_s;

        // Only the daemon gets this environment. The test process keeps its own HOME and
        // XDG_RUNTIME_DIR, which is why its clients have to be pointed at the socket through
        // PULSE_SERVER.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_s, m_dir.path());
        environment.insert(u"HOME"_s, m_dir.path());
        environment.remove(u"PULSE_SERVER"_s);
        QProcess daemon;
        daemon.setProcessEnvironment(environment);
        // With --daemonize=yes the launched process exits once the daemon runs in the background,
        // so waitForFinished() returns and the pid has to come from the pid file. The idle time of
        // -1 keeps the daemon up while no client is connected, and -n skips the default startup
        // script, leaving just the module loaded here.
        daemon.start(u"pulseaudio"_s, {u"--daemonize=yes"_s, u"--exit-idle-time=-1"_s, u"-n"_s,
                                       u"--load=module-native-protocol-unix auth-anonymous=1"_s});
        if (!daemon.waitForFinished(15000) || daemon.exitCode() != 0)
            return u"pulseaudio did not start: "_s + QString::fromLocal8Bit(daemon.readAllStandardError());

        const QString socket = m_dir.filePath(u"pulse/native"_s);
        if (!QTest::qWaitFor([&socket] { return QFile::exists(socket); }, 5000))
            return u"no PulseAudio socket"_s;
        QFile pidFile(m_dir.filePath(u"pulse/pid"_s));
        if (pidFile.open(QIODevice::ReadOnly))
            m_pid = pidFile.readAll().trimmed().toLongLong();

        // Has to precede the pactl() calls, since pactl inherits this process's environment and
        // finds the private daemon through it.
        m_previousServer = qgetenv("PULSE_SERVER");
        m_serverSet = true;
        qputenv("PULSE_SERVER", QByteArray("unix:" + socket.toLocal8Bit()));
        const QString loaded = pactl({u"load-module"_s, u"module-pipe-source"_s, u"source_name=testmic"_s,
                                      u"file="_s + fifoPath(), u"format=s16le"_s, u"rate=16000"_s, u"channels=1"_s});
        if (!loaded.isEmpty())
            return loaded;
        return pactl({u"set-default-source"_s, u"testmic"_s});
    }

    QString fifoPath() const { return m_dir.filePath(u"mic.fifo"_s); }

private:
    // Returns an empty string on success, otherwise the command line with its error output, so
    // start() can pass the result straight on.
    static QString pactl(const QStringList &arguments)
    {
        QProcess process;
        process.start(u"pactl"_s, arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return u"pactl "_s + arguments.join(u' ') + u": "_s + QString::fromLocal8Bit(process.readAllStandardError());
        return {};
    }

    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    QByteArray m_previousServer;
    bool m_serverSet = false;
};

// Writes a continuous tone into the pipe source, 100 ms at a time, as a microphone would.
class ToneFeeder final {
public:
    explicit ToneFeeder(const QString &fifo)
        : m_fifo(fifo)
    {
        m_timer.setInterval(100);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { writeChunk(); });
    }

    // Call it after the pipe source is loaded: opening a FIFO for writing blocks until it has a
    // reader, and a missing path would be created as a regular file. Chunks after the first are
    // sent while the event loop runs, as it does inside qWaitFor().
    bool start()
    {
        if (!m_fifo.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        m_timer.start();
        writeChunk();
        return true;
    }

private:
    void writeChunk()
    {
        // 100 ms is 1600 samples of 2 bytes, so 3200 bytes. m_sample runs on from chunk to chunk,
        // which keeps the phase continuous.
        QByteArray chunk(sampleRate / 10 * 2, Qt::Uninitialized);
        for (int i = 0; i < sampleRate / 10; ++i, ++m_sample) {
            const double value = toneAmplitude * std::sin(2 * std::numbers::pi * toneHz * m_sample / sampleRate);
            qToLittleEndian(static_cast<qint16>(std::lround(value)), chunk.data() + 2 * i);
        }
        m_fifo.write(chunk);
    }

    QFile m_fifo;
    QTimer m_timer;
    qint64 m_sample = 0;
};

TEST(CaptureProgramPulse, RecordsTheDefaultSource)
{
    // Declared first so that it is destroyed last, after the feeder and the capture program that
    // use its daemon.
    PrivatePulseAudio pulse;
    if (const QString why = pulse.start(); !why.isEmpty())
        GTEST_SKIP() << "no private PulseAudio: " << why.toStdString();

    CaptureProgram program([] { return u"ffmpeg"_s; });
    QByteArray pcm;
    QStringList ended;
    ToneFeeder feeder(pulse.fifoPath());
    ASSERT_TRUE(feeder.start());
    awaitTask(program.start({[&pcm](const QByteArray &bytes) { pcm += bytes; },
                             [&ended](const QString &text) { ended << text; }, {}},
                            [] { return true; }));
    // 32000 bytes are one second of audio, twice the half second measured below, which leaves room
    // for leading silence.
    ASSERT_TRUE(QTest::qWaitFor([&pcm] { return pcm.size() >= 2 * sampleRate; }, 10000))
        << "received " << pcm.size() << " bytes; " << ended.join(u'\n').toStdString();
    awaitTask(program.stop());

    EXPECT_TRUE(ended.isEmpty()) << ended.join(u'\n').toStdString();
    ASSERT_EQ(pcm.size() % 2, 0);
    QList<qint16> samples;
    for (qsizetype offset = 0; offset + 1 < pcm.size(); offset += 2)
        samples << qFromLittleEndian<qint16>(pcm.constData() + offset);
    // Skip the silence before the tone reached the source, then measure half a second.
    const auto loud = std::find_if(samples.cbegin(), samples.cend(), [](qint16 s) { return std::abs(s) > 1000; });
    // Without a loud sample, loud equals cend() and the distance is 0, so this also stops the
    // window from reading past the end.
    ASSERT_GE(samples.cend() - loud, sampleRate / 2) << "no tone in the recording";
    const QList<qint16> window(loud, loud + sampleRate / 2);
    int crossings = 0;
    double energy = 0;
    for (qsizetype i = 1; i < window.size(); ++i) {
        // A sine changes sign twice per cycle: 440 Hz over half a second gives about 440
        // crossings, and 440 / 2 / 0.5 is 440 again.
        crossings += (window[i - 1] < 0) != (window[i] < 0);
        energy += double(window[i]) * window[i];
    }
    const double frequency = crossings / 2.0 / 0.5;
    const double rms = std::sqrt(energy / window.size());
    // Accepts 418 to 462 Hz. The RMS of a sine is its peak divided by the square root of 2, here
    // about 5657, with a tolerance of 800.
    EXPECT_NEAR(frequency, toneHz, toneHz * 0.05);
    EXPECT_NEAR(rms, toneAmplitude / std::numbers::sqrt2, toneAmplitude * 0.1);
}

} // namespace
