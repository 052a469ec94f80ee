#pragma once

#include <chrono>

namespace testsupport {

// The least time a wait on one of Qt's coarse timers takes: they may end up to 5 % early.
inline long long coarseLowerBound(std::chrono::milliseconds wait)
{
    return wait.count() * 95 / 100;
}

} // namespace testsupport
