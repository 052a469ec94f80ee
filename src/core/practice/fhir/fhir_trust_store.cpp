/*
 * Keeps one certificate fingerprint per server in a JSON file and decides by fingerprint whether a
 * certificate the system rejected is accepted after all. Nothing is cached: load reads the whole
 * file into a hash, and both the lookup and the storing start from that hash. Both build their key
 * with trustKey, so an entry is found again whatever the host's letter case. judge reads no file
 * itself; it compares against the fingerprints its caller passes in.
 */
#include "core/practice/fhir/fhir_trust_store.h"

#include "core/practice/fhir/fhir_error.h"
#include "foundation/json_object_file.h"
#include "foundation/json_value_text.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslError>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Writes each value as "/name=value" in the order Qt lists the attributes, for example
// "/CN=a/O=b". An attribute with several values gives one part per value.
QString distinguishedName(const QSslCertificate &certificate, bool issuer)
{
    QString text;
    const QList<QByteArray> attributes
        = issuer ? certificate.issuerInfoAttributes() : certificate.subjectInfoAttributes();
    for (const QByteArray &attribute : attributes) {
        const QStringList values = issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        for (const QString &value : values)
            text += u'/' + QString::fromLatin1(attribute) + u'=' + value;
    }
    return text;
}

// Several codes share one problem, and a code without a case of its own becomes other, so an
// unlisted error is still reported.
FhirCertificateProblem problemOf(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return FhirCertificateProblem::selfSigned;
    case QSslError::HostNameMismatch:
        return FhirCertificateProblem::otherName;
    case QSslError::CertificateExpired:
        return FhirCertificateProblem::expired;
    case QSslError::CertificateNotYetValid:
        return FhirCertificateProblem::notYetValid;
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return FhirCertificateProblem::unknownIssuer;
    default:
        return FhirCertificateProblem::other;
    }
}

// Converts to UTC first, so the text does not depend on the time's own zone: 12:00 at +02:00
// becomes 10:00:00.000Z.
QString isoUtc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

FhirTrustStore::FhirTrustStore(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QHash<QString, QString> FhirTrustStore::load() const
{
    QHash<QString, QString> store;
    const std::optional<QJsonObject> object = JsonObjectFile::read(m_filePath);
    if (!object)
        return store;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it)
        store.insert(it.key(), JsonValueText::text(it.value()));
    return store;
}

std::optional<QString> FhirTrustStore::fingerprintFor(const QString &host, int port) const
{
    const QHash<QString, QString> store = load();
    const auto it = store.constFind(trustKey(host, port));
    if (it == store.cend())
        return std::nullopt;
    return *it;
}

void FhirTrustStore::trust(const QString &fingerprint, const QString &host, int port) const
{
    if (host.isEmpty() || port <= 0 || fingerprint.isEmpty())
        throw FhirError(FhirError::Kind::general, u"Unvollständige Zertifikatsangaben"_s);
    QJsonObject object;
    // The file is written as a whole, so the entries of the other servers are loaded first and
    // carried over; writing the new pair alone would drop them.
    QHash<QString, QString> store = load();
    store.insert(trustKey(host, port), fingerprint);
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        object.insert(it.key(), it.value());
    if (!JsonObjectFile::write(m_filePath, object))
        throw FhirError(FhirError::Kind::general, u"Das Zertifikat konnte nicht gespeichert werden"_s);
}

// " Example.COM " with port 443 gives "example.com:443". Entries already in the file are looked up
// by this exact form.
QString FhirTrustStore::trustKey(const QString &host, int port)
{
    return host.trimmed().toLower() + u':' + QString::number(port);
}

// judge compares this text character by character, so the upper case and the colons are part of
// the stored format.
QString FhirTrustStore::formatFingerprint(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

QList<FhirCertificateProblem> FhirTrustStore::problemsOf(const QList<QSslError> &errors)
{
    QList<FhirCertificateProblem> problems;
    for (const QSslError &error : errors) {
        const FhirCertificateProblem problem = problemOf(error.error());
        if (!problems.contains(problem))
            problems.append(problem);
    }
    // Sorting by enumeration value makes the result independent of the order in which the errors
    // arrived.
    std::sort(problems.begin(), problems.end());
    return problems;
}

std::optional<UntrustedCertificateException> FhirTrustStore::judge(const QSslCertificate &certificate,
    const QList<QSslError> &errors, const QString &host, int port, const std::optional<QString> &stored,
    const QSet<QString> &alsoTrusted)
{
    const QString fingerprint = formatFingerprint(certificate.toDer());
    // An empty optional equals no fingerprint, so a server without an entry passes only through
    // alsoTrusted. The errors play no part in the decision; they only describe the problem.
    if (stored == fingerprint || alsoTrusted.contains(fingerprint))
        return std::nullopt;
    // A stored fingerprint at this point differs from the present one, so has_value() tells a
    // changed certificate from one seen for the first time.
    return UntrustedCertificateException(host, port,
        FhirCertificateInfo {fingerprint, distinguishedName(certificate, false), distinguishedName(certificate, true),
            isoUtc(certificate.effectiveDate()), isoUtc(certificate.expiryDate()), stored.has_value(),
            problemsOf(errors)});
}
