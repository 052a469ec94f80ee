#pragma once

#include <QString>

#include <functional>

// The direct-start address that the practice system is given: "http://", host, ":", port,
// "/fhir-context" and the query with the literal markers "${kontextId}", "${fhirBasisUrl}" and
// "${oAuthToken}", which the practice system fills in when it calls the address. This system
// never fills them in itself.
QString buildT2medDirectStartUrl(const QString &host, qint64 port);

// True for an IPv4 address in its standard dotted-decimal form (four numbers 0 to 255 without
// leading zeros, surrounding blanks allowed), other than "0.0.0.0" and "255.255.255.255".
bool isValidT2medBridgeHost(const QString &text);

// The stored bridge host and port, read afresh at every use.
struct T2medBridgeAddress {
    std::function<QString()> host;
    std::function<qint64()> port;
};

// The direct start from the practice system. It only composes the address from the stored bridge
// host and port: nothing listens on it, so the settings show the direct start as not active.
class T2medLaunchBridge final {
public:
    explicit T2medLaunchBridge(T2medBridgeAddress address);
    Q_DISABLE_COPY_MOVE(T2medLaunchBridge)

    QString bridgeHost() const;
    QString directStartUrl() const;

private:
    T2medBridgeAddress m_address;
};
