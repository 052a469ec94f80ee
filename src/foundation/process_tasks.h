#pragma once

#include <QCoroTask>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <optional>

// Awaitable steps of a child process. Programs always get an argument list, never a shell line.
namespace ProcessTasks {

// Starts the program and waits until it runs (true) or could not be started (false; the
// process's errorString() says why).
QCoro::Task<bool> start(QProcess &process, const QString &program, const QStringList &arguments,
                        QIODevice::OpenMode mode = QIODevice::ReadWrite);

// Waits until the process has exited, at most for the time-out when one is given; true when it
// has exited. Everything it wrote before the exit has been read by then.
QCoro::Task<bool> waitForExit(QProcess &process,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

} // namespace ProcessTasks
