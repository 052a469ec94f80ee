/*
 * Tests microphone capture in two layers, with FakeHost at the other end of an in-process
 * messenger. The first group drives the channel client alone and checks what it delivers and when
 * its callbacks end. The second puts DictationMicrophone on top of that client and of a real child
 * process, a shell script in ffmpeg's place. The script takes its mode and audio from files in its
 * directory and leaves its arguments and signals there for the test to read. Events and process
 * output arrive through the event loop, so the tests wait with awaitTask() or qWaitFor() before
 * they check.
 */
#include "core/dictation/microphone_capture.h"
#include "core/platform/host_messenger_binding.h"

#include "support/await_task.h"
#include "support/coarse_timer.h"
#include "support/program/stand_in_programs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using halvix::ChannelSide;
using halvix::MethodCall;
using halvix::MethodReply;
using testsupport::awaitTask;

namespace {

// Sent by the fake host with "interrupted"; the tests expect it to reach the recording unchanged.
const QString hostLostText = u"Das Mikrofon wurde getrennt oder ist nicht mehr verfügbar."_s;

// Wraps a finished reply in a task, which the channel's handler has to return. The parameter is
// taken by value, so it lives in the coroutine's own frame.
QCoro::Task<MethodReply> ready(MethodReply reply)
{
    co_return reply;
}

// The host's end of "halvix/mic_capture" on the same messenger: records the library's calls,
// answers them as the test says and sends events back.
struct FakeHost {
    // Declared before the channel, which is built with its address and must be destroyed first.
    halvix::BinaryMessenger messenger;
    halvix::MethodChannel channel {u"halvix/mic_capture"_s, &messenger, ChannelSide::host};
    QList<MethodCall> calls;
    // Succeeds with a null value until a test replaces it. It is asked after the call was noted,
    // so refused calls show up in calls as well.
    std::function<MethodReply(const MethodCall &)> answer = [](const MethodCall &) { return MethodReply::success(); };

    FakeHost()
    {
        // The handler captures this, so a FakeHost has to stay at the address where it was built.
        channel.setMethodCallHandler([this](MethodCall call) {
            calls << call;
            return ready(answer(call));
        });
    }
    // With no handler the library's calls end as not implemented, as with a host that does not
    // know the channel.
    void removeChannel() { channel.setMethodCallHandler(nullptr); }
    // Returns after the library has replied to the event, so its effects can be checked on the
    // next line.
    MethodReply send(const QString &method, const QVariant &arguments = {})
    {
        return awaitTask(channel.call(method, arguments));
    }
    QStringList methods() const
    {
        QStringList names;
        for (const MethodCall &call : calls)
            names << call.method;
        return names;
    }
};

// What a recording receives from its microphone.
struct Recording {
    // Chunks are joined, so the tests compare the audio as a whole and do not depend on how the
    // pipe cut it.
    QByteArray pcm;
    QStringList lost;
    QStringList outputErrors;
    // Returned by isCurrent; false stands for a recording that was given up before its start
    // completed.
    bool current = true;

    // The lambdas capture this, so the Recording must outlive the capture. Assigning {} to it
    // clears the fields but keeps the object, and callbacks handed out earlier stay valid.
    DictationMicrophone::Callbacks callbacks()
    {
        return {[this](const QByteArray &bytes) { pcm += bytes; }, [this](const QString &text) { lost << text; },
                [this](const QString &text) { outputErrors << text; }, [this] { return current; }};
    }
};

// --- the channel client -------------------------------------------------------------------------

class MicrophoneChannelTest : public ::testing::Test {
protected:
    // The order of these members matters: the binding is built with the host's messenger and the
    // capture with the binding, so they are destroyed in the opposite order.
    FakeHost m_host;
    HostMessengerBinding m_binding {&m_host.messenger};
    MethodChannelMicrophoneCapture m_capture {m_binding};
    QList<QByteArray> m_data;
    QStringList m_interruptions;

    QCoro::Task<> start(const QString &deviceId = u"0"_s)
    {
        return m_capture.start(deviceId, [this](const QByteArray &pcm) { m_data << pcm; },
                               [this](const QString &text) { m_interruptions << text; });
    }
};

TEST_F(MicrophoneChannelTest, DataFlowsUntilTheHostReportsAnInterruption)
{
    awaitTask(start(u"2"_s));
    ASSERT_EQ(m_host.methods(), QStringList {u"start"_s});
    EXPECT_EQ(m_host.calls.constFirst().arguments.toMap(), (QVariantMap {{u"deviceId"_s, u"2"_s}}));

    EXPECT_EQ(m_host.send(u"data"_s, QByteArray("\x01\x02", 2)).value, QVariant());
    // A data event whose argument is not a byte array is answered but adds no audio.
    m_host.send(u"data"_s, u"not bytes"_s);
    EXPECT_EQ(m_data, QList<QByteArray> {QByteArray("\x01\x02", 2)});

    // An event the client does not know gets a plain success, so a host that sends more kinds of
    // events sees no error.
    const MethodReply unknown = m_host.send(u"volume"_s, 3);
    EXPECT_TRUE(unknown.isSuccess());
    EXPECT_EQ(unknown.value, QVariant());

    m_host.send(u"interrupted"_s, hostLostText);
    m_host.send(u"interrupted"_s, hostLostText);
    m_host.send(u"data"_s, QByteArray("late"));
    EXPECT_EQ(m_interruptions, QStringList {hostLostText}) << "both callbacks are dropped by the interruption";
    EXPECT_EQ(m_data.size(), 1);
}

TEST_F(MicrophoneChannelTest, HostRefusalsBecomeCaptureExceptions)
{
    struct Case {
        QString code;
        QString message;
        QString expected;
        bool permission;
    };
    // The code "permission" alone sets isPermissionDenied(). A message from the host is passed on
    // as it is; without one, a general text with the code in brackets takes its place.
    const QList<Case> cases {
        {u"permission"_s, u"Kein Zugriff auf das Mikrofon."_s, u"Kein Zugriff auf das Mikrofon."_s, true},
        {u"start_failed"_s, u"Mikrofon ist belegt."_s, u"Mikrofon ist belegt."_s, false},
        {u"start_failed"_s, QString(), u"Mikrofon konnte nicht gestartet werden (start_failed)."_s, false},
    };
    for (const Case &c : cases) {
        m_host.answer = [&c](const MethodCall &) { return MethodReply::error(c.code, c.message); };
        try {
            awaitTask(start());
            ADD_FAILURE() << "no failure for " << c.code.toStdString();
        } catch (const MicrophoneCaptureException &error) {
            EXPECT_EQ(error.message(), c.expected);
            EXPECT_EQ(error.isPermissionDenied(), c.permission) << c.code.toStdString();
        }
        // The host still sends after refusing, which shows that the failed start left no receiver
        // behind.
        m_host.send(u"data"_s, QByteArray("late"));
        EXPECT_TRUE(m_data.isEmpty()) << "callbacks dropped after a refused start";
    }
}

TEST_F(MicrophoneChannelTest, AHostWithoutTheChannelIsNotImplemented)
{
    m_host.removeChannel();
    // A missing channel keeps its own exception type, while a refusal by the host becomes a
    // MicrophoneCaptureException.
    EXPECT_THROW(awaitTask(start()), halvix::ChannelNotImplemented);
}

TEST_F(MicrophoneChannelTest, StopDropsTheCallbacksEvenWhenItFails)
{
    awaitTask(start());
    m_host.answer = [](const MethodCall &) { return MethodReply::error(u"stop_failed"_s, u"kaputt"_s); };
    // The host's error reaches the caller, yet the callbacks must be gone: audio sent after a stop
    // belongs to no recording, whether or not the host managed to stop.
    EXPECT_THROW(awaitTask(m_capture.stop()), halvix::ChannelError);
    m_host.send(u"data"_s, QByteArray("late"));
    m_host.send(u"interrupted"_s, hostLostText);
    EXPECT_TRUE(m_data.isEmpty());
    EXPECT_TRUE(m_interruptions.isEmpty());
}

TEST_F(MicrophoneChannelTest, DeviceListAndPrewarm)
{
    // One id is sent as a number and one as a string; both must come out as strings, "0" and "1".
    m_host.answer = [](const MethodCall &call) {
        if (call.method == u"listDevices"_s)
            return MethodReply::success(QVariantList {
                QVariantMap {{u"id"_s, 0}, {u"name"_s, u"Eingebautes Mikrofon"_s}, {u"builtIn"_s, true}},
                QVariantMap {{u"id"_s, u"1"_s}, {u"name"_s, u"USB-Headset"_s}, {u"builtIn"_s, false}}});
        return MethodReply::success();
    };
    EXPECT_EQ(awaitTask(m_capture.listDevices()),
              (QList<MicrophoneDeviceInfo> {{u"0"_s, u"Eingebautes Mikrofon"_s}, {u"1"_s, u"USB-Headset"_s}}));
    m_host.answer = [](const MethodCall &) { return MethodReply::success(); };
    EXPECT_TRUE(awaitTask(m_capture.listDevices()).isEmpty()) << "a null reply is an empty list";

    awaitTask(m_capture.prewarm());
    EXPECT_EQ(m_host.methods().last(), u"prewarm"_s);
}

// --- host first, then the capture program ---------------------------------------------------------

// Stands in for ffmpeg: refuses any command line but the capture's (or the source listing),
// writes the PCM it was given, then behaves as the test's mode says; by default it waits for the
// quit command and writes the rest of its audio before it exits, as ffmpeg does.
const QByteArray ffmpegScript = R"SH(printf '%s\n' "$@" > "$HERE/args.txt"
if [ "$*" = "-hide_banner -sources pulse" ]; then cat "$HERE/sources.txt"; exit 0; fi
if [ "$*" != "-hide_banner -loglevel error -f pulse -i default -ar 16000 -ac 1 -c:a pcm_s16le -f s16le -flush_packets 1 pipe:1" ]; then
  echo "bad arguments: $*" >&2; exit 9
fi
cat "$HERE/pcm.raw"
case "$(cat "$HERE/mode.txt" 2>/dev/null)" in
  exit) cat "$HERE/stderr.txt" >&2 2>/dev/null; exit 3 ;;
  ignore-quit) trap 'echo INT > "$HERE/signal.txt"; exit 255' INT; : > "$HERE/trapped.txt"; while :; do sleep 0.05; done ;;
  ignore-all) trap '' INT; : > "$HERE/trapped.txt"; while :; do sleep 0.05; done ;;
esac
while read -r line; do [ "$line" = q ] && break; done
cat "$HERE/pcm-tail.raw"
exit 0
)SH";

// Sets up DictationMicrophone with a host that refuses each start as occupied, so by default a
// start falls through to the capture program. Tests that want the host to record, deny or vanish
// change m_host. The script plays pcm.raw at once and pcm-tail.raw after the quit command, unless
// mode.txt tells it otherwise.
class DictationMicrophoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_programs.install(u"ffmpeg"_s, ffmpegScript);
        write(u"pcm.raw"_s, m_pcm);
        write(u"pcm-tail.raw"_s, m_tail);
        // The code matters: "start_failed" lets the program have its try, whereas "permission"
        // would end the start here.
        m_host.answer = [](const MethodCall &call) {
            if (call.method == u"start"_s)
                return MethodReply::error(u"start_failed"_s, u"Mikrofon ist belegt."_s);
            return MethodReply::success();
        };
    }

    // Opening with WriteOnly replaces earlier content, and the file is closed on return, before a
    // program can read it. ASSERT_TRUE leaves just this function, which therefore has to return
    // void.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile file(m_programs.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QStringList programArguments() const
    {
        // The script writes one argument per line, each with a line break. chopped(1) removes the
        // last break, which would otherwise add an empty entry: "-f\npulse\n" gives "-f" and
        // "pulse". An empty list means that the script did not run, since it writes this file
        // before anything else.
        const QString text = QString::fromUtf8(m_programs.read(u"args.txt"_s));
        return text.isEmpty() ? QStringList() : text.chopped(1).split(u'\n');
    }
    // Turns the outcome of a start into a text that a test can compare. MicrophoneCaptureException
    // comes first for its own message(); the marker at the end makes an unexpected success fail
    // the comparison.
    QString failureOfStart()
    {
        try {
            awaitTask(m_microphone.start(u"0"_s, m_recording.callbacks()));
        } catch (const MicrophoneCaptureException &error) {
            return error.message();
        } catch (const std::exception &error) {
            return QString::fromUtf8(error.what());
        }
        return u"(no failure)"_s;
    }
    // Waits until the program has ended by itself.
    void waitForLoss()
    {
        // qWaitFor() keeps the event loop running, which the end of the process needs in order to
        // be reported; it gives up after five seconds.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !m_recording.lost.isEmpty(); }, 5000))
            << "the program ends by itself";
    }

    // Both parts have an odd length, 6403 and 321 bytes, so the first one breaks off inside a
    // 16-bit sample and only the sum, 6724, is even. The different byte values reveal a lost or
    // misplaced piece.
    const QByteArray m_pcm = QByteArray(6400, '\x11') + QByteArray(3, '\x22');
    const QByteArray m_tail = QByteArray(321, '\x33');
    testsupport::StandInPrograms m_programs;
    // Read through the lambda given to m_program, so a test can change the program after
    // construction.
    QString m_programName = u"ffmpeg"_s;
    FakeHost m_host;
    HostMessengerBinding m_binding {&m_host.messenger};
    MethodChannelMicrophoneCapture m_hostCapture {m_binding};
    // Both waits are long, so a busy machine still gets the rest of the audio out after the quit
    // command, and a program that SIGINT ends is still told from a killed one by time.
    static constexpr std::chrono::milliseconds quitWait {1000};
    static constexpr std::chrono::milliseconds interruptWait {1500};
    // The first wait follows the quit command, the second follows SIGINT; after that the program
    // is killed.
    CaptureProgram m_program {[this] { return m_programName; }, {quitWait, interruptWait}};
    DictationMicrophone m_microphone {m_hostCapture, m_program};
    Recording m_recording;
};

TEST_F(DictationMicrophoneTest, TheCaptureProgramRecordsWhenTheHostCannot)
{
    // In the first round the host refuses the start, in the second it has no channel at all; both
    // must lead to the program.
    for (const bool hostHasChannel : {true, false}) {
        m_recording = {};
        if (!hostHasChannel)
            m_host.removeChannel();

        // The requested device does not reach the command line: the expected arguments name
        // "default" as the input.
        awaitTask(m_microphone.start(u"Built-in Microphone"_s, m_recording.callbacks()));
        ASSERT_TRUE(m_program.isRunning());
        // The script writes its tail after it has read the quit command, so stop() may return only
        // when the output has been read to its end.
        awaitTask(m_microphone.stop());

        EXPECT_EQ(programArguments(),
                  (QStringList {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"pulse"_s, u"-i"_s,
                                u"default"_s, u"-ar"_s, u"16000"_s, u"-ac"_s, u"1"_s, u"-c:a"_s, u"pcm_s16le"_s,
                                u"-f"_s, u"s16le"_s, u"-flush_packets"_s, u"1"_s, u"pipe:1"_s}));
        EXPECT_EQ(m_recording.pcm, m_pcm + m_tail) << "all audio written before the exit arrives";
        EXPECT_TRUE(m_recording.lost.isEmpty()) << "a requested stop is no loss";
        EXPECT_FALSE(m_program.isRunning());
        EXPECT_FALSE(m_host.methods().contains(u"stop"_s)) << "the host never ran";
    }
}

TEST_F(DictationMicrophoneTest, ADeniedPermissionNeverStartsTheProgram)
{
    // A denied permission is final: trying the program would go around the user's refusal, so the
    // host's text is reported and args.txt must not exist.
    m_host.answer = [](const MethodCall &) { return MethodReply::error(u"permission"_s, u"Kein Zugriff."_s); };
    EXPECT_EQ(failureOfStart(), u"Kein Zugriff."_s);
    EXPECT_TRUE(programArguments().isEmpty());
    EXPECT_FALSE(m_program.isRunning());
}

TEST_F(DictationMicrophoneTest, WhenTheProgramFailsTooTheHostsFailureCounts)
{
    // No such program exists, so both sources fail and the host's message is the one reported.
    m_programName = u"halvix-missing-ffmpeg"_s;
    EXPECT_EQ(failureOfStart(), u"Mikrofon ist belegt."_s);

    m_host.removeChannel();
    const QString failure = failureOfStart();
    EXPECT_TRUE(failure.startsWith(u"halvix-missing-ffmpeg: "_s)) << "without a host channel the program's failure: "
                                                                  << failure.toStdString();
}

TEST_F(DictationMicrophoneTest, AProgramThatEndsByItselfLosesTheCapture)
{
    // The text has 5021 characters. Its last 4096 are 4075 times "x" and the 21 that follow;
    // trimming the blank and the line break at the end leaves 4094. The limit counts characters,
    // not bytes, which differ here because "ä" takes two bytes in UTF-8.
    const QByteArray longError = QByteArray(5000, 'x') + " Gerät verschwunden \n";
    // The 3 is the script's exit code. Without error output the message has a different wording
    // instead of an empty text after the colon.
    const QList<std::pair<QByteArray, QString>> cases {
        {"default: Connection refused\n", u"Mikrofonaufnahme beendet (3): default: Connection refused"_s},
        {"", u"Mikrofonaufnahme unerwartet beendet (3)."_s},
        {longError, u"Mikrofonaufnahme beendet (3): "_s + QString::fromUtf8(longError).right(4096).trimmed()},
    };
    write(u"mode.txt"_s, "exit");
    for (const auto &[stderrText, expected] : cases) {
        m_recording = {};
        write(u"stderr.txt"_s, stderrText);
        awaitTask(m_microphone.start(u"0"_s, m_recording.callbacks()));
        waitForLoss();
        EXPECT_EQ(m_recording.lost, QStringList {expected});
        // In this mode the script exits before its tail, so m_pcm is all it wrote, and it must
        // have arrived by the time the loss is reported.
        EXPECT_EQ(m_recording.pcm, m_pcm);
        EXPECT_FALSE(m_program.isRunning());
        awaitTask(m_microphone.stop()); // nothing left to stop
    }
}

TEST_F(DictationMicrophoneTest, AProgramThatIgnoresTheQuitCommandIsInterruptedThenKilled)
{
    // The program has written all its audio before it ignores the command, so both waits are run
    // out whole; they need only be long enough to tell SIGINT's end from SIGKILL's.
    constexpr std::chrono::milliseconds quitWait {400};
    constexpr std::chrono::milliseconds interruptWait {800};
    // A program of its own with shorter waits than the fixture's, because here each wait runs out
    // in full.
    CaptureProgram program {[this] { return m_programName; }, {quitWait, interruptWait}};
    DictationMicrophone microphone {m_hostCapture, program};
    // "ignore-quit" ends on SIGINT and leaves a note in signal.txt; "ignore-all" ignores SIGINT as
    // well, so nothing but SIGKILL ends it.
    for (const QByteArray mode : {"ignore-quit", "ignore-all"}) {
        m_recording = {};
        write(u"mode.txt"_s, mode);
        const QString trapped = m_programs.filePath(u"trapped.txt"_s);
        // The file left by the round before would end the wait below too early, and SIGINT could
        // then hit a script that has not set its trap yet.
        QFile::remove(trapped);
        awaitTask(microphone.start(u"0"_s, m_recording.callbacks()));
        // the script has set up its signal handling
        ASSERT_TRUE(QTest::qWaitFor([&trapped] { return QFile::exists(trapped); })) << mode.constData();
        QElapsedTimer timer;
        timer.start();
        awaitTask(microphone.stop());
        const qint64 elapsed = timer.elapsed();

        // With waits of 400 and 800 ms, the program that heeds SIGINT ends somewhere between about
        // 400 and 1200 ms, the other one not before about 1200 ms.
        EXPECT_GE(elapsed, testsupport::coarseLowerBound(quitWait)) << mode.constData();
        if (mode == "ignore-quit") {
            EXPECT_LT(elapsed, testsupport::coarseLowerBound(quitWait + interruptWait)) << "SIGINT ended it";
            EXPECT_EQ(m_programs.read(u"signal.txt"_s), "INT\n");
        } else {
            EXPECT_GE(elapsed, testsupport::coarseLowerBound(quitWait + interruptWait)) << "SIGKILL after the second wait";
        }
        // Both modes loop without writing the tail, so m_pcm alone is expected, and a forced end
        // must not lose it or count as a loss.
        EXPECT_EQ(m_recording.pcm, m_pcm) << mode.constData();
        EXPECT_TRUE(m_recording.lost.isEmpty()) << mode.constData();
    }
}

TEST_F(DictationMicrophoneTest, AProgramStartedTooLateIsTerminated)
{
    // The recording is no longer wanted when the program has started. The start returns without an
    // exception, but the program must be gone by then.
    m_recording.current = false;
    awaitTask(m_microphone.start(u"0"_s, m_recording.callbacks()));
    EXPECT_FALSE(m_program.isRunning());
    // Gives late output or a late exit report time to arrive; without the wait the two checks
    // below could pass too early.
    QTest::qWait(100);
    EXPECT_TRUE(m_recording.pcm.isEmpty());
    EXPECT_TRUE(m_recording.lost.isEmpty());
}

TEST_F(DictationMicrophoneTest, HostCaptureStopsOnceAndIgnoresStaleInterruptions)
{
    m_host.answer = [](const MethodCall &) { return MethodReply::success(); };

    // A start that completes after its recording was stopped stops the host at once.
    m_recording.current = false;
    awaitTask(m_microphone.start(u"0"_s, m_recording.callbacks()));
    // The start has already stopped the host by itself, so this call must not send a second
    // "stop".
    awaitTask(m_microphone.stop());
    EXPECT_EQ(m_host.methods(), (QStringList {u"start"_s, u"stop"_s}));

    m_recording = {};
    awaitTask(m_microphone.start(u"1"_s, m_recording.callbacks()));
    m_host.send(u"data"_s, QByteArray("\x05\x06", 2));
    m_host.send(u"interrupted"_s, hostLostText);
    EXPECT_EQ(m_recording.lost, QStringList {hostLostText});
    EXPECT_EQ(m_recording.pcm, QByteArray("\x05\x06", 2));

    awaitTask(m_microphone.stop());
    // The single "stop" is the one from the first part: a capture lost through the host has
    // already ended there.
    EXPECT_EQ(m_host.methods().count(u"stop"_s), 1) << "no stop after the capture was lost";

    // An interruption that arrives after the stop is no loss.
    m_recording = {};
    awaitTask(m_microphone.start(u"1"_s, m_recording.callbacks()));
    // QCoro tasks run at once up to their first suspension, so the stop has begun here. Keeping
    // the task instead of awaiting it lets the interruption be sent before the test waits for the
    // stop to finish.
    auto stopping = m_microphone.stop();
    m_host.send(u"interrupted"_s, hostLostText);
    awaitTask(std::move(stopping));
    EXPECT_TRUE(m_recording.lost.isEmpty());
    // "pipe:1" belongs to the recording command line and would be in args.txt had the program been
    // started to capture.
    EXPECT_FALSE(programArguments().contains(u"pipe:1"_s)) << "the program never ran";
}

TEST_F(DictationMicrophoneTest, DeviceListFromTheHostElseFromTheProgram)
{
    const QList<MicrophoneDeviceInfo> hostList {{u"0"_s, u"Eingebautes Mikrofon"_s}};
    m_host.answer = [&hostList](const MethodCall &call) {
        QVariantList devices;
        for (const MicrophoneDeviceInfo &device : hostList)
            devices << QVariantMap {{u"id"_s, device.id}, {u"name"_s, device.name}, {u"builtIn"_s, true}};
        return call.method == u"listDevices"_s ? MethodReply::success(devices) : MethodReply::success();
    };
    EXPECT_EQ(awaitTask(m_microphone.listDevices()), hostList);
    EXPECT_TRUE(programArguments().isEmpty());

    // Only lines below the sources heading count, so the speakers do not appear. The name is the
    // text in square brackets, and the id is the position in the list, "0" and "1", not the
    // PulseAudio name. The star does not move an entry to the front, and the "\r" on the last line
    // must not end up in the name.
    write(u"sources.txt"_s,
          "Auto-detected sinks for pulse:\n"
          "* speakers [Lautsprecher]\n"
          "Auto-detected sources for pulse:\n"
          "  alsa_output.monitor [Monitor of Lautsprecher] (none)\n"
          "* alsa_input.usb [USB-Headset Mono] (none)\r\n");
    // A host that answers with an empty list is treated like one without an answer, and the
    // program is asked.
    m_host.answer = [](const MethodCall &) { return MethodReply::success(QVariantList {}); };
    EXPECT_EQ(awaitTask(m_microphone.listDevices()),
              (QList<MicrophoneDeviceInfo> {{u"0"_s, u"Monitor of Lautsprecher"_s}, {u"1"_s, u"USB-Headset Mono"_s}}));

    // With neither source left the result is an empty list and no exception, so a caller needs no
    // failure handling of its own here.
    m_host.removeChannel();
    m_programName = u"halvix-missing-ffmpeg"_s;
    EXPECT_TRUE(awaitTask(m_microphone.listDevices()).isEmpty());
}

TEST_F(DictationMicrophoneTest, PrewarmFailuresAreOnlyLogged)
{
    // The host's error ends inside prewarm(), and the single entry in methods() shows that the
    // call is not repeated.
    m_host.answer = [](const MethodCall &) { return MethodReply::error(u"prewarm_failed"_s, u"nein"_s); };
    EXPECT_NO_THROW(awaitTask(m_microphone.prewarm()));
    EXPECT_EQ(m_host.methods(), QStringList {u"prewarm"_s});
}

} // namespace
