/*
 * Checks the texts of DateFormatting and FormatBytes through one table of cases, each pairing a
 * call with the exact text it must return. The fixture sets the time zone and default locale of
 * the whole process before the test and changes them again afterwards. Day groups also need a
 * started I18nService for their words and a fixed "now" to count from.
 */
#include "core/platform/date_formatting.h"

#include "core/platform/i18n_service.h"

#include "support/await_task.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Runs in Berlin time (summer time began on 30 March 2025) under a locale with its own digits
// and decimal sign, so neither the machine's zone nor its locale shapes the texts.
class DateFormattingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An unset TZ and an empty one both read as an empty array, so the flag below is needed to
        // restore the right state. Both must be read before the variable is overwritten.
        m_previousTz = qgetenv("TZ");
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps the zone it read last, so a changed TZ counts only after this call,
        // here and in TearDown.
        tzset();
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    }

    void TearDown() override
    {
        // Later tests in the same process start from the C locale.
        QLocale::setDefault(QLocale::c());
        if (m_hadTz)
            qputenv("TZ", m_previousTz);
        else
            qunsetenv("TZ");
        tzset();
    }

    QByteArray m_previousTz;
    bool m_hadTz = false;
};

TEST_F(DateFormattingTest, TimestampsAndSizesGiveTheirTexts)
{
    QTemporaryDir noAssets;
    I18nService german(noAssets.path());
    testsupport::awaitTask(german.init());
    // Ten past midnight on the first day after the switch to summer time.
    const QDateTime now(QDate(2025, 3, 31), QTime(0, 10));
    // Groups go by calendar day, not elapsed hours. 23:50 on the 30th is 20 minutes before now and
    // gives "Gestern"; 23:30 on the 29th is only 23 hours 40 minutes back, because the clock
    // change took an hour, yet gives the date.
    const auto group = [&](const QString &timestamp) { return DateFormatting::formatDateGroup(timestamp, german, now); };

    struct Case {
        const char *what;
        // Wrapping each call in a function lets formatters with different parameters share one
        // table.
        std::function<QString()> format;
        QString expected;
    };
    // Input with a zone is converted to Berlin time: 08:05Z in March is 09:05, 07:05Z in July is
    // also 09:05, and 12:05+04:00 is 08:05Z and so 09:05 again. Unreadable input gives empty text,
    // except for the day group, which returns it unchanged. Sizes step by 1024 with one decimal:
    // 300 KB is 0.29 MB, so 5 MB and 300 KB give 5.3 MB. TB is the last unit, hence 1024.0 TB.
    const QList<Case> cases {
        {"local time", [] { return DateFormatting::formatTimeShort(u"2025-03-14T09:05:00"_s); }, u"09:05"_s},
        {"blank separator, no seconds", [] { return DateFormatting::formatTimeShort(u"2025-03-14 09:05"_s); }, u"09:05"_s},
        {"date only", [] { return DateFormatting::formatTimeShort(u"2025-03-14"_s); }, u"00:00"_s},
        {"UTC in winter", [] { return DateFormatting::formatTimeShort(u"2025-03-14T08:05:00Z"_s); }, u"09:05"_s},
        {"UTC in summer, long fraction",
         [] { return DateFormatting::formatTimeShort(u"2025-07-14T07:05:59.123456Z"_s); }, u"09:05"_s},
        {"numeric offset", [] { return DateFormatting::formatTimeShort(u"2025-03-14T12:05:00+04:00"_s); }, u"09:05"_s},
        {"not a date", [] { return DateFormatting::formatTimeShort(u"kein Datum"_s); }, u""_s},
        {"impossible date", [] { return DateFormatting::formatTimeShort(u"2025-02-30T09:05:00"_s); }, u""_s},
        {"message stamp", [] { return DateFormatting::formatFhirMessageTimestamp(u"2025-03-14T09:05:00"_s); },
         u"14.03.25, 09:05"_s},
        {"message stamp from UTC across the year",
         [] { return DateFormatting::formatFhirMessageTimestamp(u"2025-12-31T23:30:00Z"_s); }, u"01.01.26, 00:30"_s},
        {"message stamp of null", [] { return DateFormatting::formatFhirMessageTimestamp(QString()); }, u""_s},
        {"message stamp of garbage", [] { return DateFormatting::formatFhirMessageTimestamp(u"14.03.2025"_s); }, u""_s},
        {"group today", [&] { return group(u"2025-03-31T00:05:00"_s); }, u"Heute"_s},
        {"group yesterday evening", [&] { return group(u"2025-03-30T23:50:00"_s); }, u"Gestern"_s},
        {"group yesterday from UTC", [&] { return group(u"2025-03-30T21:55:00Z"_s); }, u"Gestern"_s},
        {"group less than 24 hours but two days ago", [&] { return group(u"2025-03-29T23:30:00"_s); }, u"29.03.2025"_s},
        {"group older", [&] { return group(u"2024-12-01T10:00:00"_s); }, u"01.12.2024"_s},
        {"group of garbage", [&] { return group(u"gestern"_s); }, u"gestern"_s},
        {"bytes negative", [] { return FormatBytes::format(-5); }, u"0 B"_s},
        {"bytes zero", [] { return FormatBytes::format(0); }, u"0 B"_s},
        {"bytes below a KB", [] { return FormatBytes::format(1023); }, u"1023 B"_s},
        {"one KB", [] { return FormatBytes::format(1024); }, u"1.0 KB"_s},
        {"KB and a half", [] { return FormatBytes::format(1536); }, u"1.5 KB"_s},
        {"MB", [] { return FormatBytes::format(5 * 1024 * 1024 + 300 * 1024); }, u"5.3 MB"_s},
        {"one TB", [] { return FormatBytes::format(1024LL * 1024 * 1024 * 1024); }, u"1.0 TB"_s},
        {"beyond TB", [] { return FormatBytes::format(1024LL * 1024 * 1024 * 1024 * 1024); }, u"1024.0 TB"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.format(), c.expected) << c.what;
}

} // namespace
