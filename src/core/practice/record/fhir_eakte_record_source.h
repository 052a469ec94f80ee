#pragma once

#include "core/practice/record/eakte_record_source.h"

class FhirContextService;
class FhirEAkteService;

// The record tools' view of the practice system: the record from the record service, the
// practitioners from the practice-system client.
class FhirEAkteRecordSource final : public EAkteRecordSource {
public:
    FhirEAkteRecordSource(FhirEAkteService &records, FhirContextService &fhir);

    QCoro::Task<FhirEAkteLoadResult> loadEAkte(
        QString patientId, std::optional<QString> start, std::optional<QString> end) override;
    QCoro::Task<FhirEAkteDocumentResult> downloadEAkteDocument(QString key) override;
    QCoro::Task<FhirResourceChoicesResult> searchPractitioners() override;

private:
    FhirEAkteService &m_records;
    FhirContextService &m_fhir;
};
