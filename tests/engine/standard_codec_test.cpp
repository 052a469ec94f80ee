/*
 * Checks that StandardCodec carries variant values to bytes and back without loss, and that both
 * directions throw CodecError for what they cannot handle. The first tests pass values through
 * encode and then decode and compare the result, including its type, because integers may come
 * back wider than they went in. The later tests give decode hand-made broken bytes and then
 * randomly damaged copies of a valid message. No state is shared between the tests, so their order
 * does not matter.
 */
#include "channels/standard_codec.h"

#include <QPoint>
#include <QRandomGenerator>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

using halvix::CodecError;
using halvix::StandardCodec;
using namespace Qt::StringLiterals;

namespace {

QVariant roundTrip(const QVariant &value)
{
    return StandardCodec::decode(StandardCodec::encode(value));
}

TEST(StandardCodec, RoundTripsEveryType)
{
    const QString longText(70000, u'ä'); // needs the four-byte size form
    const QVariantList cases {
        QVariant(),
        true,
        false,
        QVariant::fromValue<qint64>(0),
        QVariant::fromValue<qint64>(-1),
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::max()),
        QVariant::fromValue<qint64>(std::numeric_limits<qint64>::min()),
        1.5,
        -0.0,
        u""_s,
        u"Grüße 👋"_s,
        QString(300, u'x'), // two-byte size form
        longText,
        QByteArray(),
        QByteArray("\x00\xff\x10", 3),
        QVariantList(),
        QVariantMap(),
    };
    for (const QVariant &value : cases) {
        const QVariant decoded = roundTrip(value);
        EXPECT_EQ(decoded, value) << "type " << value.typeName();
        // Numeric variants of different types can compare equal, so the value check alone would
        // not notice an integer coming back in another width.
        EXPECT_EQ(decoded.typeId(), value.isValid() ? value.typeId() : QMetaType::UnknownType) << value.typeName();
    }
}

TEST(StandardCodec, IntegersOfEveryWidthDecodeAsInt64)
{
    EXPECT_EQ(roundTrip(42).typeId(), QMetaType::LongLong);
    EXPECT_EQ(roundTrip(42).toLongLong(), 42);
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so a detour through a signed
    // 32-bit integer would change the value.
    EXPECT_EQ(roundTrip(QVariant::fromValue<quint32>(4000000000u)).toLongLong(), 4000000000LL);
    // The largest unsigned 64-bit value has no qint64 counterpart; encode has to refuse it, since
    // wrapping would deliver -1.
    EXPECT_THROW(StandardCodec::encode(QVariant::fromValue<quint64>(~0ULL)), CodecError);
}

TEST(StandardCodec, RoundTripsNestedListsAndMaps)
{
    const QVariantMap value {
        {u"slot"_s, u"dictation"_s},
        {u"devices"_s, QVariantList {QVariantMap {{u"id"_s, u"0"_s}, {u"isDefault"_s, true}}, QVariantList {1.25, QVariant()}}},
        {u"pcm"_s, QByteArray(5000, '\x7f')},
    };
    EXPECT_EQ(roundTrip(value), value);
}

TEST(StandardCodec, RefusesWhatItCannotCarry)
{
    EXPECT_THROW(StandardCodec::encode(QVariant::fromValue(QPoint(1, 2))), CodecError);
    // One empty list wrapped 100 times makes 101 levels of nesting.
    QVariant deep = QVariantList();
    for (int i = 0; i < 100; ++i)
        deep = QVariantList {deep};
    EXPECT_THROW(StandardCodec::encode(deep), CodecError);
}

TEST(StandardCodec, MalformedInputFailsCleanly)
{
    const QByteArray valid = StandardCodec::encode(QVariantMap {{u"k"_s, u"value"_s}});
    const QList<QByteArray> cases {
        QByteArray(),
        QByteArray("\x63", 1), // unknown tag
        QByteArray("\x04\x01\x02", 3), // truncated integer
        QByteArray("\x07\x05" "ab", 4), // text shorter than its size
        QByteArray("\x07\xff\xff\xff\xff\x7f", 6), // huge size claim
        QByteArray("\x0c\xff\xff\xff\xff\x0f", 6), // list claiming more items than bytes
        QByteArray("\x0d\x01\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12), // map key that is not text
        QByteArray(200, '\x0c') + QByteArray("\x00", 1), // nested past the limit
        valid + "x", // trailing byte
        valid.left(valid.size() - 1),
    };
    for (const QByteArray &bytes : cases)
        EXPECT_THROW(StandardCodec::decode(bytes), CodecError) << bytes.toHex().toStdString();
}

TEST(StandardCodec, RandomBytesNeverCrashTheDecoder)
{
    // The fixed seed gives the same byte sequences on every run, so a failing round can be
    // repeated.
    QRandomGenerator random(20261217);
    const QByteArray seed = StandardCodec::encode(
        QVariantMap {{u"list"_s, QVariantList {1, 2.5, u"x"_s, QByteArray("ab")}}, {u"flag"_s, true}});
    for (int round = 0; round < 20000; ++round) {
        QByteArray bytes = seed;
        // Between one and four positions are overwritten; a position can be hit twice or receive
        // the byte it already had.
        const int flips = 1 + random.bounded(4);
        for (int i = 0; i < flips; ++i)
            bytes[random.bounded(bytes.size())] = static_cast<char>(random.bounded(256));
        if (random.bounded(4) == 0)
            bytes.truncate(random.bounded(bytes.size()));
        // Rejection with CodecError is as good as a decoded value; another exception type leaves
        // the try block and fails the test.
        try {
            const QVariant value = StandardCodec::decode(bytes);
            EXPECT_EQ(StandardCodec::decode(StandardCodec::encode(value)), value);
        } catch (const CodecError &) {
        }
    }
}

} // namespace
