#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

// Collects the raw audio of one recording (16 kHz, mono, signed 16-bit little-endian PCM) as it
// arrives and hands it out as WAV files in memory. Added arrays are kept by reference (Qt's
// implicit sharing), so appending never copies; building a WAV copies the audio exactly once.
class PcmAudioBuffer final {
    Q_DISABLE_COPY_MOVE(PcmAudioBuffer)

public:
    static constexpr qsizetype wavHeaderSize = 44;

    PcmAudioBuffer() = default;

    void add(const QByteArray &bytes);
    void clear();
    qsizetype length() const { return m_length; }

    // A WAV of everything held; the buffer is unchanged. None when it holds fewer than two bytes.
    std::optional<QByteArray> snapshotWav() const;
    // Takes everything out as a WAV. An odd last byte (half a sample) stays in the buffer for the
    // next arrival to complete. None, and the buffer unchanged, when it holds fewer than two bytes.
    std::optional<QByteArray> takeWav();
    // Takes every byte out, so that audio can be put back in front of it.
    QByteArray takeBytes();

private:
    std::optional<QByteArray> wav() const;

    QList<QByteArray> m_chunks;
    qsizetype m_length = 0;
};
