#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {

namespace detail {

// Set when the task finishes; wakes the loop a test waits in, if any.
struct TaskCompletion {
    bool done = false;
    std::exception_ptr error;
    QPointer<QEventLoop> waiter;

    void finish()
    {
        done = true;
        if (waiter)
            waiter->quit();
    }
};

template <typename T>
struct TaskOutcome : TaskCompletion {
    std::optional<T> value;
};

template <>
struct TaskOutcome<void> : TaskCompletion { };

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finish();
}

// Runs the event loop until the task finishes or the time-out passes. The loop sleeps until the
// next event instead of polling, so a request of many small steps does not wait a tick per step.
inline bool waitForCompletion(TaskCompletion &completion, int timeoutMs)
{
    if (completion.done)
        return true;
    QEventLoop loop;
    completion.waiter = &loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    completion.waiter = nullptr;
    return completion.done;
}

} // namespace detail

// Starts the task and returns its outcome, filled in when it finishes, for a test that acts
// while the task waits (e.g. on a dialog).
template <typename T>
std::shared_ptr<detail::TaskOutcome<T>> startTask(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<detail::TaskOutcome<T>>();
    static_cast<void>(detail::capture(std::move(task), outcome));
    return outcome;
}

// Runs the event loop until the task finishes and returns its value or rethrows its exception.
// Unlike QCoro::waitFor it survives a throwing task, and it fails after the time-out instead of
// hanging the test.
template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    const auto outcome = startTask(std::move(task));
    if (!detail::waitForCompletion(*outcome, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace testsupport
