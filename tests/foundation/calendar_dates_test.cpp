/*
 * Checks calendar arithmetic on months and years in which a day missing from the target month
 * rolls over into the next month instead of being cut to the last valid day. Tables of start date,
 * offset and expected date cover leap years, turns of the year and zero or negative offsets.
 */
#include "foundation/calendar_dates.h"

#include <gtest/gtest.h>

namespace {

struct CalendarCase {
    QDate from;
    // Holds years instead of months in the table of the year test.
    int months;
    QDate expected;
};

TEST(CalendarDatesTest, MonthsKeepTheDayAndRollOverPastTheMonthsEnd)
{
    // The overshoot is carried over day by day: 30 May 2024 minus three months is 30 February, one
    // day past the 29th, and so becomes 1 March.
    const CalendarCase cases[] = {
        {QDate(2025, 5, 31), -3, QDate(2025, 3, 3)}, // 31 February 2025 rolls into March
        {QDate(2024, 5, 31), -3, QDate(2024, 3, 2)}, // leap year: February has 29 days
        {QDate(2024, 5, 30), -3, QDate(2024, 3, 1)},
        {QDate(2024, 5, 29), -3, QDate(2024, 2, 29)},
        {QDate(2025, 3, 15), -3, QDate(2024, 12, 15)}, // back across the turn of the year
        {QDate(2025, 1, 31), -1, QDate(2024, 12, 31)},
        {QDate(2025, 12, 31), 2, QDate(2026, 3, 3)}, // forward across the turn of the year
        {QDate(2025, 7, 31), -1, QDate(2025, 7, 1)}, // 31 June is 1 July
        {QDate(2025, 6, 10), 0, QDate(2025, 6, 10)},
        {QDate(2025, 6, 10), -24, QDate(2023, 6, 10)},
    };
    for (const CalendarCase &c : cases)
        EXPECT_EQ(CalendarDates::addCalendarMonths(c.from, c.months), c.expected)
            << c.from.toString(Qt::ISODate).toStdString() << " + " << c.months << " months";
}

TEST(CalendarDatesTest, YearsRollTheTwentyNinthOfFebruaryIntoMarch)
{
    // Only a target year without 29 February moves the date: four years back from 2024 is 2020, a
    // leap year, and keeps the day, while five years back is 2019 and gives 1 March.
    const CalendarCase cases[] = {
        {QDate(2024, 2, 29), -1, QDate(2023, 3, 1)},
        {QDate(2024, 2, 29), -4, QDate(2020, 2, 29)},
        {QDate(2024, 2, 29), -5, QDate(2019, 3, 1)},
        {QDate(2024, 2, 28), -1, QDate(2023, 2, 28)},
        {QDate(2025, 3, 1), -1, QDate(2024, 3, 1)},
        {QDate(2000, 2, 29), 100, QDate(2100, 3, 1)}, // 2100 is no leap year
        {QDate(2025, 12, 31), -2, QDate(2023, 12, 31)},
    };
    for (const CalendarCase &c : cases)
        EXPECT_EQ(CalendarDates::addCalendarYears(c.from, c.months), c.expected)
            << c.from.toString(Qt::ISODate).toStdString() << " + " << c.months << " years";
}

TEST(CalendarDatesTest, AnInvalidDateStaysInvalid)
{
    // A null date has to pass through as invalid, so callers can test the result instead of the
    // input.
    EXPECT_FALSE(CalendarDates::addCalendarMonths(QDate(), -3).isValid());
    EXPECT_FALSE(CalendarDates::addCalendarYears(QDate(), 1).isValid());
}

} // namespace
