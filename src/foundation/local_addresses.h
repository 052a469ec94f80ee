#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <utility>

// The addresses that lead to this machine itself or only to its own network link. A request to
// one of them could reach a local service (the language-model or speech server) that was never
// meant to answer an outside party.
class LocalAddresses final {
public:
    using Subnet = std::pair<QHostAddress, int>;

    // Loopback, link-local and unspecified addresses, and the addresses of this machine's own
    // network interfaces.
    static LocalAddresses system();

    explicit LocalAddresses(QList<Subnet> subnets);

    // An IPv4 address written as IPv6 (::ffff:127.0.0.1) counts as the IPv4 address.
    bool contains(const QHostAddress &address) const;
    // Whether the host of an address leads here: a literal address among them, "localhost" or a
    // name below it, or a name that resolves to one of them.
    QCoro::Task<bool> containsHost(QString host) const;

private:
    QList<Subnet> m_subnets;
};
