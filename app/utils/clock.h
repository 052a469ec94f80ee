#pragma once

#include <QDateTime>

#include <chrono>

// The time the services read: the machine's clocks in the program, a clock the test moves in tests.
class Clock {
public:
    Clock() = default;
    virtual ~Clock() = default;
    Q_DISABLE_COPY_MOVE(Clock)

    // Local wall-clock time: timestamps, sign-in attempt windows, retention ages.
    virtual QDateTime now() const = 0;
    // Monotonic time for time-outs and intervals; it never jumps when the wall clock is set.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    // The machine's clocks.
    static const Clock &system();
};
