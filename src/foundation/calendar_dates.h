#pragma once

#include <QDate>

// Calendar arithmetic that keeps the day of the month and lets a day beyond the end of the
// target month roll over into the next month (31 May - 3 months = 3 March, 29 February - 1 year
// = 1 March), where QDate::addMonths and QDate::addYears clamp to the month's last day. A month
// below 1 or above 12 counts into the previous or next year. An invalid date stays invalid; the dates are of our era.
class CalendarDates final {
public:
    static QDate addCalendarMonths(const QDate &date, int months);
    static QDate addCalendarYears(const QDate &date, int years);
};
