/*
 * Writes a QVariant as a type tag followed by its content and reads it back, recursing into lists
 * and maps. writeValue() and Reader::readValue() mirror each other, so a change to a tag, a size
 * form or a number's layout in one needs the same change in the other. Reader checks how many
 * bytes are left before it takes them and throws CodecError when they run short. write() and
 * read() handle one value at a position in a longer buffer, while encode() and decode() treat the
 * buffer as exactly one value.
 */
#include "channels/standard_codec.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstring>

using namespace Qt::StringLiterals;

namespace halvix {
namespace {

// These numbers are part of the encoding, so both sides of a channel must agree on them.
enum Tag : quint8 {
    tagNull = 0,
    tagTrue = 1,
    tagFalse = 2,
    tagInt64 = 4,
    tagDouble = 6,
    tagString = 7,
    tagBytes = 8,
    tagList = 12,
    tagMap = 13,
};

// Deeper nesting than this is refused so that hostile input cannot exhaust the stack.
constexpr int maxDepth = 64;

// Appends the bytes in the machine's own order and without alignment padding; readRaw() relies on
// the same layout.
template <typename T>
void writeRaw(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Sizes below 254 take one byte; larger ones a marker and 2 or 4 bytes.
void writeSize(QByteArray &out, qsizetype size)
{
    // 254 and 255 are taken as markers, so a size of 254 already needs the longer form. Size 200
    // takes one byte, 300 takes marker 254 and two bytes, 70000 takes marker 255 and four.
    if (size < 254) {
        out.append(static_cast<char>(size));
    } else if (size <= 0xffff) {
        out.append(static_cast<char>(254));
        writeRaw(out, static_cast<quint16>(size));
    } else {
        out.append(static_cast<char>(255));
        writeRaw(out, static_cast<quint32>(size));
    }
}

void writeValue(QByteArray &out, const QVariant &value, int depth)
{
    // The outermost value has depth 0, so a value may sit inside up to 64 containers. The reader
    // has the same limit, so whatever passes here is not refused there for its depth.
    if (depth > maxDepth)
        throw CodecError("value nested too deeply");
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out.append(static_cast<char>(tagNull));
        return;
    case QMetaType::Bool:
        out.append(static_cast<char>(value.toBool() ? tagTrue : tagFalse));
        return;
    // Integers are all widened to 64 bits and their original type is lost: an int comes back as a
    // qint64.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out.append(static_cast<char>(tagInt64));
        writeRaw(out, static_cast<qint64>(value.toLongLong()));
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        // A larger value would turn negative in the signed 64-bit form, so it is refused instead.
        if (value.toULongLong() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            throw CodecError("unsigned integer out of range");
        out.append(static_cast<char>(tagInt64));
        writeRaw(out, static_cast<qint64>(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out.append(static_cast<char>(tagDouble));
        writeRaw(out, value.toDouble());
        return;
    case QMetaType::QString: {
        // The size counts UTF-8 bytes, not characters: "ü" is written with size 2.
        const QByteArray utf8 = value.toString().toUtf8();
        out.append(static_cast<char>(tagString));
        writeSize(out, utf8.size());
        out.append(utf8);
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        out.append(static_cast<char>(tagBytes));
        writeSize(out, bytes.size());
        out.append(bytes);
        return;
    }
    // A QStringList is written like any other list and therefore comes back as a QVariantList of
    // strings. The list [true, null] becomes the bytes 12, 2, 1, 0.
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out.append(static_cast<char>(tagList));
        writeSize(out, list.size());
        for (const QVariant &item : list)
            writeValue(out, item, depth + 1);
        return;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        out.append(static_cast<char>(tagMap));
        // The size counts entries, each of which is then written as two values, key before value.
        writeSize(out, map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeValue(out, it.key(), depth + 1);
            writeValue(out, it.value(), depth + 1);
        }
        return;
    }
    default:
        throw CodecError(std::string("value of unsupported type ") + value.typeName());
    }
}

// Refers to the caller's bytes without copying them, so they must outlive the reader.
class Reader {
public:
    Reader(const QByteArray &bytes, qsizetype position)
        : m_bytes(bytes)
        , m_position(position)
    {
    }

    qsizetype position() const { return m_position; }

    QVariant readValue(int depth)
    {
        if (depth > maxDepth)
            throw CodecError("value nested too deeply");
        switch (readByte()) {
        case tagNull:
            return QVariant();
        case tagTrue:
            return true;
        case tagFalse:
            return false;
        case tagInt64:
            return QVariant::fromValue(readRaw<qint64>());
        case tagDouble:
            return readRaw<double>();
        case tagString:
            return QString::fromUtf8(readBlock(readSize()));
        case tagBytes:
            return readBlock(readSize());
        case tagList: {
            const qsizetype count = readSize();
            // Checked before reserve(), so that a short message claiming billions of elements
            // fails here and does not allocate for them.
            requireAvailable(count); // every element takes at least one byte
            QVariantList list;
            list.reserve(count);
            for (qsizetype i = 0; i < count; ++i)
                list.append(readValue(depth + 1));
            return list;
        }
        case tagMap: {
            const qsizetype count = readSize();
            // An entry takes at least one byte for its key and one for its value: a count of 5
            // with 9 bytes left is refused.
            requireAvailable(count * 2);
            QVariantMap map;
            for (qsizetype i = 0; i < count; ++i) {
                // Read in a statement of its own, so that the key's bytes are consumed before the
                // value's. If a key occurs twice, the later value wins.
                const QVariant key = readValue(depth + 1);
                if (key.typeId() != QMetaType::QString)
                    throw CodecError("map key is not text");
                map.insert(key.toString(), readValue(depth + 1));
            }
            return map;
        }
        default:
            throw CodecError("unknown type tag");
        }
    }

private:
    void requireAvailable(qsizetype count) const
    {
        // Compares with the bytes left instead of adding count to the position, a sum that a huge
        // count could overflow.
        if (count < 0 || count > m_bytes.size() - m_position)
            throw CodecError("message truncated");
    }

    quint8 readByte()
    {
        requireAvailable(1);
        return static_cast<quint8>(m_bytes.at(m_position++));
    }

    template <typename T>
    T readRaw()
    {
        requireAvailable(sizeof(T));
        T value;
        // The position can be at an odd address, so the value is copied out and not read through a
        // cast pointer.
        std::memcpy(&value, m_bytes.constData() + m_position, sizeof(T));
        m_position += sizeof(T);
        return value;
    }

    qsizetype readSize()
    {
        const quint8 first = readByte();
        if (first < 254)
            return first;
        if (first == 254)
            return readRaw<quint16>();
        return static_cast<qsizetype>(readRaw<quint32>());
    }

    QByteArray readBlock(qsizetype size)
    {
        requireAvailable(size);
        QByteArray block = m_bytes.mid(m_position, size);
        m_position += size;
        return block;
    }

    const QByteArray &m_bytes;
    qsizetype m_position;
};

} // namespace

QByteArray StandardCodec::encode(const QVariant &value)
{
    QByteArray out;
    write(out, value);
    return out;
}

QVariant StandardCodec::decode(const QByteArray &bytes)
{
    qsizetype position = 0;
    QVariant value = read(bytes, position);
    if (position != bytes.size())
        throw CodecError("trailing bytes after value");
    return value;
}

void StandardCodec::write(QByteArray &out, const QVariant &value)
{
    writeValue(out, value, 0);
}

QVariant StandardCodec::read(const QByteArray &bytes, qsizetype &position)
{
    Reader reader(bytes, position);
    QVariant value = reader.readValue(0);
    // Handed back only after a complete read: if readValue() throws, the caller's position stays
    // where it was.
    position = reader.position();
    return value;
}

} // namespace halvix
