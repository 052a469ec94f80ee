/*
 * A lock file decides which process came first, and a local socket lets later ones reach it.
 * claim() takes the lock before it touches the socket; serve() then checks the user behind each
 * connection, reads one fixed command, emits showRequested() and confirms. askRunningToShow() is
 * the other end of that exchange and runs under a single deadline.
 */
#include "single_instance.h"

#include "system_log.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray showCommand = "show\n";
const QByteArray confirmation = "ok\n";
constexpr int answerTimeoutMs = 5000;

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

SingleInstance::SingleInstance(SystemLog &log, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_socketPath(QDir(folder).filePath(u"halvix.socket"_s))
    , m_lock(QDir(folder).filePath(u"halvix.lock"_s))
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
    // A timeout of 0 makes a later start fail at once instead of waiting for the holder.
    if (!m_lock.tryLock(0))
        return false;
    // The lock is ours, so a socket file left behind belongs to a program that has ended.
    QLocalServer::removeServer(m_socketPath);
    // A failed listen does not undo the claim: the lock is held, but later starts get no answer.
    if (!m_server.listen(m_socketPath))
        m_log.write(u"kann nicht auf weitere Starts hören: "_s + m_server.errorString());
    return true;
}

bool SingleInstance::askRunningToShow()
{
    // The running program may still be starting up and not listen yet.
    const QDeadlineTimer deadline(answerTimeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired()) {
            m_log.write(u"laufendes Halvix antwortet nicht: "_s + socket.errorString());
            return false;
        }
        QThread::msleep(100);
    }
    // Connecting and answering share the deadline: after 3 s spent connecting, 2 s remain here.
    socket.write(showCommand);
    // The answer may arrive in pieces. A wait that fails ends the loop, and the short read then
    // compares unequal.
    while (socket.bytesAvailable() < confirmation.size() && socket.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    return socket.read(confirmation.size()) == confirmation;
}

void SingleInstance::serve()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        // Connected before the user check, so that a socket refused by abort() is freed as well.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // With only 3 of the 5 bytes of "show\n" there, nothing is consumed and the next
            // readyRead looks again.
            if (socket->bytesAvailable() < showCommand.size())
                return;
            const bool asked = socket->read(showCommand.size()) == showCommand;
            if (asked) {
                Q_EMIT showRequested();
                socket->write(confirmation);
            }
            // Closing waits for pending writes, so the confirmation still goes out.
            socket->disconnectFromServer();
        });
    }
}
