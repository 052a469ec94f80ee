#include "host/single_instance.h"

#include "host/system_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray showCommand = "show\n";
const QByteArray confirmation = "ok\n";
constexpr auto ownerOnlyFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// The socket file is the user's own already; this also refuses a peer of another user should
// the runtime folder ever be shared.
bool peerIsSameUser(const QLocalSocket &socket)
{
    ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

SingleInstance::SingleInstance(SystemLog &log, const QString &folder, const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_dataFolder(dataFolder)
    , m_socketPath(QDir(folder).filePath(u"halvix.socket"_s))
    , m_socketNotePath(QDir(dataFolder).filePath(u"halvix.instance"_s))
    , m_lock(QDir(folder).filePath(u"halvix.lock"_s))
    , m_dataLock(QDir(dataFolder).filePath(u"halvix.lock"_s))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::serve);
}

QString SingleInstance::runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool SingleInstance::claim()
{
    if (!m_lock.tryLock(0))
        return false;
    if (!claimDataFolder()) {
        m_lock.unlock();
        return false;
    }
    // The lock is ours, so a socket file left behind belongs to a program that has ended.
    QLocalServer::removeServer(m_socketPath);
    if (m_server.listen(m_socketPath))
        announceSocket();
    else
        m_log.write(u"kann nicht auf weitere Starts hören: "_s + m_server.errorString());
    return true;
}

// False only when another program holds the data folder. A folder that cannot be made or locked
// for another reason is left to the library, which then keeps its data in memory.
bool SingleInstance::claimDataFolder()
{
    if (!QFileInfo(m_dataFolder).isDir() && !(QDir().mkpath(QFileInfo(m_dataFolder).absolutePath())
                                               && QDir().mkdir(m_dataFolder, ownerOnlyFolder))) {
        m_log.write(u"kann den Datenordner nicht anlegen: "_s + m_dataFolder);
        return true;
    }
    if (m_dataLock.tryLock(0))
        return true;
    if (m_dataLock.error() == QLockFile::LockFailedError) {
        m_dataFolderHeldElsewhere = true;
        return false;
    }
    m_log.write(u"kann den Datenordner nicht sperren: "_s + m_dataFolder);
    return true;
}

// A later start with another runtime folder finds the socket through the data folder.
void SingleInstance::announceSocket()
{
    QSaveFile note(m_socketNotePath);
    const QByteArray path = QFile::encodeName(m_socketPath);
    if (!note.open(QIODevice::WriteOnly) || note.write(path) != path.size() || !note.commit())
        m_log.write(u"kann den Datenordner nicht auf diesen Start verweisen lassen: "_s + note.errorString());
}

QString SingleInstance::runningSocketPath() const
{
    if (!m_dataFolderHeldElsewhere)
        return m_socketPath;
    QFile note(m_socketNotePath);
    return note.open(QIODevice::ReadOnly) ? QFile::decodeName(note.readAll()) : QString();
}

bool SingleInstance::askRunningToShow(std::chrono::milliseconds answerTimeout)
{
    // The running program may still be starting up and not listen yet.
    const QDeadlineTimer deadline(answerTimeout);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(runningSocketPath());
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired()) {
            const QString reason = m_dataFolderHeldElsewhere
                ? QString(u"ein anderes Halvix arbeitet mit dem Datenordner "_s + m_dataFolder
                          + u" und antwortet nicht; dieser Start endet, damit keines die Einstellungen und "
                            "Zugangsdaten des anderen überschreibt: "_s)
                : u"laufendes Halvix antwortet nicht: "_s;
            m_log.write(reason + socket.errorString());
            return false;
        }
        QThread::msleep(100);
    }
    socket.write(showCommand);
    while (socket.bytesAvailable() < confirmation.size() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    return socket.read(confirmation.size()) == confirmation;
}

void SingleInstance::serve()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < showCommand.size())
                return;
            const bool asked = socket->read(showCommand.size()) == showCommand;
            if (asked) {
                Q_EMIT showRequested();
                socket->write(confirmation);
            }
            socket->disconnectFromServer();
        });
    }
}
