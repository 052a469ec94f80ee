#pragma once

#include <QCoreApplication>

#include <chrono>
#include <cstdio>

// A child of the start-up benchmark reports its first frame as the monotonic clock in
// nanoseconds, which the parent compares with the moment it started the child, then quits.
inline void reportFirstFrameAndQuit()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("first-frame %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    std::fflush(stdout);
    QCoreApplication::quit();
}
