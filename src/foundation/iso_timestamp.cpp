#include "foundation/iso_timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace {

// Seconds east of UTC from "Z", "+01", "+0100" or "+01:00".
int zoneOffsetSeconds(const QString &zone)
{
    if (zone.compare(u"Z"_s, Qt::CaseInsensitive) == 0)
        return 0;
    const int sign = zone.startsWith(u'-') ? -1 : 1;
    const QString digits = zone.mid(1).remove(u':');
    return sign * (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60);
}

QString wallClockText(const QDate &date, const QTime &time, int microseconds)
{
    QString text = date.toString(u"yyyy-MM-dd"_s) % u'T' % time.toString(u"HH:mm:ss.zzz"_s);
    if (microseconds != 0)
        text += u"%1"_s.arg(microseconds, 3, 10, QLatin1Char('0'));
    return text;
}

} // namespace

std::optional<IsoTimestamp> IsoTimestamp::parse(const QString &text)
{
    static const QRegularExpression pattern(
        uR"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)? ?([Zz]|[+-]\d{2}(?::?\d{2})?)?)?$)"_s);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString fraction = match.captured(7).left(6).leftJustified(6, u'0');
    IsoTimestamp stamp;
    stamp.date = QDate(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    stamp.time = QTime(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(),
                       fraction.left(3).toInt());
    stamp.microseconds = fraction.mid(3).toInt();
    if (!stamp.date.isValid() || !stamp.time.isValid())
        return std::nullopt;
    if (const QString zone = match.captured(8); !zone.isEmpty())
        stamp.offsetSeconds = zoneOffsetSeconds(zone);
    return stamp;
}

IsoTimestamp IsoTimestamp::utc(std::chrono::system_clock::time_point time)
{
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch());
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
    const QDateTime utc = toDateTime().toUTC();
    return wallClockText(utc.date(), utc.time(), microseconds) % u'Z';
}
