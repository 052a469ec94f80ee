/*
 * Composes the direct-start address and checks whether a text can serve as its host. The class
 * calls its host and port functions on every use, so a changed setting shows at once; it does not
 * apply the host check itself.
 */
#include "core/practice/fhir/t2med_launch_bridge.h"

#include <QHostAddress>

using namespace Qt::StringLiterals;

QString buildT2medDirectStartUrl(const QString &host, qint64 port)
{
    return u"http://"_s + host + u':' + QString::number(port)
        + u"/fhir-context?kontextId=${kontextId}&fhirBasisUrl=${fhirBasisUrl}&oAuthToken=${oAuthToken}"_s;
}

bool isValidT2medBridgeHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    QHostAddress address;
    if (!address.setAddress(trimmed) || address.protocol() != QHostAddress::IPv4Protocol)
        return false;
    // The parser also takes short and octal forms; only the standard form is an address here.
    return address.toString() == trimmed && address != QHostAddress(QHostAddress::AnyIPv4)
        && address != QHostAddress(QHostAddress::Broadcast);
}

T2medLaunchBridge::T2medLaunchBridge(T2medBridgeAddress address)
    : m_address(std::move(address))
{
}

QString T2medLaunchBridge::bridgeHost() const
{
    return m_address.host();
}

QString T2medLaunchBridge::directStartUrl() const
{
    return buildT2medDirectStartUrl(bridgeHost(), m_address.port());
}
