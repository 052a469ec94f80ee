/*
 * Tests the recorder directly, without messages or a work queue in between. A device id goes into
 * start(), and the fake audio system's actions show which input was opened, refused or closed.
 * Audio and losses are triggered on the fake and come back through the two callbacks given to
 * start(), which the fixture collects. A recording lasts until stop(), which also hands on the
 * audio still waiting in a partly filled buffer.
 */
#include "host/microphone/mic_permission.h"
#include "host/microphone/mic_recorder.h"

#include "support/audio/fake_mic_audio_system.h"
#include "support/audio/fake_mic_permission.h"
#include "support/fakes/recording_system_log.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::FakeMicAudioSystem;

namespace {

const QString builtInUid = u"alsa_input.pci-0000_00_1f.3.analog-stereo"_s;
const QString headsetUid = u"alsa_input.usb-Headset-00.mono-fallback"_s;

QList<MicAudioDevice> twoDevices()
{
    return {{builtInUid, u"Eingebautes Mikrofon"_s, true}, {headsetUid, u"Headset"_s, false}};
}

// The bytes count up from first and wrap after 256 values, so a block that is lost, doubled or out
// of order shows when the buffers are joined and compared.
QByteArray pcm(qsizetype size, char first = 1)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(first + i);
    return bytes;
}

class MicRecorderTest : public ::testing::Test {
protected:
    FakeMicAudioSystem audio;
    testsupport::FakeMicPermission permission;
    testsupport::RecordingSystemLog log;
    MicRecorder recorder {audio, permission, log};
    QList<QByteArray> buffers;
    int interruptions = 0;

    void SetUp() override { audio.setDevices(twoDevices()); }

    // Returns nullopt when recording has begun. The tests look at buffers and interruptions
    // without waiting, so they rely on the callbacks having run when feed() or loseDevice()
    // returns.
    std::optional<MicFailure> start(const QString &deviceId)
    {
        return recorder.start(
            deviceId, [this](const QByteArray &bytes) { buffers.append(bytes); }, [this] { ++interruptions; });
    }
};

TEST_F(MicRecorderTest, DeviceIdChoosesTheInput)
{
    struct Case {
        QString deviceId;
        bool withDevices;
        QStringList actions;
        QStringList logLines;
    };
    const QString refusedLine = u"Halvix: Mikrofon kein-geraet nicht startbar (Mikrofon kein-geraet wählen fehlgeschlagen "_s
                                u"(Fehlercode -1)), nutze Standardeingang"_s;
    // The id is trimmed first: " 1 " becomes "1". A number is a position in the device list; one
    // outside it, such as -1, 99 or 0 without devices, gives the default input without a log line.
    // Other text is a uid and is tried as such; if that input refuses, the recorder logs it and
    // takes the default one.
    const QList<Case> cases {
        {u""_s, true, {u"start default"_s}, {}},
        {u" \n\t"_s, true, {u"start default"_s}, {}},
        {u"0"_s, false, {u"start default"_s}, {}},
        {u"0"_s, true, {u"start "_s + builtInUid}, {}},
        {u" 1 "_s, true, {u"start "_s + headsetUid}, {}},
        {u"+1"_s, true, {u"start "_s + headsetUid}, {}},
        {u"-1"_s, true, {u"start default"_s}, {}},
        {u"99"_s, true, {u"start default"_s}, {}},
        {headsetUid, true, {u"start "_s + headsetUid}, {}},
        {u"kein-geraet"_s, true, {u"refused kein-geraet"_s, u"start default"_s}, {refusedLine}},
        // Too large for a position: taken as a device's uid.
        {u"99999999999999999999"_s, true, {u"start 99999999999999999999"_s}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deviceId.toStdString());
        // Audio system and log are new for each case, so the expected lists hold that case alone.
        FakeMicAudioSystem caseAudio;
        caseAudio.setDevices(c.withDevices ? twoDevices() : QList<MicAudioDevice> {});
        // The fake opens a uid it was not told to refuse even if it is not in its list, which is
        // why the overlong number starts.
        caseAudio.refuse(u"kein-geraet"_s, {u"Mikrofon kein-geraet wählen"_s, -1});
        testsupport::RecordingSystemLog caseLog;
        MicRecorder caseRecorder(caseAudio, permission, caseLog);

        // The refused uid also ends in success, because the fallback records; only the log tells
        // of the refusal.
        EXPECT_EQ(caseRecorder.start(c.deviceId, [](const QByteArray &) {}, [] {}), std::nullopt);

        EXPECT_TRUE(caseRecorder.isRecording());
        EXPECT_EQ(caseAudio.actions(), c.actions);
        EXPECT_EQ(caseLog.lines(), c.logLines);
    }
}

TEST_F(MicRecorderTest, OnlyTheDefaultInputsFailureIsReportedAfterTheFallback)
{
    // The two failures differ in text and code, so the checks can tell which one was returned: the
    // chosen input's goes to the log only, the default input's to the caller.
    const MicFailure chosen {u"Mikrofon "_s + headsetUid + u" wählen"_s, -10851};
    const MicFailure fallback {u"QAudioSource::start"_s, 1};
    audio.refuse(headsetUid, chosen);
    audio.refuse(std::nullopt, fallback);

    const std::optional<MicFailure> failure = start(u"1"_s);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), u"QAudioSource::start fehlgeschlagen (Fehlercode 1)"_s);
    EXPECT_EQ(log.lines(),
        QStringList {u"Halvix: Mikrofon "_s + headsetUid + u" nicht startbar (Mikrofon "_s + headsetUid
            + u" wählen fehlgeschlagen (Fehlercode -10851)), nutze Standardeingang"_s});
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(audio.isRecording());
}

TEST_F(MicRecorderTest, AFailingDefaultInputIsReportedAtOnce)
{
    audio.refuse(std::nullopt, {u"Standardeingang wählen"_s, -1});

    const std::optional<MicFailure> failure = start(u""_s);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->text(), u"Standardeingang wählen fehlgeschlagen (Fehlercode -1)"_s);
    // A single attempt and no log line: after the default input there is nothing to fall back to.
    EXPECT_EQ(audio.actions(), QStringList {u"refused default"_s});
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(recorder.isRecording());
}

TEST_F(MicRecorderTest, AudioIsHandedOnInBuffersOf100Milliseconds)
{
    ASSERT_EQ(start(u""_s), std::nullopt);
    const QByteArray fed = pcm(6600);

    // 6600 bytes are two buffers of 3200 and a rest of 200. After 1000 and 5000 bytes one buffer
    // is out and 2800 bytes wait; the last 600 complete the second. The empty block must neither
    // add a buffer nor disturb the count.
    audio.feed(fed.first(1000));
    audio.feed(QByteArrayView());
    audio.feed(fed.sliced(1000, 5000));
    audio.feed(fed.sliced(6000));
    ASSERT_EQ(buffers.size(), 2);
    EXPECT_EQ(buffers[0].size(), MicRecorder::bufferBytes);
    EXPECT_EQ(buffers[1].size(), MicRecorder::bufferBytes);

    recorder.stop();
    // What was still filling when the recording stopped is handed on as well; nothing after.
    EXPECT_FALSE(audio.feed(pcm(3200)));
    ASSERT_EQ(buffers.size(), 3);
    // Joined, the three buffers give back the input byte for byte, including the 200 bytes that
    // the stop handed on.
    EXPECT_EQ(buffers.join(), fed);
}

TEST_F(MicRecorderTest, OnlyAStreamThatStopsByItselfReportsAnInterruption)
{
    ASSERT_EQ(start(u""_s), std::nullopt);
    recorder.stop();
    EXPECT_EQ(interruptions, 0);

    ASSERT_EQ(start(u""_s), std::nullopt);
    ASSERT_TRUE(audio.loseDevice());
    EXPECT_EQ(interruptions, 1);
    // The owner decides when the lost recording ends.
    EXPECT_TRUE(recorder.isRecording());
    // Closing the lost stream on request must not count as a second interruption.
    recorder.stop();
    EXPECT_EQ(interruptions, 1);
    EXPECT_EQ(audio.actions(), (QStringList {u"start default"_s, u"stop default"_s, u"start default"_s, u"stop default"_s}));
}

TEST_F(MicRecorderTest, AStartWhileRecordingStopsTheRunningStreamFirst)
{
    ASSERT_EQ(start(u"0"_s), std::nullopt);
    ASSERT_EQ(start(u"1"_s), std::nullopt);
    recorder.stop();
    // A second stop does nothing: the actions below contain one stop per start.
    recorder.stop();

    EXPECT_EQ(audio.actions(),
        (QStringList {u"start "_s + builtInUid, u"stop "_s + builtInUid, u"start "_s + headsetUid, u"stop "_s + headsetUid}));
    // Replacing a running stream is the recorder's own doing and is not reported as a loss.
    EXPECT_EQ(interruptions, 0);
}

TEST_F(MicRecorderTest, DevicesAreNumberedByTheirPositionInTheList)
{
    // These ids are valid for start() without a listing beforehand: other tests pass "1" and get
    // the headset without calling listDevices(). They follow the list's order, so a changed list
    // can give the same id to another device.
    const QList<MicRecorder::Device> devices = recorder.listDevices();

    ASSERT_EQ(devices.size(), 2);
    EXPECT_EQ(devices[0].id, u"0"_s);
    EXPECT_EQ(devices[0].uid, builtInUid);
    EXPECT_EQ(devices[0].name, u"Eingebautes Mikrofon"_s);
    EXPECT_TRUE(devices[0].isBuiltIn);
    EXPECT_EQ(devices[1].id, u"1"_s);
    EXPECT_EQ(devices[1].uid, headsetUid);
    EXPECT_FALSE(devices[1].isBuiltIn);
}

TEST_F(MicRecorderTest, PrewarmTouchesTheAudioSystemOnlyWithPermission)
{
    using Status = MicPermission::Status;
    for (const Status status : {Status::notDetermined, Status::restricted, Status::denied, Status::authorised}) {
        SCOPED_TRACE(static_cast<int>(status));
        FakeMicAudioSystem caseAudio;
        permission.current = status;
        MicRecorder caseRecorder(caseAudio, permission, log);

        caseRecorder.prewarm();

        const bool authorised = status == Status::authorised;
        // With permission, prewarming takes one listing and one wake. With the other three
        // statuses it leaves the audio system alone and does not ask either.
        EXPECT_EQ(caseAudio.listings(), authorised ? 1 : 0);
        EXPECT_EQ(caseAudio.actions(), authorised ? QStringList {u"wake"_s} : QStringList {});
        EXPECT_EQ(permission.requests(), 0);
    }
}

} // namespace
