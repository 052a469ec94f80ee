/*
 * The constructor binds a TCP socket to port 0 and asks getsockname which port the kernel chose;
 * the descriptor then stays open until the destructor, which is what keeps the number reserved.
 */
#include "support/servers/refused_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace testsupport {

RefusedPort::RefusedPort(const QHostAddress &address)
    : m_address(address)
{
    // SOCK_CLOEXEC keeps a program started by the test from inheriting the socket and holding the
    // port longer.
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        throw std::runtime_error("no socket for a refused port");
    sockaddr_in bound {};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(address.toIPv4Address());
    bound.sin_port = 0;
    socklen_t length = sizeof bound;
    if (::bind(m_socket, reinterpret_cast<const sockaddr *>(&bound), sizeof bound) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&bound), &length) != 0) {
        // errno is read before close can overwrite it. The destructor does not run when a
        // constructor throws, so the socket is closed here.
        const std::string reason = std::strerror(errno);
        ::close(m_socket);
        throw std::runtime_error("cannot hold a refused port: " + reason);
    }
    m_port = ntohs(bound.sin_port);
}

RefusedPort::~RefusedPort()
{
    ::close(m_socket);
}

QString RefusedPort::httpUrl() const
{
    return u"http://"_s + m_address.toString() + u':' + QString::number(m_port);
}

} // namespace testsupport
