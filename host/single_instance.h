#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

class SystemLog;

// Keeps Halvix to one running program per user. The first start claims a lock and listens on a
// local socket in the user's runtime folder, reachable by the same user only; a later start
// asks it over that socket to show its main window and then ends. This stands in for the
// macOS Dock, where clicking a running application re-opens its window.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    explicit SingleInstance(SystemLog &log, const QString &folder = runtimeFolder(), QObject *parent = nullptr);

    // The folder of the user's runtime files (XDG_RUNTIME_DIR).
    static QString runtimeFolder();

    // True when no other Halvix of this user runs: this one then answers later starts.
    bool claim();
    // Asks the running program to show its main window; true once it has confirmed.
    bool askRunningToShow();

Q_SIGNALS:
    void showRequested();

private:
    void serve();

    SystemLog &m_log;
    QString m_socketPath;
    QLockFile m_lock;
    QLocalServer m_server;
};
