#pragma once

#include <QByteArray>
#include <QVariant>

#include <stdexcept>

namespace halvix {

// Raised when bytes handed to the codec are not a well-formed encoding.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Encodes the values that cross a channel (null, bool, 64-bit integer, double, text,
// bytes, list and map with text keys) to bytes and back. Every call, reply and event is
// copied through it, so neither side of a channel ever holds the other's memory.
class StandardCodec final {
public:
    static QByteArray encode(const QVariant &value);
    // Throws CodecError on truncated, oversized, too deeply nested or unknown input.
    static QVariant decode(const QByteArray &bytes);

    // Streaming forms used by the method envelopes: several values back to back.
    static void write(QByteArray &out, const QVariant &value);
    static QVariant read(const QByteArray &bytes, qsizetype &position);
};

} // namespace halvix
