/*
 * Drives the microphone channel through a messenger and compares its replies and events with what
 * reached the audio system. Audio system, permission and log are fakes; gates in the fake audio
 * system hold a listing, a start or a stop midway, so that a test can place further calls at
 * exactly that moment. The probe sends a call and either waits for its reply or leaves it pending.
 * Its log gives the order in which replies, data and interruptions arrived, while the fake's
 * actions give the order in which inputs were opened and closed.
 */
#include "host/microphone/mic_capture_channel.h"

#include "support/audio/fake_mic_audio_system.h"
#include "support/audio/fake_mic_permission.h"
#include "support/audio/mic_channel_probe.h"
#include "support/fakes/recording_system_log.h"

#include <QTest>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;
using halvix::MethodReply;
using Status = MicPermission::Status;

namespace {

const QString builtInUid = u"alsa_input.pci-0000_00_1f.3.analog-stereo"_s;
const QString headsetUid = u"alsa_input.usb-Headset-00.mono-fallback"_s;

// Long enough for every call already sent to reach its handler.
constexpr int deliveryMs = 100;

// The channel is built from the three fakes, so they are declared before it and destroyed after
// it. The probe speaks to the same messenger that SetUp attaches the channel to.
class MicCaptureChannelTest : public ::testing::Test {
protected:
    testsupport::FakeMicAudioSystem audio;
    testsupport::FakeMicPermission permission;
    testsupport::RecordingSystemLog log;
    halvix::BinaryMessenger messenger;
    MicCaptureChannel channel {audio, permission, log};
    testsupport::MicChannelProbe probe {&messenger};

    void SetUp() override
    {
        // The order matters: ids are positions in this list, so "0" is the built-in microphone and
        // "1" the headset.
        audio.setDevices({{builtInUid, u"Eingebautes Mikrofon"_s, true}, {headsetUid, u"Headset"_s, false}});
        channel.attach(&messenger);
    }

    void TearDown() override
    {
        // A failed test must not leave the work queue held.
        audio.startGate.open();
        audio.listingGate.open();
        audio.stopGate.open();
    }

    // For calls that reply without a value, such as start, stop and prewarm. A listDevices reply
    // would fail here, because it carries a list even when there are no devices.
    void expectSuccess(const MethodReply &reply)
    {
        EXPECT_TRUE(reply.isSuccess()) << reply.errorCode.toStdString() << ": " << reply.errorMessage.toStdString();
        EXPECT_FALSE(reply.value.isValid());
    }

    // Holds the work queue in a device listing until the returned call is let go.
    std::shared_ptr<testsupport::MicChannelProbe::Pending> holdWorkQueue()
    {
        // The gate has to be shut before the call goes out, or the listing could slip through.
        // Waiting for held() makes sure that calls sent afterwards queue up behind the listing;
        // opening listingGate lets them run.
        audio.listingGate.close();
        auto listing = probe.send(u"listDevices"_s);
        EXPECT_TRUE(QTest::qWaitFor([this] { return audio.listingGate.held(); }));
        return listing;
    }

    // The answer comes from a thread other than the test's. The join means it has been given when
    // this returns, but its effects may still be on their way, so callers wait for the reply.
    // Fails if no question was open.
    static void answerFromAnotherThread(testsupport::FakeMicPermission &permission, bool granted)
    {
        std::thread([&permission, granted] { EXPECT_TRUE(permission.answer(granted)); }).join();
    }
};

TEST_F(MicCaptureChannelTest, DevicesAreSentWithIdNameAndBuiltInOnly)
{
    const MethodReply reply = probe.call(u"listDevices"_s);

    ASSERT_TRUE(reply.isSuccess());
    const QVariantList expected {
        QVariantMap {{u"id"_s, u"0"_s}, {u"name"_s, u"Eingebautes Mikrofon"_s}, {u"builtIn"_s, true}},
        QVariantMap {{u"id"_s, u"1"_s}, {u"name"_s, u"Headset"_s}, {u"builtIn"_s, false}},
    };
    // Whole maps are compared, so an additional key, for instance the device's uid, would fail
    // here too.
    EXPECT_EQ(reply.value, expected);

    audio.setDevices({});
    const MethodReply empty = probe.call(u"listDevices"_s);
    ASSERT_TRUE(empty.isSuccess());
    // No devices must still arrive as a list: an invalid value would also convert to an empty list
    // and pass the next check.
    EXPECT_EQ(empty.value.typeId(), QMetaType::QVariantList);
    EXPECT_TRUE(empty.value.toList().isEmpty());
}

TEST_F(MicCaptureChannelTest, UnknownMethodsAreNotImplemented)
{
    EXPECT_TRUE(probe.call(u"pause"_s).isNotImplemented());
    // Method names are matched with their case: "Start" is not "start".
    EXPECT_TRUE(probe.call(u"Start"_s).isNotImplemented());
    EXPECT_TRUE(audio.actions().isEmpty());
}

TEST_F(MicCaptureChannelTest, StartArgumentsChooseTheInput)
{
    struct Case {
        const char *what;
        QVariant arguments;
        QString input;
    };
    // Arguments without a usable id fall back to the default input instead of failing. The number
    // 1 is not converted to the id "1", which would have opened the headset.
    const QList<Case> cases {
        {"no arguments", QVariant(), u"default"_s},
        {"arguments that are no map", QVariantList {u"0"_s}, u"default"_s},
        {"a device id that is no text", QVariantMap {{u"deviceId"_s, 1}}, u"default"_s},
        {"a blank device id", QVariantMap {{u"deviceId"_s, u"  "_s}}, u"default"_s},
        {"the first device", QVariantMap {{u"deviceId"_s, u"0"_s}}, builtInUid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        expectSuccess(probe.call(u"start"_s, c.arguments));
        expectSuccess(probe.call(u"stop"_s));
        // The fixture's audio system is shared by the cases, so its actions are cleared after each
        // one; the comparison then covers one start and one stop.
        EXPECT_EQ(audio.actions(), (QStringList {u"start "_s + c.input, u"stop "_s + c.input}));
        audio.clearActions();
    }
}

TEST_F(MicCaptureChannelTest, ARecorderFailureRepliesStartFailed)
{
    // nullopt stands for the default input. The blank id below leads straight to it, so there is
    // no other input left to try and the failure reaches the reply.
    audio.refuse(std::nullopt, {u"QAudioSource::start"_s, 1});

    const MethodReply reply = probe.call(u"start"_s, QVariantMap {{u"deviceId"_s, u""_s}});

    ASSERT_TRUE(reply.isError());
    EXPECT_EQ(reply.errorCode, u"start_failed"_s);
    EXPECT_EQ(reply.errorMessage, u"Mikrofon konnte nicht gestartet werden: QAudioSource::start fehlgeschlagen (Fehlercode 1)"_s);
    EXPECT_FALSE(reply.errorDetails.isValid());
    // A stop after a failed start is no error, so a caller need not track whether its start
    // worked.
    expectSuccess(probe.call(u"stop"_s));
    EXPECT_FALSE(audio.isRecording());
}

TEST_F(MicCaptureChannelTest, RefusedPermissionRepliesPermissionWithoutAsking)
{
    for (const Status status : {Status::denied, Status::restricted}) {
        SCOPED_TRACE(static_cast<int>(status));
        permission.current = status;

        const MethodReply reply = probe.call(u"start"_s, QVariantMap {{u"deviceId"_s, u"0"_s}});

        ASSERT_TRUE(reply.isError());
        EXPECT_EQ(reply.errorCode, u"permission"_s);
        EXPECT_EQ(reply.errorMessage,
            u"Kein Zugriff auf das Mikrofon. Bitte Halvix unter Systemeinstellungen > Datenschutz & Sicherheit > Mikrofon erlauben."_s);
        // The decision is already known, so the reply comes from the current status alone, without
        // a question and without touching the audio system.
        EXPECT_EQ(permission.requests(), 0);
        EXPECT_TRUE(audio.actions().isEmpty());
    }
}

TEST_F(MicCaptureChannelTest, AnOpenPermissionQuestionIsAskedAndAwaited)
{
    permission.current = Status::notDetermined;

    // Sent without waiting: the reply cannot come before the question is answered further down.
    auto refused = probe.send(u"start"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return permission.requests() == 1; }));
    // Gives a reply or a recording that comes too early the time to show up before the checks.
    QTest::qWait(deliveryMs);
    EXPECT_FALSE(refused->done);
    EXPECT_TRUE(audio.actions().isEmpty()) << "nothing records while the question is open";
    answerFromAnotherThread(permission, false);
    const MethodReply refusal = testsupport::MicChannelProbe::reply(refused);
    EXPECT_EQ(refusal.errorCode, u"permission"_s);
    EXPECT_TRUE(audio.actions().isEmpty());

    auto allowed = probe.send(u"start"_s);
    // The status is still notDetermined after the refusal, so the second start asks anew and the
    // count goes from 1 to 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return permission.requests() == 2; }));
    answerFromAnotherThread(permission, true);
    expectSuccess(testsupport::MicChannelProbe::reply(allowed));
    EXPECT_EQ(audio.actions(), QStringList {u"start default"_s});
}

TEST_F(MicCaptureChannelTest, PrewarmNeverAsksForPermission)
{
    permission.current = Status::notDetermined;

    expectSuccess(probe.call(u"prewarm"_s));

    // Without permission a prewarm replies with success but does nothing, so a caller can send it
    // at any time without a question popping up.
    EXPECT_EQ(permission.requests(), 0);
    EXPECT_EQ(audio.listings(), 0);
    EXPECT_TRUE(audio.actions().isEmpty());

    permission.current = Status::authorised;
    expectSuccess(probe.call(u"prewarm"_s));
    EXPECT_EQ(audio.actions(), QStringList {u"wake"_s});
}

// A stop that arrives while a start still waits wins: the late start leaves the microphone shut.
TEST_F(MicCaptureChannelTest, AStopWinsOverAStartStillWaitingForPermission)
{
    permission.current = Status::notDetermined;
    auto start = probe.send(u"start"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return permission.requests() == 1; }));

    // This stop replies while the start is still pending; it must not wait for an answer that may
    // take the user a long time.
    expectSuccess(probe.call(u"stop"_s));
    answerFromAnotherThread(permission, true);

    // The overtaken start replies with success, not with an error, although no input was opened.
    expectSuccess(testsupport::MicChannelProbe::reply(start));
    QTest::qWait(deliveryMs);
    EXPECT_TRUE(audio.actions().isEmpty());
    EXPECT_FALSE(audio.isRecording());
}

TEST_F(MicCaptureChannelTest, AStopWinsOverAStartStillWaitingInTheQueue)
{
    // The stop has to count from its arrival, not from its turn in the queue. In queue order alone
    // the start would open the input and the stop close it, which would leave two actions where
    // none are expected.
    auto listing = holdWorkQueue();
    auto start = probe.send(u"start"_s);
    auto stop = probe.send(u"stop"_s);
    QTest::qWait(deliveryMs);

    audio.listingGate.open();

    expectSuccess(testsupport::MicChannelProbe::reply(start));
    expectSuccess(testsupport::MicChannelProbe::reply(stop));
    EXPECT_TRUE(audio.actions().isEmpty());
    EXPECT_FALSE(audio.isRecording());
    // The replies keep the order of the calls although the start was called off.
    EXPECT_EQ(probe.log(), (QStringList {u"reply listDevices"_s, u"reply start"_s, u"reply stop"_s}));
}

TEST_F(MicCaptureChannelTest, AStopWaitsForAStartThatIsOpeningTheInput)
{
    // Here the start is already opening the input and can no longer be called off. The stop has to
    // wait for it and then close what it opened; a reply before that would leave the microphone
    // open after a confirmed stop.
    audio.startGate.close();
    auto start = probe.send(u"start"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return audio.startGate.held(); }));
    auto stop = probe.send(u"stop"_s);
    QTest::qWait(deliveryMs);
    EXPECT_FALSE(stop->done);

    audio.startGate.open();

    expectSuccess(testsupport::MicChannelProbe::reply(start));
    expectSuccess(testsupport::MicChannelProbe::reply(stop));
    EXPECT_EQ(audio.actions(), (QStringList {u"start default"_s, u"stop default"_s}));
    EXPECT_EQ(probe.log(), (QStringList {u"reply start"_s, u"reply stop"_s}));
}

TEST_F(MicCaptureChannelTest, AStartWhileRecordingReplacesTheRecording)
{
    expectSuccess(probe.call(u"start"_s, QVariantMap {{u"deviceId"_s, u"0"_s}}));
    expectSuccess(probe.call(u"start"_s, QVariantMap {{u"deviceId"_s, u"1"_s}}));

    // The running input is closed before the next one is opened, and the second start needs no
    // stop from the caller.
    EXPECT_EQ(audio.actions(), (QStringList {u"start "_s + builtInUid, u"stop "_s + builtInUid, u"start "_s + headsetUid}));
}

// The audio system runs the work queue's pending events while the stopped input is torn down:
// a start that arrives meanwhile must still run after the stop, not inside it.
TEST_F(MicCaptureChannelTest, AStartArrivingDuringAStopRunsAfterIt)
{
    expectSuccess(probe.call(u"start"_s));
    audio.stopGate.close();
    auto stop = probe.send(u"stop"_s);
    ASSERT_TRUE(QTest::qWaitFor([this] { return audio.stopGate.held(); }));
    // Another device than in the first start, so that the two starts can be told apart in the
    // actions.
    auto start = probe.send(u"start"_s, QVariantMap {{u"deviceId"_s, u"1"_s}});
    QTest::qWait(deliveryMs);

    audio.stopGate.open();

    expectSuccess(testsupport::MicChannelProbe::reply(stop));
    expectSuccess(testsupport::MicChannelProbe::reply(start));
    EXPECT_EQ(audio.actions(), (QStringList {u"start default"_s, u"stop default"_s, u"start "_s + headsetUid}));
    // Audio still flows after both replies, which shows that the earlier stop did not shut the new
    // recording as well. 3200 bytes fill exactly one buffer, so they come through at once as one
    // data event.
    ASSERT_TRUE(audio.feed(QByteArray(3200, 3)));
    EXPECT_TRUE(probe.waitForData(3200)) << "the new recording hands its audio on";
    EXPECT_EQ(probe.log(), (QStringList {u"reply start"_s, u"reply stop"_s, u"reply start"_s, u"data 3200"_s}));
}

TEST_F(MicCaptureChannelTest, DataArrivesAsBytesAndEndsBeforeTheStopReply)
{
    expectSuccess(probe.call(u"start"_s));
    // The audio thread keeps delivering until the stop has closed the stream.
    std::atomic<qsizetype> fed = 0;
    // Feeds blocks of 1000 bytes until feed() returns false, which happens once the stop has
    // closed the stream. That is what ends this thread and lets the join below return.
    std::thread audioThread([&] {
        QByteArray block(1000, Qt::Uninitialized);
        for (char value = 1; audio.feed(block); ++value) {
            // Added only after feed() has taken the block, so the block refused at the end is not
            // in the sum.
            fed += block.size();
            block.fill(value);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Ten full buffers are 32000 bytes, or 32 blocks, so the stop arrives in the middle of a
    // steady flow.
    ASSERT_TRUE(probe.waitForData(10 * 3200));

    const MethodReply stopped = probe.call(u"stop"_s);
    // The sum in fed is final only after the join; the comparison below depends on that.
    audioThread.join();
    QTest::qWait(deliveryMs);

    expectSuccess(stopped);
    const QStringList events = probe.log();
    ASSERT_EQ(events.last(), u"reply stop"_s) << "no data after the reply to stop";
    EXPECT_EQ(probe.data().size(), fed.load()) << "every byte recorded before the stop arrives";
    const QList<qsizetype> sizes = probe.dataSizes();
    // Two of the logged events are the replies to start and stop; the others must be data.
    ASSERT_EQ(sizes.size(), events.size() - 2) << events.join(u", "_s).toStdString();
    // Only the last buffer may be short, as it holds what was still filling at the stop. With 33
    // blocks, 33000 bytes arrive as ten buffers of 3200 and one of 1000.
    for (qsizetype i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 3200);
    EXPECT_LE(sizes.last(), 3200);
}

TEST_F(MicCaptureChannelTest, ALostInputIsReportedOnceAndStopsTheRecording)
{
    expectSuccess(probe.call(u"start"_s));
    audio.feed(QByteArray(3200, 7));
    ASSERT_TRUE(probe.waitForData(3200));

    ASSERT_TRUE(audio.loseDevice());
    ASSERT_TRUE(probe.waitForInterruption());
    // Both calls find no open stream any more: the channel has closed the lost input by itself,
    // before any stop was sent.
    EXPECT_FALSE(audio.loseDevice());
    EXPECT_FALSE(audio.feed(QByteArray(3200, 7)));
    QTest::qWait(deliveryMs);

    EXPECT_EQ(probe.interruptions(), QStringList {u"Das Mikrofon wurde getrennt oder ist nicht mehr verfügbar."_s});
    EXPECT_EQ(probe.log().last(), u"interrupted Das Mikrofon wurde getrennt oder ist nicht mehr verfügbar."_s);
    EXPECT_EQ(audio.actions(), (QStringList {u"start default"_s, u"stop default"_s}));
    expectSuccess(probe.call(u"stop"_s));
    // The later stop succeeds but has nothing left to close, so the count stays at two.
    EXPECT_EQ(audio.actions().size(), 2);
}

// The program's channel object outlives the main window's engine when the program ends.
TEST_F(MicCaptureChannelTest, EventsAfterTheEngineIsGoneAreDropped)
{
    auto engine = std::make_unique<halvix::BinaryMessenger>();
    channel.attach(engine.get());
    expectSuccess(testsupport::MicChannelProbe(engine.get()).call(u"start"_s));
    ASSERT_TRUE(audio.feed(QByteArray(3200, 1)));

    // The block just fed may still be on its way to the messenger when that is destroyed.
    engine.reset();
    QTest::qWait(deliveryMs);

    ASSERT_TRUE(audio.loseDevice());
    QTest::qWait(deliveryMs);
    // There is nobody left to tell about the loss, but the input must still be closed.
    EXPECT_EQ(audio.actions(), (QStringList {u"start default"_s, u"stop default"_s}));
}

TEST_F(MicCaptureChannelTest, AnInterruptionOvertakenByAStopOrANewerStartIsDropped)
{
    // A report that comes after the next call would be wrong for the caller: after a stop it
    // concerns nothing, and after a start it would seem to end the new recording.
    for (const QString &next : {u"stop"_s, u"start"_s}) {
        SCOPED_TRACE(next.toStdString());
        expectSuccess(probe.call(u"start"_s));
        // With the queue held, the loss cannot be dealt with before the next call has arrived.
        auto listing = holdWorkQueue();
        ASSERT_TRUE(audio.loseDevice());
        auto overtaking = probe.send(next);
        QTest::qWait(deliveryMs);

        audio.listingGate.open();

        expectSuccess(testsupport::MicChannelProbe::reply(overtaking));
        QTest::qWait(deliveryMs);
        EXPECT_TRUE(probe.interruptions().isEmpty());
        // The lost input is closed exactly once in both rounds; a start then opens the default
        // input again.
        QStringList expected {u"start default"_s, u"stop default"_s};
        if (next == u"start"_s)
            expected << u"start default"_s;
        EXPECT_EQ(audio.actions(), expected);
        expectSuccess(probe.call(u"stop"_s));
        audio.clearActions();
    }
}

} // namespace
