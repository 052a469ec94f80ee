#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <string>

// Why the system rejected a server certificate, as the TLS layer found it.
enum class FhirCertificateProblem {
    selfSigned, // signed by itself, not by an authority
    otherName, // issued for another host name or address
    expired,
    notYetValid,
    unknownIssuer, // signed by an authority the system does not know
    other, // anything else the TLS layer objected to
};

// The details of a server certificate that the user is asked to trust.
struct FhirCertificateInfo {
    QString fingerprint; // SHA-256 of the DER bytes, "AB:CD:…" (95 characters)
    QString subject;
    QString issuer;
    QString validFrom; // ISO-8601 UTC with milliseconds, e.g. 2025-01-31T12:00:00.000Z
    QString validTo;
    bool mismatch = false; // another fingerprint is already trusted for this host and port
    QList<FhirCertificateProblem> problems; // each at most once, in the order of the enumeration
};

struct FhirCertificateTrustResult {
    QString host;
    int port = 0;
    FhirCertificateInfo info;
};

// Raised by a request whose server presented a certificate that is neither accepted by the
// system nor trusted by the user; the public operations turn it into `certificateTrust`.
class UntrustedCertificateException final : public std::exception {
public:
    UntrustedCertificateException(QString host, int port, FhirCertificateInfo info);

    const char *what() const noexcept override { return m_what.c_str(); }
    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    const FhirCertificateInfo &info() const { return m_info; }
    FhirCertificateTrustResult toTrustResult() const;

private:
    QString m_host;
    int m_port = 0;
    FhirCertificateInfo m_info;
    std::string m_what;
};

// The result of a public operation: the payload of the work in `payload`, or the certificate
// question in `certificateTrust` when the server's certificate is not trusted yet. Every other
// failure is raised.
template <typename Result, typename Payload, typename Field>
QCoro::Task<Result> withCertificateTrust(QCoro::Task<Payload> work, Field Result::*payload)
{
    Result result;
    try {
        result.*payload = co_await std::move(work);
    } catch (const UntrustedCertificateException &untrusted) {
        result.certificateTrust = untrusted.toTrustResult();
    }
    co_return result;
}
