#pragma once

#include "support/fakes/fake_fhir_writes.h"
#include "support/servers/local_http_server.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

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

// The FHIR resources a fake practice system serves under its base path, answering as the practice
// system does: the patient search by patient number, family name, given name and birth date
// (names match case-insensitively from their start), practitioners and the organisations of a
// practitioner page by page with "next" links, Encounters that are created and read back, and
// the resources that the write-back stores.
struct FakeFhirRecords {
    QString basePath = QStringLiteral("/aps/fhir/api/r4");
    QString patientNumberSystem; // the identifier system searched with "identifier=<system>|<number>"
    QList<QJsonObject> patients;
    QList<QJsonObject> practitioners; // served in this order; one listed twice is served twice
    QHash<QString, QList<QJsonObject>> organizationsOf; // by practitioner id
    qsizetype pageSize = 0; // resources per page of the practitioner and organisation lists; 0: one page
    bool relativeNextLinks = false;
    // Rewrites the "next" link of a page (counted from 0) before it is sent.
    std::function<QString(int page, const QString &link)> nextLink;

    int createStatus = 201;
    // The Location of a created Encounter; by default its absolute address with "_history/1".
    std::function<std::optional<QByteArray>(const QString &id)> location;
    // Changes an Encounter as it is read back, e.g. another practitioner than the one created.
    std::function<void(QJsonObject &encounter)> alterOnRead;
    QList<QJsonObject> encounters; // as created, each with its id
    // The write-back's POSTs of Observations, DocumentReferences and transactions.
    FakeFhirWrites writes;

    // Patients with the given number, names ("" for none) and birth date, as the practice system
    // writes them.
    QJsonObject addPatient(const QString &id, const QString &family, const QString &given, const QString &birthDate,
        const QString &number = {});
    QJsonObject addPractitioner(const QString &id, const QString &family, const QString &given = {});
    QJsonObject addOrganization(const QString &practitionerId, const QString &id, const QString &name);

    // The answer to a request under the base path; none for any other path.
    std::optional<HttpResponse> answer(const HttpRequest &request, const QUrl &serverUrl);

private:
    HttpResponse patientSearch(const QMap<QString, QString> &query) const;
    HttpResponse pagedSearch(const QList<QJsonObject> &resources, const HttpRequest &request,
        const QMap<QString, QString> &query, const QUrl &serverUrl) const;
    HttpResponse createEncounter(const HttpRequest &request, const QUrl &serverUrl);
    HttpResponse readEncounter(const QString &id) const;
};

// The practice system's https server for tests: TLS with a self-signed certificate on a loopback
// address, every request recorded as it arrived, each answered by the handler. No two servers
// alive at once share their first certificate; a server gone hands it on to the next one made.
class FakePracticeServer final : public QObject {
    Q_OBJECT

public:
    explicit FakePracticeServer(LocalHttpServer::Handler handler = {}, QObject *parent = nullptr);
    ~FakePracticeServer() override;

    // Listens on a loopback address of its own (127.x.y.z) so that the practice system's fixed
    // OAuth port can be taken by several tests running at once; port 0 picks a free port.
    bool listenOnOwnAddress(quint16 port);
    bool listen(const QHostAddress &address, quint16 port);

    // Takes effect for the connections that follow.
    void setCertificate(const TestCertificate &certificate);
    const TestCertificate &certificate() const { return m_certificate; }

    void setHandler(LocalHttpServer::Handler handler) { m_http->setHandler(std::move(handler)); }
    // Serves the records' FHIR resources; other paths get the fallback's answer, else 404.
    void serve(FakeFhirRecords &records, LocalHttpServer::Handler fallback = {});
    const QList<HttpRequest> &requests() const { return m_http->requests(); }
    void clearRequests() { m_http->clearRequests(); }
    qint64 fillerBytesSent() const { return m_http->fillerBytesSent(); }
    // TLS handshakes begun, also those that ended without a request (an untrusted certificate).
    int handshakes() const { return m_handshakes; }

    QHostAddress address() const;
    quint16 port() const { return m_http->port(); }
    QString host() const { return address().toString(); }
    QUrl baseUrl() const { return m_http->baseUrl(); }
    // The base URL followed by the path, as text.
    QString url(const QString &path) const;

private:
    QSslServer *m_tls;
    LocalHttpServer *m_http;
    TestCertificate m_ownCertificate;
    TestCertificate m_certificate;
    int m_handshakes = 0;
};

} // namespace testsupport
