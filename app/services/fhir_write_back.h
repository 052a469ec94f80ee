#pragma once

#include "services/untrusted_certificate_exception.h"

#include <QByteArray>
#include <QString>

#include <optional>

// One PDF to store in the practice system: a bare file name ending in ".pdf" and the whole file.
struct FhirPdfAttachment {
    QString fileName;
    QByteArray bytes;
};

// The outcome of a write: success, or the certificate question when the server's certificate
// is not trusted. Every other failure is raised.
struct FhirWriteResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    bool success = false;
};
