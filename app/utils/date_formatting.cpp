/*
 * Formats stored timestamps and byte counts for display. The timestamp functions all go through
 * parseLocal(), which yields a local date and time or nothing, and then join zero-padded parts.
 * Unreadable input gives an empty text, except in formatDateGroup(), which returns it unchanged so
 * that a group still has a label.
 */
#include "utils/date_formatting.h"

#include "services/i18n_service.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <array>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The local wall-clock date and time of a timestamp.
struct LocalStamp {
    QDate date;
    QTime time;
};

// Seconds east of UTC from "Z", "+01", "+0100" or "+01:00".
int zoneOffsetSeconds(const QString &zone)
{
    if (zone.compare(u"Z"_s, Qt::CaseInsensitive) == 0)
        return 0;
    const int sign = zone.startsWith(u'-') ? -1 : 1;
    // "-05:30" becomes "0530" and gives -(5 * 3600 + 30 * 60) = -19800. For "+01" the minutes are
    // empty and count as 0.
    const QString digits = zone.mid(1).remove(u':');
    return sign * (digits.left(2).toInt() * 3600 + digits.mid(2, 2).toInt() * 60);
}

// A date, optionally "T" or a blank and a time with optional seconds and fraction, optionally
// "Z" or a numeric offset. Without a zone the fields are the local wall clock as written, so a
// stored local time is shown unchanged even inside a daylight-saving gap.
std::optional<LocalStamp> parseLocal(const QString &timestamp)
{
    // Groups 1 to 3 are the date, 4 to 6 the time, 7 the fraction and 8 the zone, which is
    // accepted only after a time.
    static const QRegularExpression pattern(
        uR"(^(\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)? ?([Zz]|[+-]\d{2}(?::?\d{2})?)?)?$)"_s);
    const QRegularExpressionMatch match = pattern.match(timestamp);
    if (!match.hasMatch())
        return std::nullopt;
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Cut or padded to three digits: "5" means 500 ms, "123456" gives 123, and a missing fraction
    // gives 0.
    const int milliseconds = match.captured(7).left(3).leftJustified(3, u'0').toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    // The pattern only counts digits, so impossible values such as 30 February or 25:10 are
    // rejected here. Missing time fields read as 0, which makes a bare date midnight.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = match.captured(8);
    if (zone.isEmpty())
        return LocalStamp {date, time};
    // The conversion can change the day: 23:30Z on 31 January is 00:30 on 1 February at +01:00.
    const QDateTime local =
        QDateTime(date, time, QTimeZone(zoneOffsetSeconds(zone))).toLocalTime();
    return LocalStamp {local.date(), local.time()};
}

QString twoDigits(int value)
{
    return u"%1"_s.arg(value, 2, 10, QLatin1Char('0'));
}

QString hourMinute(const QTime &time)
{
    return twoDigits(time.hour()) % u':' % twoDigits(time.minute());
}

QString dayMonth(const QDate &date)
{
    return twoDigits(date.day()) % u'.' % twoDigits(date.month()) % u'.';
}

} // namespace

QString DateFormatting::formatTimeShort(const QString &timestamp)
{
    const std::optional<LocalStamp> stamp = parseLocal(timestamp);
    return stamp ? hourMinute(stamp->time) : QString();
}

QString DateFormatting::formatFhirMessageTimestamp(const QString &timestamp)
{
    const std::optional<LocalStamp> stamp = parseLocal(timestamp);
    if (!stamp)
        return {};
    return dayMonth(stamp->date) % twoDigits(stamp->date.year() % 100) % u", "_s % hourMinute(stamp->time);
}

QString DateFormatting::formatDateGroup(const QString &timestamp, const I18nService &i18n, const QDateTime &now)
{
    const std::optional<LocalStamp> stamp = parseLocal(timestamp);
    if (!stamp)
        return timestamp;
    // Calendar days are compared, not spans of 24 hours: at 00:01 an entry from 23:59 is already
    // yesterday's.
    const QDate today = now.toLocalTime().date();
    if (stamp->date == today)
        return i18n.t(u"controlPanel.history.dateGroups.today"_s, u"Heute"_s);
    if (stamp->date == today.addDays(-1))
        return i18n.t(u"controlPanel.history.dateGroups.yesterday"_s, u"Gestern"_s);
    return dayMonth(stamp->date) % QString::number(stamp->date.year());
}

QString FormatBytes::format(qint64 bytes)
{
    if (bytes < 1)
        return u"0 B"_s;
    static const std::array<QString, 5> units {u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    auto value = static_cast<double>(bytes);
    std::size_t index = 0;
    // Stops at the last unit, so 2048 TB stays "2048.0 TB"; 1536 bytes become "1.5 KB".
    while (value >= 1024 && index < units.size() - 1) {
        value /= 1024;
        ++index;
    }
    // Plain bytes are printed from the integer, without a decimal place.
    if (index == 0)
        return QString::number(bytes) % u' ' % units[0];
    return QString::number(value, 'f', 1) % u' ' % units[index];
}
