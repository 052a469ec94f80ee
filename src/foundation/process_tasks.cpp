#include "foundation/process_tasks.h"

#include <QCoroSignal>

namespace ProcessTasks {
namespace {

// Resumes after the process's next state change. QProcess::stateChanged is a private signal,
// whose hidden argument the generic signal awaiters cannot pass on. The resumption is queued:
// QProcess goes on emitting after the state change (started, errorOccurred), so a caller that
// destroys the process once it is resumed must not run inside that signal. A process destroyed
// before the queued resumption leaves the coroutine suspended rather than reading freed memory.
struct NextStateChange {
    QProcess &process;
    QMetaObject::Connection connection {};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        connection = QObject::connect(&process, &QProcess::stateChanged, &process, [this, handle] {
            QObject::disconnect(connection);
            QMetaObject::invokeMethod(&process, [handle] { handle.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<bool> start(QProcess &process, const QString &program, const QStringList &arguments, QIODevice::OpenMode mode)
{
    process.start(program, arguments, mode);
    while (process.state() == QProcess::Starting)
        co_await NextStateChange {process};
    co_return process.state() == QProcess::Running;
}

QCoro::Task<bool> waitForExit(QProcess &process, std::optional<std::chrono::milliseconds> timeout)
{
    if (process.state() == QProcess::NotRunning)
        co_return true;
    const std::chrono::milliseconds limit = timeout.value_or(std::chrono::milliseconds(-1));
    const auto exit = co_await qCoro(&process, &QProcess::finished, limit);
    co_return exit.has_value() || process.state() == QProcess::NotRunning;
}

} // namespace ProcessTasks
