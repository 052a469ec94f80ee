#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QPromise>
#include <QThreadPool>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// The ways this code base runs asynchronous work: one task awaited by several parties, blocking
// work on a worker thread, and a task nobody awaits whose failure is still reported.

// A running task whose outcome any number of parties may await, each receiving the value or the
// exception. A QCoro task can be awaited only once; this shares one. Copies refer to the same
// task and compare equal; a default-constructed one refers to none.
template <typename T = void>
class SharedTask final {
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value {};
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    SharedTask() = default;

    // Runs the task at once, up to its first suspension.
    static SharedTask start(QCoro::Task<T> task)
    {
        SharedTask shared;
        shared.m_state = std::make_shared<State>();
        // The state keeps the outcome: the runner itself is not awaited.
        static_cast<void>(run(std::move(task), shared.m_state));
        return shared;
    }

    bool isValid() const { return m_state != nullptr; }
    bool isDone() const { return m_state && m_state->done; }

    struct Awaiter {
        std::shared_ptr<State> state;

        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
        T await_resume() const
        {
            if (state->error)
                std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>)
                return *state->value;
        }
    };

    // Awaiting an invalid SharedTask is a programming error.
    Awaiter operator co_await() const { return Awaiter {m_state}; }

    friend bool operator==(const SharedTask &, const SharedTask &) = default;

private:
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        for (const std::coroutine_handle<> waiter : std::exchange(state->waiters, {}))
            waiter.resume();
    }

    std::shared_ptr<State> m_state;
};

// Runs the work and finishes the started promise with the work's value or exception.
template <typename T, typename Work>
void settlePromise(QPromise<T> &promise, Work &work)
{
    try {
        if constexpr (std::is_void_v<T>)
            work();
        else
            promise.addResult(work());
    } catch (...) {
        promise.setException(std::current_exception());
    }
    promise.finish();
}

// Runs blocking work on a worker of the pool and resumes the caller on its own thread with the
// work's value or exception.
template <typename Work, typename T = std::invoke_result_t<Work>>
QCoro::Task<T> runOnWorker(Work work, QThreadPool *pool = QThreadPool::globalInstance())
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    pool->start([promise, work = std::move(work)]() mutable { settlePromise(*promise, work); });
    co_return co_await future;
}

// Runs a task that nobody awaits. Its failure goes to the debug print, prefixed with the context
// (a string literal: it is read when the task fails, long after the call).
void runDetached(QCoro::Task<> task, const char *context);

namespace asyncdetail {
template <typename T>
QCoro::Task<> withoutValue(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace asyncdetail

// The same for a task whose value nobody needs.
template <typename T>
void runDetached(QCoro::Task<T> task, const char *context)
{
    runDetached(asyncdetail::withoutValue(std::move(task)), context);
}
