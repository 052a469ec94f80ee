// Ten minutes of dictation audio into the PCM buffer and out as one WAV: the time it takes and
// how many copies of the audio the process holds at its peak.
#include "core/dictation/pcm_audio_buffer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qsizetype bytesPerSecond = 32000;
constexpr qsizetype chunkBytes = 3200; // what the host sends every 100 ms
constexpr qsizetype audioBytes = 10 * 60 * bytesPerSecond;

// Peak and current resident memory of this process, in bytes.
qint64 statusValue(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

QList<QByteArray> makeChunks()
{
    QList<QByteArray> chunks;
    chunks.reserve(audioBytes / chunkBytes);
    for (qsizetype offset = 0; offset < audioBytes; offset += chunkBytes) {
        QByteArray chunk(chunkBytes, Qt::Uninitialized);
        for (qsizetype i = 0; i < chunkBytes; ++i)
            chunk[i] = static_cast<char>((offset + i) * 31);
        chunks.append(chunk);
    }
    return chunks;
}

} // namespace

int main()
{
    const qint64 residentBefore = statusValue("VmRSS:");
    constexpr int rounds = 20;
    qint64 bestNs = -1;
    qint64 totalNs = 0;
    qint64 peakAfterFirst = 0;
    for (int round = 0; round < rounds; ++round) {
        PcmAudioBuffer buffer;
        QList<QByteArray> chunks = makeChunks(); // the arrivals; the buffer shares them
        QElapsedTimer timer;
        timer.start();
        for (const QByteArray &chunk : std::as_const(chunks))
            buffer.add(chunk);
        chunks.clear(); // the producer lets go, as the channel and the process reader do
        const std::optional<QByteArray> wav = buffer.takeWav();
        const qint64 ns = timer.nsecsElapsed();
        if (!wav || wav->size() != audioBytes + PcmAudioBuffer::wavHeaderSize)
            return 1;
        if (round == 0)
            peakAfterFirst = statusValue("VmHWM:");
        bestNs = bestNs < 0 ? ns : std::min(bestNs, ns);
        totalNs += ns;
    }
    const double copies = double(peakAfterFirst - residentBefore) / double(audioBytes);
    std::printf("audio: %.1f MB (10 minutes of 16 kHz mono 16-bit PCM in %lld-byte chunks)\n",
                audioBytes / 1e6, static_cast<long long>(chunkBytes));
    std::printf("add + takeWav: best %.2f ms, mean %.2f ms over %d rounds\n", bestNs / 1e6,
                totalNs / 1e6 / rounds, rounds);
    std::printf("peak memory above start: %.1f MB = %.2f copies of the audio\n",
                (peakAfterFirst - residentBefore) / 1e6, copies);
    return 0;
}
