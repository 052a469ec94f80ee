#include "foundation/iso_timestamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono;

TEST(IsoTimestampTest, AMomentInUtcShowsMicrosecondsOnlyWhenThereAreAny)
{
    const system_clock::time_point noon = sys_days(2026y / March / 2) + 12h;
    const struct {
        system_clock::time_point time;
        QString text;
    } cases[] = {
        {noon, u"2026-03-02T12:00:00.000Z"_s},
        {noon + 250ms, u"2026-03-02T12:00:00.250Z"_s},
        {noon + 250ms + 7us, u"2026-03-02T12:00:00.250007Z"_s},
        {noon - 1us, u"2026-03-02T11:59:59.999999Z"_s},
    };
    for (const auto &[time, text] : cases)
        EXPECT_EQ(IsoTimestamp::utc(time).toIsoText(), text);
}

// The stored forms read field by field: local wall clocks as written, zones turned to UTC, and
// anything else, including digits of other scripts, refused.
TEST(IsoTimestampTest, ReadsTheStoredFormsAndRefusesEverythingElse)
{
    const struct {
        QString text;
        QString read; // toIsoText, or empty for a refused text
    } cases[] = {
        {u"2025-03-02"_s, u"2025-03-02T00:00:00.000"_s},
        {u"2025-03-02T09:05"_s, u"2025-03-02T09:05:00.000"_s},
        {u"2025-03-02 09:05:03,5"_s, u"2025-03-02T09:05:03.500"_s},
        {u"2025-03-02t09:05:03.1234567"_s, u"2025-03-02T09:05:03.123456"_s},
        {u"2025-03-02T09:05 "_s, u"2025-03-02T09:05:00.000"_s},
        {u"2025-03-02T09:05:03Z"_s, u"2025-03-02T09:05:03.000Z"_s},
        {u"2025-03-02T09:05:03.250z"_s, u"2025-03-02T09:05:03.250Z"_s},
        {u"2025-03-02T09:05:03 +01:30"_s, u"2025-03-02T07:35:03.000Z"_s},
        {u"2025-03-02T09:05:03-0100"_s, u"2025-03-02T10:05:03.000Z"_s},
        {u"2025-03-02T09:05+01"_s, u"2025-03-02T08:05:00.000Z"_s},
        {u""_s, {}},
        {u"2025-3-02"_s, {}},
        {u"2025-02-30"_s, {}},
        {u"2025-03-02T24:00"_s, {}},
        {u"2025-03-02T09"_s, {}},
        {u"2025-03-02T09:5"_s, {}},
        {u"2025-03-02T09:05:03."_s, {}},
        {u"2025-03-02T09:05:03+01:"_s, {}},
        {u"2025-03-02T09:05:03+1"_s, {}},
        {u"2025-03-02T09:05:03Zx"_s, {}},
        {u"2025-03-02Z"_s, {}},
        {u" 2025-03-02"_s, {}},
        {u"2025-03-02T09:05.5"_s, {}},
        {u"\uFF12\uFF10\uFF12\uFF15-03-02"_s, {}},
        {u"\u0662\u0660\u0662\u0665-03-02"_s, {}},
    };
    for (const auto &[text, read] : cases) {
        const std::optional<IsoTimestamp> stamp = IsoTimestamp::parse(text);
        EXPECT_EQ(stamp ? stamp->toIsoText() : QString(), read) << text.toStdString();
    }
}

} // namespace
