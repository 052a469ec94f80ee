/*
 * Turns ISO-8601 text into an IsoTimestamp and back. IsoTimestamp::parse walks the text once with
 * a TextReader, whose position is the state the steps share: first the date, then readTime, then
 * readZone, each continuing where the one before stopped. Fields are stored as read, and parse
 * tests date and time for validity at the end. Writing goes through toDateTime to reach UTC when
 * there is an offset, with the microseconds carried alongside because QDateTime stops at
 * milliseconds.
 */
#include "foundation/iso_timestamp.h"

#include <QStringView>
#include <QTimeZone>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Reads a timestamp's text from the front, one field after the other. Only ASCII digits count as
// digits.
class TextReader final {
public:
    explicit TextReader(QStringView text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_at == m_text.size(); }

    // The number written in exactly `count` digits, read past; none when they are not digits.
    std::optional<int> number(qsizetype count)
    {
        // Checked before the loop so that it cannot index past the end of the text.
        if (m_text.size() - m_at < count)
            return std::nullopt;
        int value = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const char16_t letter = m_text[m_at + i].unicode();
            if (letter < u'0' || letter > u'9')
                return std::nullopt;
            value = value * 10 + (letter - u'0');
        }
        // Moves on only once every digit was accepted, so a failed read leaves the position
        // unchanged.
        m_at += count;
        return value;
    }

    // The digits from here on, read past; may be empty.
    QStringView digits()
    {
        const qsizetype start = m_at;
        while (!atEnd() && m_text[m_at] >= u'0' && m_text[m_at] <= u'9')
            ++m_at;
        return m_text.sliced(start, m_at - start);
    }

    // Reads past the next letter when it is one of the letters.
    bool skip(QStringView letters)
    {
        // The argument is a set of alternatives, not a sequence: ".," accepts either sign, and one
        // character at most is read past.
        if (atEnd() || !letters.contains(m_text[m_at]))
            return false;
        ++m_at;
        return true;
    }

private:
    // Only a view, so the text must outlive the reader; in parse it is the caller's string.
    QStringView m_text;
    qsizetype m_at = 0;
};

// "HH:MM" with optional ":SS" and a fraction of any length after "." or ",", into the stamp.
bool readTime(TextReader &reader, IsoTimestamp &stamp)
{
    const std::optional<int> hours = reader.number(2);
    if (!hours || !reader.skip(u":"))
        return false;
    const std::optional<int> minutes = reader.number(2);
    if (!minutes)
        return false;
    int seconds = 0;
    int micros = 0;
    if (reader.skip(u":")) {
        const std::optional<int> read = reader.number(2);
        if (!read)
            return false;
        seconds = *read;
        if (reader.skip(u".,")) {
            const QStringView fraction = reader.digits();
            if (fraction.isEmpty())
                return false;
            // Pads or cuts the fraction to six digits: "5" gives 500000, while "1234567" gives
            // 123456, the seventh digit dropped without rounding.
            for (qsizetype i = 0; i < 6; ++i)
                micros = micros * 10 + (i < fraction.size() ? fraction[i].unicode() - u'0' : 0);
        }
    }
    // 123456 microseconds split into 123 ms for QTime and 456 kept beside it. An hour of 24 or a
    // minute of 60 makes the QTime invalid, which parse turns into no result.
    stamp.time = QTime(*hours, *minutes, seconds, micros / 1000);
    stamp.microseconds = micros % 1000;
    return true;
}

// "Z", "+01", "+0100" or "+01:00" as seconds east of UTC, into the stamp; nothing without a zone.
bool readZone(TextReader &reader, IsoTimestamp &stamp)
{
    if (reader.skip(u"Zz")) {
        stamp.offsetSeconds = 0;
        return true;
    }
    const bool west = reader.skip(u"-");
    // With neither sign nothing was consumed and the offset stays unset, meaning local time; parse
    // then refuses whatever text is left.
    if (!west && !reader.skip(u"+"))
        return true;
    const std::optional<int> hours = reader.number(2);
    if (!hours)
        return false;
    int minutes = 0;
    // After a colon the minutes are required, without one only when text remains: "+01" is
    // accepted, "+01:" is not.
    if (reader.skip(u":") || !reader.atEnd()) {
        const std::optional<int> read = reader.number(2);
        if (!read)
            return false;
        minutes = *read;
    }
    // The sign covers hours and minutes together: "-03:30" gives -(10800 + 1800) = -12600.
    stamp.offsetSeconds = (west ? -1 : 1) * (*hours * 3600 + minutes * 60);
    return true;
}

QString wallClockText(const QDate &date, const QTime &time, int microseconds)
{
    QString text = date.toString(u"yyyy-MM-dd"_s) % u'T' % time.toString(u"HH:mm:ss.zzz"_s);
    // Padded to three digits so that they extend the milliseconds: 7 after ".123" gives ".123007".
    if (microseconds != 0)
        text += u"%1"_s.arg(microseconds, 3, 10, QLatin1Char('0'));
    return text;
}

} // namespace

std::optional<IsoTimestamp> IsoTimestamp::parse(const QString &text)
{
    TextReader reader(text);
    const std::optional<int> year = reader.number(4);
    if (!year || !reader.skip(u"-"))
        return std::nullopt;
    const std::optional<int> month = reader.number(2);
    if (!month || !reader.skip(u"-"))
        return std::nullopt;
    const std::optional<int> day = reader.number(2);
    if (!day)
        return std::nullopt;
    IsoTimestamp stamp;
    stamp.date = QDate(*year, *month, *day);
    stamp.time = QTime(0, 0);
    // A date alone stands for midnight without a zone.
    if (!reader.atEnd()) {
        if (!reader.skip(u"Tt ") || !readTime(reader, stamp))
            return std::nullopt;
        // A blank before the zone is optional, so "12:30 +01:00" reads like "12:30+01:00".
        reader.skip(u" ");
        if (!readZone(reader, stamp) || !reader.atEnd())
            return std::nullopt;
    }
    if (!stamp.date.isValid() || !stamp.time.isValid())
        return std::nullopt;
    return stamp;
}

IsoTimestamp IsoTimestamp::utc(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch());
    // Rounds down rather than towards zero, which keeps the remainder within 0 to 999 before 1970
    // too: -1 microsecond becomes -1 ms plus 999.
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(sinceEpoch);
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(millis.count(), QTimeZone::utc());
    IsoTimestamp stamp;
    stamp.date = moment.date();
    stamp.time = moment.time();
    stamp.microseconds = int((sinceEpoch - millis).count());
    stamp.offsetSeconds = 0;
    return stamp;
}

QDateTime IsoTimestamp::toDateTime() const
{
    if (offsetSeconds)
        return QDateTime(date, time, QTimeZone(*offsetSeconds));
    return QDateTime(date, time);
}

QString IsoTimestamp::toIsoText() const
{
    if (!offsetSeconds)
        return wallClockText(date, time, microseconds);
    // The shift can change the date: 00:30 at +01:00 is 23:30Z on the day before. Offsets are
    // whole seconds, so the microseconds carry over as they are.
    const QDateTime utc = toDateTime().toUTC();
    return wallClockText(utc.date(), utc.time(), microseconds) % u'Z';
}
