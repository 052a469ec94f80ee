#include "foundation/iso_timestamp.h"

#include <gtest/gtest.h>

#include <chrono>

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

} // namespace
