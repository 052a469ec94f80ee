#pragma once

#include <QCoroTask>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace testsupport {

namespace detail {

template <typename T>
struct TaskOutcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<T> value;
};

template <>
struct TaskOutcome<void> {
    bool done = false;
    std::exception_ptr error;
};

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
    outcome->done = true;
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
    if (!QTest::qWaitFor([&] { return outcome->done; }, timeoutMs))
        throw std::runtime_error("task did not finish in time");
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

} // namespace testsupport
