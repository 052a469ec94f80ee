/*
 * Decides whether an address or host name leads back to this machine. system() collects the
 * subnets once, and contains() tests an address against them; containsHost() tries a literal
 * address, then the localhost names, and only then a name lookup on a worker.
 */
#include "foundation/local_addresses.h"

#include "foundation/async_tasks.h"

#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QHostAddress unmapped(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
}

bool namesThisMachine(const QString &host)
{
    const QString name = host.toLower();
    // The suffix includes its dot, so "a.localhost" matches and "mylocalhost" does not.
    return name == u"localhost"_s || name.endsWith(u".localhost"_s) || name == u"localhost."_s;
}

} // namespace

LocalAddresses LocalAddresses::system()
{
    QList<Subnet> subnets {
        QHostAddress::parseSubnet(u"127.0.0.0/8"_s),
        QHostAddress::parseSubnet(u"169.254.0.0/16"_s),
        QHostAddress::parseSubnet(u"0.0.0.0/8"_s),
        QHostAddress::parseSubnet(u"::1/128"_s),
        QHostAddress::parseSubnet(u"::/128"_s),
        QHostAddress::parseSubnet(u"fe80::/10"_s),
    };
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        const QHostAddress plain = unmapped(address);
        // The full prefix length covers just the interface's own address, not its neighbours on
        // the network.
        subnets.append({plain, plain.protocol() == QHostAddress::IPv4Protocol ? 32 : 128});
    }
    return LocalAddresses(std::move(subnets));
}

LocalAddresses::LocalAddresses(QList<Subnet> subnets)
    : m_subnets(std::move(subnets))
{
}

bool LocalAddresses::contains(const QHostAddress &address) const
{
    QHostAddress plain = unmapped(address);
    // Drops the interface part, as in fe80::1%eth0, so that it plays no role in the comparison.
    plain.setScopeId(QString());
    return std::any_of(m_subnets.cbegin(), m_subnets.cend(),
        [&plain](const Subnet &subnet) { return plain.isInSubnet(subnet.first, subnet.second); });
}

QCoro::Task<bool> LocalAddresses::containsHost(QString host) const
{
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return contains(literal);
    if (namesThisMachine(host))
        co_return true;
    // The lookup blocks, hence the worker; the host is captured by value for it.
    const auto lookUp = [host] { return QHostInfo::fromName(host); };
    const QHostInfo resolved = co_await runOnWorker(lookUp);
    const QList<QHostAddress> addresses = resolved.addresses();
    // One matching address is enough; a failed lookup has no addresses and gives false. This
    // object must still exist when the coroutine resumes here.
    co_return std::any_of(
        addresses.cbegin(), addresses.cend(), [this](const QHostAddress &address) { return contains(address); });
}
