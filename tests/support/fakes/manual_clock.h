#pragma once

#include "foundation/clock.h"

// A clock that stands still until the test moves it. Moving it moves both of its clocks;
// setting the wall-clock time leaves the monotonic one alone, as setting a machine's clock does.
class ManualClock final : public Clock {
public:
    explicit ManualClock(const QDateTime &start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)))
    {
        setNow(start);
    }

    std::chrono::system_clock::time_point systemNow() const override { return m_system; }
    std::chrono::steady_clock::time_point steadyNow() const override { return m_steady; }

    void advance(std::chrono::milliseconds by)
    {
        m_system += by;
        m_steady += by;
    }
    void setNow(const QDateTime &now)
    {
        m_system = std::chrono::system_clock::time_point(std::chrono::milliseconds(now.toMSecsSinceEpoch()));
    }

private:
    std::chrono::system_clock::time_point m_system {};
    std::chrono::steady_clock::time_point m_steady {};
};
