/*
 * Carries a server's host, port and certificate details as an exception and hands them back as a
 * trust result.
 */
#include "core/practice/fhir/untrusted_certificate_exception.h"

using namespace Qt::StringLiterals;

// m_what reads the members because the parameters were moved from; m_host and m_port must
// therefore be declared before it.
UntrustedCertificateException::UntrustedCertificateException(QString host, int port, FhirCertificateInfo info)
    : m_host(std::move(host))
    , m_port(port)
    , m_info(std::move(info))
    , m_what(QString(u"Untrusted server certificate for "_s + m_host + u':' + QString::number(m_port)).toStdString())
{
}

FhirCertificateTrustResult UntrustedCertificateException::toTrustResult() const
{
    return {m_host, m_port, m_info};
}
