#pragma once

#include "support/local_http_server.h"

#include <QHostAddress>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

class QSslServer;

namespace testsupport {

// A self-signed server certificate with its key, made by the openssl command at test time.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    // With an address, the certificate names it as subject alternative name, so that a client
    // that trusts the certificate as an authority accepts it for that address.
    static TestCertificate generate(const QString &commonName, const QString &ipAddress = {});
    // Self-signed like generate(), but its validity ended a day ago.
    static TestCertificate expired(const QString &commonName, const QString &ipAddress = {});
    // Signed by the authority instead of by itself.
    static TestCertificate issuedBy(const TestCertificate &authority, const QString &commonName,
        const QString &ipAddress = {});
    // SHA-256 of the DER bytes as upper-case hexadecimal pairs joined by ":".
    QString fingerprint() const;
};

// The practice system's https server for tests: TLS with a self-signed certificate on a loopback
// address, every request recorded as it arrived, each answered by the handler.
class FakePracticeServer final : public QObject {
    Q_OBJECT

public:
    explicit FakePracticeServer(LocalHttpServer::Handler handler = {}, QObject *parent = nullptr);

    // Listens on a loopback address of its own (127.x.y.z) so that the practice system's fixed
    // OAuth port can be taken by several tests running at once; port 0 picks a free port.
    bool listenOnOwnAddress(quint16 port);
    bool listen(const QHostAddress &address, quint16 port);

    // Takes effect for the connections that follow.
    void setCertificate(const TestCertificate &certificate);
    const TestCertificate &certificate() const { return m_certificate; }

    void setHandler(LocalHttpServer::Handler handler) { m_http->setHandler(std::move(handler)); }
    const QList<HttpRequest> &requests() const { return m_http->requests(); }
    void clearRequests() { m_http->clearRequests(); }

    QHostAddress address() const;
    quint16 port() const { return m_http->port(); }
    QString host() const { return address().toString(); }
    QUrl baseUrl() const { return m_http->baseUrl(); }
    // The base URL followed by the path, as text.
    QString url(const QString &path) const;

private:
    QSslServer *m_tls;
    LocalHttpServer *m_http;
    TestCertificate m_certificate;
};

} // namespace testsupport
