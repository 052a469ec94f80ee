/*
 * Fixes the byte-level contract of PcmAudioBuffer: audio goes in through add and comes out as a
 * WAV through snapshotWav or takeWav, or raw through takeBytes. A WAV holds whole 16-bit samples
 * behind a 44-byte header, so an odd trailing byte stays out of it. The two WAV calls differ in
 * what remains: snapshotWav leaves the buffer as it was, takeWav leaves at most the odd byte,
 * which the next add completes.
 */
#include "core/dictation/pcm_audio_buffer.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// The step of 7 shares no factor with 256, so the pattern repeats only after 256 bytes and audio
// shifted by a few bytes fails a comparison.
QByteArray pcm(qsizetype size, char seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + i * 7);
    return bytes;
}

quint32 le32(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

quint16 le16(const QByteArray &bytes, qsizetype offset)
{
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

TEST(PcmAudioBuffer, WavHeaderHasTheFixedLayout)
{
    PcmAudioBuffer buffer;
    buffer.add(pcm(100));
    const QByteArray wav = buffer.snapshotWav().value();

    ASSERT_EQ(wav.size(), 144);
    EXPECT_EQ(wav.mid(0, 4), "RIFF");
    // The RIFF size leaves out its own 8 leading bytes: 144 - 8 = 136.
    EXPECT_EQ(le32(wav, 4), 136u);
    EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(le32(wav, 16), 16u);
    EXPECT_EQ(le16(wav, 20), 1u);
    EXPECT_EQ(le16(wav, 22), 1u);
    EXPECT_EQ(le32(wav, 24), 16000u);
    EXPECT_EQ(le32(wav, 28), 32000u);
    EXPECT_EQ(le16(wav, 32), 2u);
    EXPECT_EQ(le16(wav, 34), 16u);
    EXPECT_EQ(wav.mid(36, 4), "data");
    EXPECT_EQ(le32(wav, 40), 100u);
    EXPECT_EQ(wav.mid(44), pcm(100));
}

TEST(PcmAudioBuffer, TooLittleAudioGivesNoWav)
{
    for (const qsizetype held : {0, 1}) {
        PcmAudioBuffer buffer;
        buffer.add(pcm(held));
        EXPECT_FALSE(buffer.snapshotWav().has_value()) << held;
        EXPECT_FALSE(buffer.takeWav().has_value()) << held;
        EXPECT_EQ(buffer.length(), held) << "takeWav keeps a single byte";
    }
}

TEST(PcmAudioBuffer, TakeWavPutsAnOddLastByteBack)
{
    PcmAudioBuffer buffer;
    // 3201 bytes are 1600 samples and one byte over, so the WAV has 44 + 3200 = 3244 bytes.
    const QByteArray audio = pcm(3201);
    buffer.add(audio.left(1000));
    buffer.add(audio.mid(1000));

    const QByteArray wav = buffer.takeWav().value();
    EXPECT_EQ(wav.size(), 3244);
    EXPECT_EQ(le32(wav, 4), 3236u);
    EXPECT_EQ(le32(wav, 40), 3200u);
    EXPECT_EQ(wav.mid(44), audio.left(3200));
    ASSERT_EQ(buffer.length(), 1);

    // The next arrival completes the split sample.
    buffer.add(pcm(1, 42));
    const QByteArray next = buffer.takeWav().value();
    EXPECT_EQ(next.mid(44), audio.right(1) + pcm(1, 42));
    EXPECT_EQ(buffer.length(), 0);
}

TEST(PcmAudioBuffer, SnapshotLeavesTheBufferUnchanged)
{
    PcmAudioBuffer buffer;
    const QByteArray audio = pcm(12801);
    for (qsizetype offset = 0; offset < audio.size(); offset += 3200)
        buffer.add(audio.mid(offset, 3200));

    const QByteArray wav = buffer.snapshotWav().value();
    EXPECT_EQ(wav.size(), 12844);
    EXPECT_EQ(wav.mid(44), audio.left(12800));
    EXPECT_EQ(buffer.length(), 12801);
    EXPECT_EQ(buffer.takeBytes(), audio);
}

TEST(PcmAudioBuffer, AudioPutBackInFrontKeepsItsOrder)
{
    PcmAudioBuffer buffer;
    buffer.add(pcm(10, 1));
    const QByteArray restored = pcm(6, 50);
    const QByteArray taken = buffer.takeBytes();
    EXPECT_EQ(buffer.length(), 0);
    // Putting audio in front means emptying the buffer, then adding the restored bytes before the
    // taken ones. Together they are 16 bytes, an even count, so takeWav returns them all.
    buffer.add(restored);
    buffer.add(taken);
    EXPECT_EQ(buffer.takeWav()->mid(44), restored + pcm(10, 1));
}

TEST(PcmAudioBuffer, ClearDropsEverything)
{
    PcmAudioBuffer buffer;
    buffer.add(pcm(9));
    buffer.clear();
    EXPECT_EQ(buffer.length(), 0);
    EXPECT_FALSE(buffer.snapshotWav().has_value());
}

} // namespace
