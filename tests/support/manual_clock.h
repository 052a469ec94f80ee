#pragma once

#include "utils/clock.h"

// A clock that stands still until the test moves it. Moving it moves both of its clocks;
// setting the wall-clock time leaves the monotonic one alone, as setting a machine's clock does.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)))
        : m_now(std::move(start))
    {
    }

    QDateTime now() const override { return m_now; }
    std::chrono::steady_clock::time_point steadyNow() const override { return m_steady; }

    void advance(std::chrono::milliseconds by)
    {
        m_now = m_now.addMSecs(by.count());
        m_steady += by;
    }
    void setNow(const QDateTime &now) { m_now = now; }

private:
    QDateTime m_now;
    std::chrono::steady_clock::time_point m_steady {};
};
