#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <coroutine>
#include <deque>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>

// One worker thread with its own event loop that runs posted jobs one after the other, in the
// order they were posted, never one inside another. Objects created by a job live on that
// thread, so their timers and signals are served there too.
class SerialWorkQueue final {
public:
    explicit SerialWorkQueue(const QString &label);
    ~SerialWorkQueue();
    Q_DISABLE_COPY_MOVE(SerialWorkQueue)

    // False when the queue has been shut down and the job will not run.
    bool post(std::function<void()> job);
    // Runs the job on the worker thread and returns once it is done. Not to be called from a job.
    void runAndWait(const std::function<void()> &job);
    // Finishes the jobs already running, drops the rest and ends the thread.
    void shutDown();

    bool isCurrentThread() const { return QThread::currentThread() == &m_thread; }

private:
    void runWaitingJobs();

    QThread m_thread;
    QObject *m_context = nullptr; // lives on m_thread, deleted when it ends
    std::atomic_bool m_open = true;
    QMutex m_mutex;
    std::deque<std::function<void()>> m_jobs; // guarded by m_mutex
    bool m_running = false; // on m_thread only
};

// co_await onWork(queue, context, job): runs job on the queue and resumes the awaiting coroutine
// on the thread of context with the job's result. When context is gone by then, the coroutine
// is never resumed.
template <typename Job>
class WorkAwaiter {
public:
    using Result = std::invoke_result_t<Job &>;

    WorkAwaiter(SerialWorkQueue &queue, QObject *context, Job job)
        : m_queue(queue)
        , m_context(context)
        , m_job(std::move(job))
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_queue.post([this, handle] {
            if constexpr (std::is_void_v<Result>) {
                m_job();
                m_result.emplace();
            } else {
                m_result.emplace(m_job());
            }
            QMetaObject::invokeMethod(m_context, [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }

    Result await_resume()
    {
        if constexpr (!std::is_void_v<Result>)
            return std::move(*m_result);
    }

private:
    using Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;

    SerialWorkQueue &m_queue;
    QPointer<QObject> m_context;
    Job m_job;
    std::optional<Stored> m_result;
};

template <typename Job>
WorkAwaiter<Job> onWork(SerialWorkQueue &queue, QObject *context, Job job)
{
    return WorkAwaiter<Job>(queue, context, std::move(job));
}
