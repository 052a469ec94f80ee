/*
 * Wires the loader, the attachment fetch and the download to one shared transport, and wraps the
 * task of each operation in withCertificateTrust, naming the field of the result type that belongs
 * to it.
 */
#include "core/practice/record/fhir_eakte_service.h"

#include "core/practice/fhir/untrusted_certificate_exception.h"

// m_download is built from m_attachmentFetch, so the header must keep declaring the fetch first.
FhirEAkteService::FhirEAkteService(FhirTransport &transport, FhirConnection &connection,
    const FhirTrustStore &trustStore, LocalAddresses localAddresses)
    : m_loader(transport, connection)
    , m_attachmentFetch(transport, trustStore, std::move(localAddresses))
    , m_download(transport, connection, m_attachmentFetch)
{
}

QCoro::Task<FhirEAkteLoadResult> FhirEAkteService::loadEAkte(
    QString patientId, std::optional<QString> start, std::optional<QString> end)
{
    return withCertificateTrust(
        m_loader.load(std::move(patientId), std::move(start), std::move(end)), &FhirEAkteLoadResult::entries);
}

QCoro::Task<FhirEAkteDocumentResult> FhirEAkteService::downloadEAkteDocument(QString key)
{
    return withCertificateTrust(m_download.download(std::move(key)), &FhirEAkteDocumentResult::file);
}
