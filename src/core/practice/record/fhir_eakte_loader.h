#pragma once

#include "core/practice/fhir/untrusted_certificate_exception.h"
#include "core/practice/record/eakte_models.h"
#include "core/settings/fhir_config.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class FhirConnection;
class FhirTransport;

// The result of reading a patient's record: the entries, or the certificate question when the
// server's certificate is not trusted yet (and no entries).
struct FhirEAkteLoadResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    QList<EAkteEntry> entries;
};

// Reads a patient's record through the practice system's operation "$eakte", page after page,
// and maps its Compositions and DocumentReferences to record entries. Nothing of a load stays:
// every call reads the record anew.
class FhirEAkteLoader final {
public:
    // Pages read at most, the size limit of each, and of all pages of one load together.
    static constexpr int maxPages = 50;
    static constexpr qint64 maxPageBytes = FhirConfig::maxResponseBytes;
    static constexpr qint64 maxRecordBytes = 100 * 1024 * 1024;

    FhirEAkteLoader(FhirTransport &transport, FhirConnection &connection);
    Q_DISABLE_COPY_MOVE(FhirEAkteLoader)

    // start and end bound the period ("YYYY", "YYYY-MM" or "YYYY-MM-DD"); none leaves a side
    // open. The entries come unsorted. Raises every failure, an untrusted certificate included.
    QCoro::Task<QList<EAkteEntry>> load(QString patientId, std::optional<QString> start, std::optional<QString> end);

private:
    FhirTransport &m_transport;
    FhirConnection &m_connection;
};
