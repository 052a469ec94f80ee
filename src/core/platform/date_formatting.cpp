/*
 * Turns timestamps and byte counts into short display text. The timestamp functions go through
 * parseLocal, which yields a local date and time or nothing, and the small helpers below it build
 * the digits. Text that cannot be parsed gives an empty result, except in the date group, which
 * shows it unchanged. Nothing is kept between calls.
 */
#include "core/platform/date_formatting.h"

#include "core/platform/i18n_service.h"
#include "foundation/iso_timestamp.h"

#include <array>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The local wall-clock date and time of a timestamp.
struct LocalStamp {
    QDate date;
    QTime time;
};

// The local wall clock of a stored timestamp. Without a zone the fields are taken as written, so
// a stored local time is shown unchanged even inside a daylight-saving gap.
std::optional<LocalStamp> parseLocal(const QString &timestamp)
{
    const std::optional<IsoTimestamp> stamp = IsoTimestamp::parse(timestamp);
    if (!stamp)
        return std::nullopt;
    if (!stamp->offsetSeconds)
        return LocalStamp {stamp->date, stamp->time};
    // Only a stamp with an offset is converted, so its date can move to the neighbouring day along
    // with the time.
    const QDateTime local = stamp->toDateTime().toLocalTime();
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
    // The trailing dot lets callers append the year directly: 5 March gives "05.03.".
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
    // The remainder keeps the last two year digits, zero-padded: 2005 becomes "05".
    return dayMonth(stamp->date) % twoDigits(stamp->date.year() % 100) % u", "_s % hourMinute(stamp->time);
}

QString DateFormatting::formatDateGroup(const QString &timestamp, const I18nService &i18n, const QDateTime &now)
{
    const std::optional<QDate> day = localDate(timestamp);
    // `now` is brought to local time first, so both dates compared belong to the same zone.
    return day ? formatDateGroup(*day, i18n, now.toLocalTime().date()) : timestamp;
}

QString DateFormatting::formatDateGroup(const QDate &day, const I18nService &i18n, const QDate &today)
{
    if (day == today)
        return i18n.t(u"controlPanel.history.dateGroups.today"_s, u"Heute"_s);
    if (day == today.addDays(-1))
        return i18n.t(u"controlPanel.history.dateGroups.yesterday"_s, u"Gestern"_s);
    return dayMonth(day) % QString::number(day.year());
}

std::optional<QDate> DateFormatting::localDate(const QString &timestamp)
{
    const std::optional<LocalStamp> stamp = parseLocal(timestamp);
    return stamp ? std::optional(stamp->date) : std::nullopt;
}

QString FormatBytes::format(qint64 bytes)
{
    if (bytes < 1)
        return u"0 B"_s;
    static const std::array<QString, 5> units {u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s, u"TB"_s};
    auto value = static_cast<double>(bytes);
    std::size_t index = 0;
    // Stopping at the last unit keeps the index inside the array, so 1024 TB and more stay in TB.
    // 1536 is divided once and gives "1.5 KB".
    while (value >= 1024 && index < units.size() - 1) {
        value /= 1024;
        ++index;
    }
    // Plain bytes are printed from the integer, without a decimal place: 512 gives "512 B".
    if (index == 0)
        return QString::number(bytes) % u' ' % units[0];
    return QString::number(value, 'f', 1) % u' ' % units[index];
}
