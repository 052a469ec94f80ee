/*
 * Makes short-lived EC certificates with the openssl command and serves HTTPS with them. Each
 * certificate is built in a temporary directory of its own, then read back into Qt objects that no
 * longer need the files. Any failure on that way throws std::runtime_error. The server installs a
 * fresh self-signed certificate when it is constructed, so it can listen right away; requests and
 * their recording are left to the HTTP server that works on top of the TLS server.
 */
#include "support/fake_practice_server.h"

#include <QCryptographicHash>
#include <QFile>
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

void runOpenssl(const QStringList &arguments)
{
    QProcess openssl;
    openssl.start(u"openssl"_s, arguments);
    // The exit code means something only after a normal exit, so a crash is tested separately. A
    // missing program also ends here, because waiting for a process that did not start returns
    // false.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write counts as a failure too, so openssl is not run on a truncated file.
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
    QTemporaryDir dir;
    QString key = dir.filePath(u"key.pem"_s);
    QString certificate = dir.filePath(u"certificate.pem"_s);

    TestCertificate read() const
    {
        TestCertificate result;
        result.certificate = QSslCertificate(readAll(certificate), QSsl::Pem);
        // The algorithm has to match the key type in newEcKey; an EC key read as another type
        // comes out null and throws below.
        result.key = QSslKey(readAll(key), QSsl::Ec, QSsl::Pem);
        if (result.certificate.isNull() || result.key.isNull())
            throw std::runtime_error("openssl made an unreadable certificate or key");
        return result;
    }
};

// "-nodes" leaves the private key unencrypted, so openssl asks for no passphrase and read() needs
// none.
const QStringList newEcKey {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};

} // namespace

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

// Reuses the key and subject of a fresh certificate and replaces only its signature and dates.
// Both temporary directories are separate, so the fresh certificate passes through memory and is
// written out again.
TestCertificate TestCertificate::expired(const QString &commonName, const QString &ipAddress)
{
    const TestCertificate fresh = generate(commonName, ipAddress);
    CertificateFiles files;
    writeFile(files.key, fresh.key.toPem());
    const QString request = files.dir.filePath(u"fresh.pem"_s);
    writeFile(request, fresh.certificate.toPem());
    // Signed again by its own key with a validity that ended a day ago.
    runOpenssl({u"x509"_s, u"-in"_s, request, u"-signkey"_s, files.key, u"-days"_s, u"-1"_s, u"-out"_s,
        files.certificate});
    return files.read();
}

// Works in two steps: a new key with a signing request, then the authority's signature on that
// request. The authority must carry its private key as well as its certificate, and the result
// holds the new key, not the authority's.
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
    // The request names no address, so the alternative name is added at signing through this file.
    // Without an address the file is still written, empty, because the signing command always
    // refers to it.
    writeFile(extensions, ipAddress.isEmpty() ? QByteArray() : subjectAltName(ipAddress).toUtf8() + '\n');
    runOpenssl(QStringList {u"req"_s, u"-new"_s} + newEcKey
        + QStringList {u"-subj"_s, subjectOf(commonName), u"-keyout"_s, files.key, u"-out"_s, request});
    runOpenssl({u"x509"_s, u"-req"_s, u"-in"_s, request, u"-CA"_s, authorityCertificate, u"-CAkey"_s, authorityKey,
        u"-days"_s, u"30"_s, u"-extfile"_s, extensions, u"-out"_s, files.certificate});
    return files.read();
}

QString TestCertificate::fingerprint() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex(':').toUpper());
}

FakePracticeServer::FakePracticeServer(LocalHttpServer::Handler handler, QObject *parent)
    : QObject(parent)
    , m_tls(new QSslServer)
    , m_http(new LocalHttpServer(m_tls, u"https"_s, std::move(handler), this))
{
    // Needs openssl on the machine; the constructor throws without it. This certificate names no
    // IP address, so a test whose client checks the address has to set another one.
    setCertificate(TestCertificate::generate(u"Halvix Test Practice"_s));
}

// Tries up to 50 random addresses until one has the port free, and returns false if none does.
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
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls->setSslConfiguration(configuration);
}

QHostAddress FakePracticeServer::address() const
{
    return m_tls->serverAddress();
}

QString FakePracticeServer::url(const QString &path) const
{
    // The path is appended as it stands, without escaping or an added slash.
    return baseUrl().toString() + path;
}

} // namespace testsupport
