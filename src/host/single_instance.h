#pragma once

#include "shared/app_data_folder.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>

class SystemLog;

// Keeps Halvix to one running program per user session and per data folder. The first start
// claims a lock in the user's runtime folder and one in the application data folder, and listens
// on a local socket in the runtime folder, reachable by the same user only; the data folder names
// that socket. A later start asks the running program over that socket to show its main window
// and then ends: the program of the same session, or the one (of another session, with another
// runtime folder) that works on the same data, where two programs would overwrite each other's
// preferences and secrets. This stands in for the macOS Dock, where clicking a running
// application re-opens its window.
class SingleInstance final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SingleInstance)

public:
    explicit SingleInstance(SystemLog &log, const QString &folder = runtimeFolder(),
                            const QString &dataFolder = appDataFolder(), QObject *parent = nullptr);

    // The folder of the user's runtime files (XDG_RUNTIME_DIR).
    static QString runtimeFolder();

    // True when no other Halvix of this user runs, neither in this session nor on this data
    // folder: this one then answers later starts.
    bool claim();
    static constexpr std::chrono::milliseconds defaultAnswerTimeout {5000};

    // Asks the running program to show its main window; true once it has confirmed within
    // `answerTimeout`. When it cannot be reached, says in the log why this start ends.
    bool askRunningToShow(std::chrono::milliseconds answerTimeout = defaultAnswerTimeout);

Q_SIGNALS:
    void showRequested();

private:
    bool claimDataFolder();
    void announceSocket();
    QString runningSocketPath() const;
    void serve();

    SystemLog &m_log;
    QString m_dataFolder;
    QString m_socketPath;
    QString m_socketNotePath;
    QLockFile m_lock;
    QLockFile m_dataLock;
    QLocalServer m_server;
    bool m_dataFolderHeldElsewhere = false;
};
