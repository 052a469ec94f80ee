/*
 * Shifts dates by a count of months, with years converted to twelve months each.
 */
#include "foundation/calendar_dates.h"

QDate CalendarDates::addCalendarMonths(const QDate &date, int months)
{
    if (!date.isValid())
        return {};
    // 31 May 2023 minus 3 gives index 24277, which is February 2023; its first day plus 30 days is
    // 3 March.
    const int monthIndex = date.year() * 12 + (date.month() - 1) + months;
    const QDate firstOfMonth(monthIndex / 12, monthIndex % 12 + 1, 1);
    return firstOfMonth.addDays(date.day() - 1);
}

QDate CalendarDates::addCalendarYears(const QDate &date, int years)
{
    return addCalendarMonths(date, years * 12);
}
