/*
 * Converts a clock's wall time to a QDateTime and provides one shared clock backed by the standard
 * library's clocks.
 */
#include "foundation/clock.h"

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point systemNow() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

QDateTime Clock::now() const
{
    // floor rounds towards the past before 1970 too, where a plain cast would round towards zero.
    const auto sinceEpoch = std::chrono::floor<std::chrono::milliseconds>(systemNow().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(sinceEpoch.count());
}

const Clock &Clock::system()
{
    static const SystemClock clock;
    return clock;
}
