#pragma once

#include <QHostAddress>
#include <QString>

namespace testsupport {

// A loopback port where nothing listens, held for the object's life: a TCP socket is bound to it
// but never listens, so a connection is refused, and no other program can take the port while
// the test still uses its address (unlike a port found by listening and closing again).
class RefusedPort final {
public:
    explicit RefusedPort(const QHostAddress &address = QHostAddress::LocalHost);
    ~RefusedPort();
    RefusedPort(const RefusedPort &) = delete;
    RefusedPort &operator=(const RefusedPort &) = delete;

    quint16 port() const { return m_port; }
    // "http://<address>:<port>"
    QString httpUrl() const;

private:
    QHostAddress m_address;
    int m_socket = -1;
    quint16 m_port = 0;
};

} // namespace testsupport
