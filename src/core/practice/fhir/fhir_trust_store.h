#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

class QSslCertificate;
class QSslError;

// The server certificates the user trusts, one fingerprint per host and port, in the file
// "trusted-certificates.json". The file is read for every request, so a trust stored by one
// screen counts for every request that follows.
class FhirTrustStore final {
public:
    explicit FhirTrustStore(QString filePath);

    // An unreadable or malformed file counts as empty.
    QHash<QString, QString> load() const;
    std::optional<QString> fingerprintFor(const QString &host, int port) const;
    // Replaces an older fingerprint of the same host and port.
    void trust(const QString &fingerprint, const QString &host, int port) const;

    // "host:port" with the host trimmed and in lower case.
    static QString trustKey(const QString &host, int port);
    // SHA-256 of the DER bytes as 32 upper-case hexadecimal pairs joined by ":".
    static QString formatFingerprint(const QByteArray &der);

    // The judgement on a certificate that the system rejected with the given errors: none when
    // its fingerprint is the stored one or among those trusted for this one request, else the
    // exception to raise, which names the problems the errors show.
    static std::optional<UntrustedCertificateException> judge(const QSslCertificate &certificate,
        const QList<QSslError> &errors, const QString &host, int port, const std::optional<QString> &stored,
        const QSet<QString> &alsoTrusted);
    // The problems behind the TLS layer's errors, each once, in the order of the enumeration.
    static QList<FhirCertificateProblem> problemsOf(const QList<QSslError> &errors);

private:
    QString m_filePath;
};
