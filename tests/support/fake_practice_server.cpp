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

} // namespace

TestCertificate TestCertificate::generate(const QString &commonName, const QString &ipAddress)
{
    QTemporaryDir dir;
    const QString keyPath = dir.filePath(u"key.pem"_s);
    const QString certificatePath = dir.filePath(u"certificate.pem"_s);
    QStringList arguments {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
        u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"30"_s, u"-subj"_s,
        QString(u"/CN="_s + commonName + u"/O=Halvix Test"_s), u"-keyout"_s, keyPath, u"-out"_s, certificatePath};
    if (!ipAddress.isEmpty())
        arguments << u"-addext"_s << QString(u"subjectAltName=IP:"_s + ipAddress);
    QProcess openssl;
    openssl.start(u"openssl"_s, arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0)
        throw std::runtime_error("openssl failed: " + openssl.readAllStandardError().toStdString());

    TestCertificate result;
    result.certificate = QSslCertificate(readAll(certificatePath), QSsl::Pem);
    result.key = QSslKey(readAll(keyPath), QSsl::Ec, QSsl::Pem);
    if (result.certificate.isNull() || result.key.isNull())
        throw std::runtime_error("openssl made an unreadable certificate or key");
    return result;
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
    setCertificate(TestCertificate::generate(u"Halvix Test Practice"_s));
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
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_tls->setSslConfiguration(configuration);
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
