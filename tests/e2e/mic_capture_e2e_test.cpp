// Real capture: the microphone channel records through Qt Multimedia from a private PulseAudio
// server whose default input is a pipe source fed by the test.
#include "host/microphone/mic_capture_channel.h"
#include "host/microphone/mic_permission.h"
#include "host/microphone/qt_mic_audio_system.h"

#include "support/audio/mic_channel_probe.h"
#include "support/audio/pulse_audio_daemon.h"
#include "support/fakes/recording_system_log.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::PulseAudioDaemon;

namespace {

// Noise that never repeats within a recording and holds no silent stretch, so its bytes can be
// found in what was recorded.
QByteArray knownPcm(qsizetype samples)
{
    // Both bytes of each sample are written below, so the buffer needs no zeroing first. The
    // length is in bytes, two for each 16-bit sample: 24000 samples give 48000 bytes.
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    quint32 state = 12345;
    for (qsizetype i = 0; i < samples; ++i) {
        // The seed is fixed and the product wraps at 32 bits, so each call yields the same
        // sequence, and a shorter recording is a prefix of a longer one.
        state = state * 1664525u + 1013904223u;
        // Setting the lowest bit keeps every sample odd and therefore never zero. The first state
        // is 87628868, whose upper half is 1337, already odd; it is stored low byte first as 0x39,
        // 0x05.
        const auto sample = static_cast<qint16>((state >> 16) | 1);
        pcm[2 * i] = static_cast<char>(sample & 0xff);
        pcm[2 * i + 1] = static_cast<char>((sample >> 8) & 0xff);
    }
    return pcm;
}

// An empty range counts as silence, so a recording that begins or ends exactly with the fed bytes
// passes too.
bool isSilence(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == 0; });
}

class MicCaptureE2eTest : public ::testing::Test {
protected:
    // Stays null when no server can run. The skip in SetUp keeps the test body from running, but
    // TearDown still runs and has to check for it.
    PulseAudioDaemon *daemon = nullptr;
    QtMicAudioSystem audio;
    SystemMicPermission permission;
    testsupport::RecordingSystemLog log;
    halvix::BinaryMessenger messenger;
    // Members are initialised in declaration order and destroyed in reverse, so the channel has to
    // stand below the three objects it is built from.
    MicCaptureChannel channel {audio, permission, log};
    testsupport::MicChannelProbe probe {&messenger};

    void SetUp() override
    {
        QString error;
        daemon = PulseAudioDaemon::shared(&error);
        if (!daemon)
            GTEST_SKIP() << "no private PulseAudio server can run here: " << error.toStdString();
        ASSERT_TRUE(daemon->addPipeSource(&error)) << error.toStdString();
        // Qt learns of the new source from the server a moment later.
        ASSERT_TRUE(QTest::qWaitFor([] { return QMediaDevices::defaultAudioInput().id() == PulseAudioDaemon::sourceName.toUtf8(); }));
        // Attached only once the pipe source is the default input, so no test can start recording
        // from another device.
        channel.attach(&messenger);
    }

    void TearDown() override
    {
        if (daemon)
            daemon->removePipeSource(nullptr);
    }

    static QVariantMap device(const QString &id) { return {{u"deviceId"_s, id}}; }
};

TEST_F(MicCaptureE2eTest, TheDataIsWhatTheMicrophoneHeard)
{
    EXPECT_TRUE(probe.call(u"prewarm"_s).isSuccess());
    const halvix::MethodReply devices = probe.call(u"listDevices"_s);
    ASSERT_TRUE(devices.isSuccess());
    ASSERT_EQ(devices.value.toList().size(), 1);
    const QVariantMap first = devices.value.toList().first().toMap();
    EXPECT_EQ(first.value(u"id"_s), u"0"_s);
    EXPECT_FALSE(first.value(u"name"_s).toString().isEmpty());
    EXPECT_EQ(first.value(u"builtIn"_s), false);

    const halvix::MethodReply started = probe.call(u"start"_s, device(u"0"_s));
    ASSERT_TRUE(started.isSuccess()) << started.errorMessage.toStdString();
    // 24000 samples in 1.5 s means 16000 per second, so the 3200-byte blocks expected below hold
    // 1600 samples, or 100 ms each.
    const QByteArray fed = knownPcm(24000); // 1.5 s
    ASSERT_TRUE(daemon->feed(fed));
    // The wait runs the event loop, which lets the data arrive. It searches the joined data
    // because the 48000 fed bytes span at least 15 blocks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.data().contains(fed); }, 10000))
        << "recorded " << probe.data().size() << " bytes";
    ASSERT_TRUE(probe.call(u"stop"_s).isSuccess());

    // Read again after the stop, so that whatever the stop still delivered is checked as well.
    const QByteArray recorded = probe.data();
    const qsizetype at = recorded.indexOf(fed);
    EXPECT_TRUE(isSilence(QByteArrayView(recorded).first(at))) << "only silence before what was fed";
    EXPECT_TRUE(isSilence(QByteArrayView(recorded).sliced(at + fed.size()))) << "only silence after it";
    const QList<qsizetype> sizes = probe.dataSizes();
    // The last block is left out, since a stop can cut it short. Writing the bound as i + 1 also
    // keeps the loop from running on an empty list.
    for (qsizetype i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 3200);
    // The reply has to be the last entry: data logged behind it would reach a caller that already
    // takes the recording for finished.
    EXPECT_EQ(probe.log().last(), u"reply stop"_s);
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MicCaptureE2eTest, RemovingTheMicrophoneInterruptsTheRecordingOnce)
{
    ASSERT_TRUE(probe.call(u"start"_s, device(u""_s)).isSuccess());
    ASSERT_TRUE(daemon->feed(knownPcm(8000)));
    // One full block proves that the recording is running before its source is taken away.
    ASSERT_TRUE(probe.waitForData(3200));

    QString error;
    ASSERT_TRUE(daemon->removePipeSource(&error)) << error.toStdString();
    ASSERT_TRUE(probe.waitForInterruption(5000));
    // A second report would come from the same removal, right behind the first: a short wait
    // shows that none does.
    QTest::qWait(250);

    // Comparing the whole list checks the number of interruptions along with the text.
    EXPECT_EQ(probe.interruptions(), QStringList {u"Das Mikrofon wurde getrennt oder ist nicht mehr verfügbar."_s});
    EXPECT_TRUE(probe.log().last().startsWith(u"interrupted "_s)) << "nothing after the interruption";
    EXPECT_TRUE(probe.call(u"stop"_s).isSuccess());
}

// The next dictation may start before the reply to the last one's stop has come back.
TEST_F(MicCaptureE2eTest, AStartSentRightAfterAStopRecordsAgain)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(probe.call(u"start"_s, device(u""_s)).isSuccess());
        // Both messages go out before either reply is awaited, so the start is sent while the stop
        // is still unanswered.
        const auto stop = probe.send(u"stop"_s);
        const auto start = probe.send(u"start"_s, device(u"0"_s));
        EXPECT_TRUE(testsupport::MicChannelProbe::reply(stop).isSuccess());
        EXPECT_TRUE(testsupport::MicChannelProbe::reply(start).isSuccess());
        // The log also holds the stop replies of earlier rounds, hence the last one. The entry
        // right behind it must be the start's reply, and value() gives an empty string instead of
        // asserting if there is none.
        const qsizetype stopReply = probe.log().lastIndexOf(u"reply stop"_s);
        EXPECT_EQ(probe.log().value(stopReply + 1), u"reply start"_s);

        // Every round feeds identical bytes, so the search below begins behind what was recorded
        // so far; otherwise the previous round's copy would satisfy it.
        const qsizetype recorded = probe.data().size();
        const QByteArray fed = knownPcm(3200);
        ASSERT_TRUE(daemon->feed(fed));
        EXPECT_TRUE(QTest::qWaitFor([&] { return probe.data().sliced(recorded).contains(fed); }, 10000))
            << "the second start records";
        ASSERT_TRUE(probe.call(u"stop"_s).isSuccess());
    }
}

TEST_F(MicCaptureE2eTest, ADeviceIdNamingNoDeviceRecordsFromTheDefaultInput)
{
    ASSERT_TRUE(probe.call(u"start"_s, device(u"kein-geraet"_s)).isSuccess());
    const QByteArray fed = knownPcm(3200);
    ASSERT_TRUE(daemon->feed(fed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe.data().contains(fed); }, 10000));
    EXPECT_TRUE(probe.call(u"stop"_s).isSuccess());

    // The adjacent literals join into one string, so exactly one log line is expected. The start
    // itself still succeeds, and this line is the only sign that another input is used.
    EXPECT_EQ(log.lines(),
        QStringList {u"Halvix: Mikrofon kein-geraet nicht startbar (Mikrofon kein-geraet wählen fehlgeschlagen (Fehlercode -1)), "_s
                     u"nutze Standardeingang"_s});
}

} // namespace
