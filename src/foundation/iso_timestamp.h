#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <chrono>
#include <optional>

// An ISO-8601 timestamp as stored in the application's files, read to the microsecond: a date,
// optionally "T" or a blank and a time with optional seconds and fraction, optionally "Z" or a
// numeric offset. Without a zone the fields are the local wall clock as written.
struct IsoTimestamp {
    QDate date;
    QTime time; // to the millisecond
    int microseconds = 0; // below the millisecond, 0 to 999
    std::optional<int> offsetSeconds; // east of UTC; none without a zone

    // None for a text that is no timestamp or names no valid date or time.
    static std::optional<IsoTimestamp> parse(const QString &text);
    // The moment in UTC, to the microsecond.
    static IsoTimestamp utc(std::chrono::system_clock::time_point time);

    // The moment: in local time without a zone, else at its offset.
    QDateTime toDateTime() const;
    // "YYYY-MM-DDTHH:MM:SS.mmm" with three more digits when the microseconds are not zero: the
    // local wall clock as read, or, for a timestamp with a zone, UTC followed by "Z".
    QString toIsoText() const;
};
