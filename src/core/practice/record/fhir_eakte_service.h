#pragma once

#include "core/practice/record/fhir_attachment_fetch.h"
#include "core/practice/record/fhir_eakte_download.h"
#include "core/practice/record/fhir_eakte_loader.h"
#include "foundation/local_addresses.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class FhirConnection;
class FhirTransport;
class FhirTrustStore;

// The patient's record on the practice system: its entries and the download of its documents,
// through the transport and the connection of the practice-system client. An untrusted
// certificate of the FHIR server gives the certificate question; every other failure is raised.
class FhirEAkteService final {
public:
    FhirEAkteService(FhirTransport &transport, FhirConnection &connection, const FhirTrustStore &trustStore,
        LocalAddresses localAddresses = LocalAddresses::system());
    Q_DISABLE_COPY_MOVE(FhirEAkteService)

    QCoro::Task<FhirEAkteLoadResult> loadEAkte(
        QString patientId, std::optional<QString> start, std::optional<QString> end = std::nullopt);
    QCoro::Task<FhirEAkteDocumentResult> downloadEAkteDocument(QString key);

private:
    FhirEAkteLoader m_loader;
    FhirAttachmentFetch m_attachmentFetch;
    FhirEAkteDownload m_download;
};
