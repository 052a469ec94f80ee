#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace testsupport {

// A point where a fake peer's coroutine waits until the test lets it go, so that a test can
// hold an operation in flight while it does something else.
class Latch {
public:
    Latch() = default;
    Latch(const Latch &) = delete;
    Latch &operator=(const Latch &) = delete;

    // Resumes everyone waiting, here and now; later awaits pass at once.
    void release()
    {
        m_open = true;
        for (const std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }

    bool isOpen() const { return m_open; }
    int waiting() const { return int(m_waiters.size()); }

    struct Awaiter {
        Latch &latch;

        bool await_ready() const noexcept { return latch.m_open; }
        void await_suspend(std::coroutine_handle<> waiter) { latch.m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter {*this}; }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace testsupport
