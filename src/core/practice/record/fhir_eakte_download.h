#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"
#include "core/practice/record/eakte_models.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class FhirAttachmentFetch;
class FhirConnection;
class FhirTransport;

// The result of downloading one record document: the file, or the certificate question when the
// FHIR server's certificate is not trusted yet (and no file).
struct FhirEAkteDocumentResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    std::optional<EAkteDocumentFile> file;
};

// Downloads one document of the patient record: reads its DocumentReference, chooses an
// attachment, takes the content inline or fetches it, and accepts only PDF, PNG, JPEG and plain
// text (re-encoded as UTF-8) within the transport's document limit, named after the reference's
// label.
class FhirEAkteDownload final {
public:
    FhirEAkteDownload(FhirTransport &transport, FhirConnection &connection, FhirAttachmentFetch &fetch);
    Q_DISABLE_COPY_MOVE(FhirEAkteDownload)

    // Raises every failure, an untrusted certificate of the FHIR server included.
    QCoro::Task<EAkteDocumentFile> download(QString key);

private:
    FhirTransport &m_transport;
    FhirConnection &m_connection;
    FhirAttachmentFetch &m_fetch;
};
