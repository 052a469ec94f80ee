/*
 * Gathers audio chunks and joins them into one in-memory WAV. The put helpers each write one
 * header field and return the position after it, so the header is built by chaining them. Both WAV
 * getters go through wav(), which rounds down to whole samples and sizes its output from m_length,
 * so that must stay equal to the summed size of m_chunks.
 */
#include "core/dictation/pcm_audio_buffer.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr quint32 sampleRate = 16000;
constexpr quint16 channels = 1;
constexpr quint16 bitsPerSample = 16;
constexpr quint16 frameBytes = channels * bitsPerSample / 8;

char *putTag(char *out, const char (&tag)[5])
{
    std::memcpy(out, tag, 4);
    return out + 4;
}

char *put32(char *out, quint32 value)
{
    qToLittleEndian(value, out);
    return out + 4;
}

char *put16(char *out, quint16 value)
{
    qToLittleEndian(value, out);
    return out + 2;
}

// The fixed 44-byte header of a 16 kHz mono 16-bit PCM WAV holding pcmBytes of audio.
char *putHeader(char *out, quint32 pcmBytes)
{
    out = putTag(out, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the audio.
    out = put32(out, pcmBytes + 36);
    out = putTag(out, "WAVE");
    out = putTag(out, "fmt ");
    out = put32(out, 16);
    out = put16(out, 1);
    out = put16(out, channels);
    out = put32(out, sampleRate);
    out = put32(out, sampleRate * frameBytes);
    out = put16(out, frameBytes);
    out = put16(out, bitsPerSample);
    out = putTag(out, "data");
    return put32(out, pcmBytes);
}

} // namespace

void PcmAudioBuffer::add(const QByteArray &bytes)
{
    // No empty chunk is ever stored, so takeWav finds an odd byte in the last one.
    if (bytes.isEmpty())
        return;
    m_chunks.append(bytes);
    m_length += bytes.size();
}

void PcmAudioBuffer::clear()
{
    m_chunks.clear();
    m_length = 0;
}

std::optional<QByteArray> PcmAudioBuffer::snapshotWav() const
{
    return wav();
}

std::optional<QByteArray> PcmAudioBuffer::takeWav()
{
    std::optional<QByteArray> result = wav();
    if (!result)
        return result;
    const bool odd = m_length % 2 != 0;
    // Copied before clear() drops the chunks. With 5 bytes held, the WAV gets 4 and the fifth
    // starts the buffer anew.
    const QByteArray lastByte = odd ? m_chunks.constLast().right(1) : QByteArray();
    clear();
    add(lastByte);
    return result;
}

QByteArray PcmAudioBuffer::takeBytes()
{
    QByteArray bytes = m_chunks.size() == 1 ? m_chunks.constFirst() : m_chunks.join();
    clear();
    return bytes;
}

std::optional<QByteArray> PcmAudioBuffer::wav() const
{
    const qsizetype pcmBytes = m_length - m_length % 2;
    if (pcmBytes == 0)
        return std::nullopt;
    QByteArray out(wavHeaderSize + pcmBytes, Qt::Uninitialized);
    char *cursor = putHeader(out.data(), static_cast<quint32>(pcmBytes));
    qsizetype remaining = pcmBytes;
    for (const QByteArray &chunk : m_chunks) {
        // Only an odd last byte is cut: chunks of 3 and 2 bytes give pcmBytes 4, so the second
        // copies 1.
        const qsizetype count = std::min(remaining, chunk.size());
        std::memcpy(cursor, chunk.constData(), static_cast<size_t>(count));
        cursor += count;
        remaining -= count;
    }
    return out;
}
