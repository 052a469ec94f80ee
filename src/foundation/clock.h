#pragma once

#include <QDateTime>

#include <chrono>

// The time the services read: the machine's clocks in the program, a clock the test moves in tests.
class Clock {
public:
    Clock() = default;
    virtual ~Clock() = default;
    Q_DISABLE_COPY_MOVE(Clock)

    // Wall-clock time to the microsecond: stored timestamps.
    virtual std::chrono::system_clock::time_point systemNow() const = 0;
    // Monotonic time for time-outs and intervals; it never jumps when the wall clock is set.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    // Local wall-clock time to the millisecond: sign-in attempt windows, retention ages.
    QDateTime now() const;

    // The machine's clocks.
    static const Clock &system();
};
