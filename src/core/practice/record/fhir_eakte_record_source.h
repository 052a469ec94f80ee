#pragma once

#include "core/practice/record/eakte_record_source.h"

class FhirContextService;

// The record tools' view of the practice-system client.
class FhirEAkteRecordSource final : public EAkteRecordSource {
public:
    explicit FhirEAkteRecordSource(FhirContextService &fhir);

    QCoro::Task<FhirEAkteLoadResult> loadEAkte(
        QString patientId, std::optional<QString> start, std::optional<QString> end) override;
    QCoro::Task<FhirEAkteDocumentResult> downloadEAkteDocument(QString key) override;
    QCoro::Task<FhirResourceChoicesResult> searchPractitioners() override;

private:
    FhirContextService &m_fhir;
};
