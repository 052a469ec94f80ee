/*
 * Plays a practice system over https. FakePracticeServer owns the TLS setup and passes each
 * request to a handler; serve() installs one that asks FakeFhirRecords first and then a fallback.
 * The records answer from lists the test fills, and creating an Encounter adds to them, so a later
 * read finds it. Certificates come from runs of the openssl command in temporary folders and go
 * back to a process-wide list of spares when a server ends.
 */
#include "support/servers/fake_practice_server.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslServer>
#include <QTemporaryDir>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

// The query of a request target read as an HTML form sends it: "+" is a blank.
QMap<QString, QString> formQuery(const QByteArray &target)
{
    QMap<QString, QString> query;
    const qsizetype start = target.indexOf('?');
    if (start < 0)
        return query;
    for (const QByteArray &pair : target.mid(start + 1).split('&')) {
        const qsizetype equals = pair.indexOf('=');
        // "+" is replaced before percent-decoding, so that an encoded plus survives: "a+b%2Bc"
        // becomes "a b+c". In the other order both would turn into blanks.
        const auto decoded = [](QByteArray part) { return QString::fromUtf8(QByteArray::fromPercentEncoding(part.replace('+', ' '))); };
        // A parameter given twice keeps its last value, since insert() replaces the earlier one.
        query.insert(decoded(pair.left(equals)), equals < 0 ? QString() : decoded(pair.mid(equals + 1)));
    }
    return query;
}

QJsonObject bundleOf(const QList<QJsonObject> &resources)
{
    QJsonArray entries;
    for (const QJsonObject &resource : resources)
        entries.append(QJsonObject {{u"resource"_s, resource}});
    return {{u"resourceType"_s, u"Bundle"_s}, {u"type"_s, u"searchset"_s}, {u"entry"_s, entries}};
}

// Looks at the first entry of the patient's names only. The family name is a plain string and the
// given names are an array, of which the first counts; "mei" matches "Meier".
bool startsWithName(const QJsonObject &patient, const QString &part, const QString &wanted)
{
    const QJsonArray names = patient.value(u"name"_s).toArray();
    if (names.isEmpty())
        return false;
    const QJsonValue value = names.at(0).toObject().value(part);
    const QString name = value.isArray() ? value.toArray().at(0).toString() : value.toString();
    return name.startsWith(wanted, Qt::CaseInsensitive);
}

// Compares the whole "system|value" text exactly, so a number without its system finds no patient
// whose identifier has one.
bool hasIdentifier(const QJsonObject &patient, const QString &systemAndValue)
{
    const QJsonArray identifiers = patient.value(u"identifier"_s).toArray();
    return std::any_of(identifiers.cbegin(), identifiers.cend(), [&systemAndValue](const QJsonValue &identifier) {
        const QJsonObject object = identifier.toObject();
        return object.value(u"system"_s).toString() + u'|' + object.value(u"value"_s).toString() == systemAndValue;
    });
}

HttpResponse notFound()
{
    return fhirJsonAnswer({{u"resourceType"_s, u"OperationOutcome"_s}}, 404);
}

void runOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.start(u"openssl"_s, arguments);
    // waitForFinished() is false after 30 seconds and also when openssl could not be started, so a
    // machine without the command ends in this exception too.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QString subjectOf(const QString &commonName)
{
    return u"/CN="_s + commonName + u"/O=Halvix Test"_s;
}

QString subjectAltName(const QString &ipAddress)
{
    return u"subjectAltName=IP:"_s + ipAddress;
}

// The files of one certificate made by the openssl command, read back once it has written them.
struct CertificateFiles {
    // Declared before the paths because their initialisers use it. The folder and its files vanish
    // with this object, so read() has to load both before it goes.
    QTemporaryDir dir;
    QString key = dir.filePath(u"key.pem"_s);
    QString certificate = dir.filePath(u"certificate.pem"_s);

    TestCertificate read() const
    {
        TestCertificate result;
        result.certificate = QSslCertificate(readAll(certificate), QSsl::Pem);
        // The algorithm has to match the key type asked for in newEcKey; otherwise the key is null
        // and the check below throws.
        result.key = QSslKey(readAll(key), QSsl::Ec, QSsl::Pem);
        if (result.certificate.isNull() || result.key.isNull())
            throw std::runtime_error("openssl made an unreadable certificate or key");
        return result;
    }
};

// "-nodes" leaves the key file unencrypted, so it can be read back without a passphrase.
const QStringList newEcKey {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};

// The certificates of the servers gone, for the next ones: each made costs a run of openssl.
QList<TestCertificate> &spareCertificates()
{
    // Never deleted, so that a server destroyed late, during static destruction, can still hand
    // its certificate back.
    static auto *spare = new QList<TestCertificate>;
    return *spare;
}

TestCertificate takeSpareCertificate()
{
    QList<TestCertificate> &spare = spareCertificates();
    return spare.isEmpty() ? TestCertificate::generate(u"Halvix Test Practice"_s) : spare.takeLast();
}

} // namespace

// Empty arguments leave their element out instead of storing an empty text, though the name array
// still holds one object. The result is a copy; changing it does not change the stored patient.
QJsonObject FakeFhirRecords::addPatient(const QString &id, const QString &family, const QString &given,
    const QString &birthDate, const QString &number)
{
    QJsonObject name;
    if (!family.isEmpty())
        name.insert(u"family"_s, family);
    if (!given.isEmpty())
        name.insert(u"given"_s, QJsonArray {given});
    QJsonObject patient {{u"resourceType"_s, u"Patient"_s}, {u"id"_s, id}, {u"name"_s, QJsonArray {name}}};
    if (!birthDate.isEmpty())
        patient.insert(u"birthDate"_s, birthDate);
    if (!number.isEmpty()) {
        patient.insert(u"identifier"_s,
            QJsonArray {QJsonObject {{u"system"_s, patientNumberSystem}, {u"value"_s, number}}});
    }
    patients.append(patient);
    return patient;
}

QJsonObject FakeFhirRecords::addPractitioner(const QString &id, const QString &family, const QString &given)
{
    QJsonObject name {{u"family"_s, family}};
    if (!given.isEmpty())
        name.insert(u"given"_s, QJsonArray {given});
    const QJsonObject practitioner {
        {u"resourceType"_s, u"Practitioner"_s}, {u"id"_s, id}, {u"name"_s, QJsonArray {name}}};
    practitioners.append(practitioner);
    return practitioner;
}

QJsonObject FakeFhirRecords::addOrganization(const QString &practitionerId, const QString &id, const QString &name)
{
    const QJsonObject organization {{u"resourceType"_s, u"Organization"_s}, {u"id"_s, id}, {u"name"_s, name}};
    organizationsOf[practitionerId].append(organization);
    return organization;
}

std::optional<HttpResponse> FakeFhirRecords::answer(const HttpRequest &request, const QUrl &serverUrl)
{
    const QString path = request.path();
    // Writes are picked out first, before the routes below could turn them into a 404.
    if (FakeFhirWrites::isWrite(request, basePath))
        return writes.receive(request);
    // The slash keeps a path such as "/aps/fhir/api/r4x" from counting as one under the base path.
    // No value means the caller may try elsewhere, unlike the 404 at the end.
    if (!path.startsWith(basePath + u'/'))
        return std::nullopt;
    // "/aps/fhir/api/r4/Encounter/3" gives "Encounter" and "3"; the number of segments then tells
    // a search or creation from a read.
    const QStringList segments = path.mid(basePath.size() + 1).split(u'/');
    const QMap<QString, QString> query = formQuery(request.target);
    const QString type = segments.first();
    if (segments.size() == 1 && request.method == "GET" && type == u"Patient"_s)
        return patientSearch(query);
    if (segments.size() == 1 && request.method == "GET" && type == u"Practitioner"_s)
        return pagedSearch(practitioners, request, query, serverUrl);
    // An unknown practitioner yields an empty bundle, not an error.
    if (segments.size() == 1 && request.method == "GET" && type == u"Organization"_s)
        return pagedSearch(organizationsOf.value(query.value(u"practitioner"_s)), request, query, serverUrl);
    if (segments.size() == 1 && request.method == "POST" && type == u"Encounter"_s)
        return createEncounter(request, serverUrl);
    if (segments.size() == 2 && request.method == "GET" && type == u"Encounter"_s)
        return readEncounter(segments.at(1));
    return notFound();
}

HttpResponse FakeFhirRecords::patientSearch(const QMap<QString, QString> &query) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &patient : patients) {
        // Parameters left out of the query do not restrict, and those present must all match, so a
        // search without any of the four returns every patient.
        const bool matches = (!query.contains(u"identifier"_s) || hasIdentifier(patient, query.value(u"identifier"_s)))
            && (!query.contains(u"family"_s) || startsWithName(patient, u"family"_s, query.value(u"family"_s)))
            && (!query.contains(u"given"_s) || startsWithName(patient, u"given"_s, query.value(u"given"_s)))
            && (!query.contains(u"birthdate"_s) || patient.value(u"birthDate"_s) == query.value(u"birthdate"_s));
        if (matches)
            found.append(patient);
    }
    return fhirJsonAnswer(bundleOf(found));
}

HttpResponse FakeFhirRecords::pagedSearch(const QList<QJsonObject> &resources, const HttpRequest &request,
    const QMap<QString, QString> &query, const QUrl &serverUrl) const
{
    // At least 1 even for an empty list, so a page always has a positive size.
    const qsizetype size = pageSize > 0 ? pageSize : std::max<qsizetype>(resources.size(), 1);
    // A missing or unreadable "_page" becomes 0, the first page.
    const int page = query.value(u"_page"_s).toInt();
    QJsonObject bundle = bundleOf(resources.mid(page * size, size));
    // With 5 resources and a page size of 2, pages 0 and 1 get a link (2 and 4 are below 5); page
    // 2 holds the last resource and gets none, as 6 is not.
    if ((page + 1) * size < resources.size()) {
        // The other parameters are carried along, since the next organisation page again needs
        // "practitioner" to find its list.
        QMap<QString, QString> nextQuery = query;
        nextQuery.insert(u"_page"_s, QString::number(page + 1));
        QStringList pairs;
        for (auto it = nextQuery.cbegin(); it != nextQuery.cend(); ++it)
            pairs << it.key() + u'=' + QString::fromLatin1(QUrl::toPercentEncoding(it.value()));
        // The relative form is the last path segment with the query, such as
        // "Practitioner?_page=1", to be resolved against the address of the request.
        const QString relative = request.path().section(u'/', -1) + u'?' + pairs.join(u'&');
        QString link = relativeNextLinks ? relative : serverUrl.toString() + request.path() + u'?' + pairs.join(u'&');
        // Runs last, so the test's function receives the finished link, relative or absolute, and
        // has the final word.
        if (nextLink)
            link = nextLink(page, link);
        bundle.insert(u"link"_s, QJsonArray {QJsonObject {{u"relation"_s, u"next"_s}, {u"url"_s, link}}});
    }
    return fhirJsonAnswer(bundle);
}

HttpResponse FakeFhirRecords::createEncounter(const HttpRequest &request, const QUrl &serverUrl)
{
    QJsonObject encounter = QJsonDocument::fromJson(request.body).object();
    // Ids count up from "1" in order of creation and replace any id in the body. The Encounter is
    // stored whatever createStatus says, so a test can have an error reported for one that exists.
    const QString id = QString::number(encounters.size() + 1);
    encounter.insert(u"id"_s, id);
    encounters.append(encounter);
    HttpResponse response = fhirJsonAnswer(encounter, createStatus);
    // Without a function the default address is sent; a function that returns no value leaves the
    // header out altogether.
    const std::optional<QByteArray> where = location
        ? location(id)
        : std::optional<QByteArray>((serverUrl.toString() + basePath + u"/Encounter/"_s + id + u"/_history/1"_s).toUtf8());
    if (where)
        response.headers.insert("Location", *where);
    return response;
}

HttpResponse FakeFhirRecords::readEncounter(const QString &id) const
{
    // Iterates over copies, so alterOnRead changes only this answer and the stored Encounter stays
    // as created.
    for (QJsonObject encounter : encounters) {
        if (encounter.value(u"id"_s) != id)
            continue;
        if (alterOnRead)
            alterOnRead(encounter);
        return fhirJsonAnswer(encounter);
    }
    return notFound();
}

TestCertificate TestCertificate::generate(const QString &commonName, const QString &ipAddress)
{
    CertificateFiles files;
    QStringList arguments = QStringList {u"req"_s, u"-x509"_s} + newEcKey
        + QStringList {u"-days"_s, u"30"_s, u"-subj"_s, subjectOf(commonName), u"-keyout"_s, files.key, u"-out"_s,
            files.certificate};
    if (!ipAddress.isEmpty())
        arguments << u"-addext"_s << subjectAltName(ipAddress);
    runOpenssl(arguments);
    return files.read();
}

TestCertificate TestCertificate::expired(const QString &commonName, const QString &ipAddress)
{
    const TestCertificate fresh = generate(commonName, ipAddress);
    CertificateFiles files;
    // Here openssl only reads the key file, so it is written first; read() then returns this same
    // key with the newly signed certificate.
    writeFile(files.key, fresh.key.toPem());
    const QString request = files.dir.filePath(u"fresh.pem"_s);
    writeFile(request, fresh.certificate.toPem());
    // Signed again by its own key with a validity that ended a day ago.
    runOpenssl({u"x509"_s, u"-in"_s, request, u"-signkey"_s, files.key, u"-days"_s, u"-1"_s, u"-out"_s,
        files.certificate});
    return files.read();
}

TestCertificate TestCertificate::issuedBy(const TestCertificate &authority, const QString &commonName,
    const QString &ipAddress)
{
    CertificateFiles files;
    const QString authorityCertificate = files.dir.filePath(u"authority.pem"_s);
    const QString authorityKey = files.dir.filePath(u"authority-key.pem"_s);
    const QString request = files.dir.filePath(u"request.pem"_s);
    const QString extensions = files.dir.filePath(u"extensions.cnf"_s);
    writeFile(authorityCertificate, authority.certificate.toPem());
    writeFile(authorityKey, authority.key.toPem());
    // The address goes into the signing step because "x509 -req" does not take extensions over
    // from the request by default. Without an address the file is empty, and the same command line
    // still works.
    writeFile(extensions, ipAddress.isEmpty() ? QByteArray() : subjectAltName(ipAddress).toUtf8() + '\n');
    runOpenssl(QStringList {u"req"_s, u"-new"_s} + newEcKey
        + QStringList {u"-subj"_s, subjectOf(commonName), u"-keyout"_s, files.key, u"-out"_s, request});
    runOpenssl({u"x509"_s, u"-req"_s, u"-in"_s, request, u"-CA"_s, authorityCertificate, u"-CAkey"_s, authorityKey,
        u"-days"_s, u"30"_s, u"-extfile"_s, extensions, u"-out"_s, files.certificate});
    return files.read();
}

QString TestCertificate::fingerprint() const
{
    // The 32 hash bytes become 32 pairs, for example "0A:FF:...", 95 characters in all.
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex(':').toUpper());
}

// The TLS server is created first because the HTTP server is built on it. A spare certificate
// saves an openssl run; only when none is left is one generated.
FakePracticeServer::FakePracticeServer(LocalHttpServer::Handler handler, QObject *parent)
    : QObject(parent)
    , m_tls(new QSslServer)
    , m_http(new LocalHttpServer(m_tls, u"https"_s, std::move(handler), this))
    , m_ownCertificate(takeSpareCertificate())
{
    setCertificate(m_ownCertificate);
    connect(m_tls, &QSslServer::startedEncryptionHandshake, this, [this] { ++m_handshakes; });
}

FakePracticeServer::~FakePracticeServer()
{
    // Hands on the first certificate, not the one set last, so an expired or foreign certificate
    // from one test never reaches the next server.
    spareCertificates().append(m_ownCertificate);
}

bool FakePracticeServer::listenOnOwnAddress(quint16 port)
{
    auto *random = QRandomGenerator::global();
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint32 address = (127u << 24) | (random->bounded(1u, 255u) << 16) | (random->bounded(0u, 256u) << 8)
            | random->bounded(1u, 255u);
        if (listen(QHostAddress(address), port))
            return true;
    }
    return false;
}

bool FakePracticeServer::listen(const QHostAddress &address, quint16 port)
{
    return m_http->listen(address, port);
}

void FakePracticeServer::setCertificate(const TestCertificate &certificate)
{
    m_certificate = certificate;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate);
    configuration.setPrivateKey(certificate.key);
    // The server asks clients for no certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls->setSslConfiguration(configuration);
}

void FakePracticeServer::serve(FakeFhirRecords &records, LocalHttpServer::Handler fallback)
{
    // The records are held by reference and must outlive the handler. The base URL is read for
    // each request, so serve() may be called before the server listens and has its port.
    setHandler([this, &records, fallback = std::move(fallback)](const HttpRequest &request) {
        if (std::optional<HttpResponse> answer = records.answer(request, baseUrl()))
            return *answer;
        return fallback ? fallback(request) : notFound();
    });
}

QHostAddress FakePracticeServer::address() const
{
    return m_tls->serverAddress();
}

QString FakePracticeServer::url(const QString &path) const
{
    return baseUrl().toString() + path;
}

} // namespace testsupport
