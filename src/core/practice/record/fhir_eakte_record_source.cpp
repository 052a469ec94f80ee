/*
 * Adds no logic of its own to the three operations: each coroutine moves its arguments on, awaits
 * the service it holds by reference, and hands back the result or the exception unchanged. Both
 * services must outlive this object and its running tasks.
 */
#include "core/practice/record/fhir_eakte_record_source.h"

#include "core/practice/context/fhir_context_service.h"
#include "core/practice/record/fhir_eakte_service.h"

FhirEAkteRecordSource::FhirEAkteRecordSource(FhirEAkteService &records, FhirContextService &fhir)
    : m_records(records)
    , m_fhir(fhir)
{
}

QCoro::Task<FhirEAkteLoadResult> FhirEAkteRecordSource::loadEAkte(
    QString patientId, std::optional<QString> start, std::optional<QString> end)
{
    co_return co_await m_records.loadEAkte(std::move(patientId), std::move(start), std::move(end));
}

QCoro::Task<FhirEAkteDocumentResult> FhirEAkteRecordSource::downloadEAkteDocument(QString key)
{
    co_return co_await m_records.downloadEAkteDocument(std::move(key));
}

QCoro::Task<FhirResourceChoicesResult> FhirEAkteRecordSource::searchPractitioners()
{
    co_return co_await m_fhir.searchPractitioners();
}
