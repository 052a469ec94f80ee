#pragma once

#include "core/practice/context/fhir_resource_choices.h"
#include "core/practice/record/fhir_eakte_download.h"
#include "core/practice/record/fhir_eakte_loader.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// What the record tools read from the practice system: the patient's record entries, one
// document of the record and the practitioners' labels. An untrusted server certificate comes
// back as the certificate question; every other failure is raised.
class EAkteRecordSource {
public:
    EAkteRecordSource() = default;
    virtual ~EAkteRecordSource() = default;
    Q_DISABLE_COPY_MOVE(EAkteRecordSource)

    // start and end are "YYYY-MM-DD"; none leaves that side open.
    virtual QCoro::Task<FhirEAkteLoadResult> loadEAkte(
        QString patientId, std::optional<QString> start, std::optional<QString> end) = 0;
    virtual QCoro::Task<FhirEAkteDocumentResult> downloadEAkteDocument(QString key) = 0;
    virtual QCoro::Task<FhirResourceChoicesResult> searchPractitioners() = 0;
};
