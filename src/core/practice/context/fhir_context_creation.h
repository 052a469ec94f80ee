#pragma once

#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/context/fhir_patient_fields.h"
#include "core/practice/fhir/untrusted_certificate_exception.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class FhirConnection;
class FhirTransport;

struct FhirPatientContextResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    std::shared_ptr<const FhirPatientContext> context;
};

// The transfer context: an Encounter created in the practice system for the chosen patient,
// practitioner and practice site, read back and verified before it becomes the selected context.
// A creation selects only when no clearing or other selection came in between; an Encounter
// created before a failure stays in the practice system.
class FhirContextCreation final {
public:
    FhirContextCreation(FhirTransport &transport, FhirConnection &connection, FhirContextSelection &selection);
    Q_DISABLE_COPY_MOVE(FhirContextCreation)

    QCoro::Task<FhirPatientContextResult> create(QString organizationId, FhirContextEntry patient, QString practitionerId);
    // The Encounter as the server returns it now, verified to belong to the patient and to name
    // exactly one practitioner, a practice site and at most one episode of care.
    QCoro::Task<std::shared_ptr<const FhirPatientContext>> readVerified(
        QString kontextId, QString patientId, QString patientLabel, std::optional<QString> patientNumber);
    // A state failure unless the context is still the selected one and the server still holds it
    // unchanged.
    QCoro::Task<> verifySelected(std::shared_ptr<const FhirPatientContext> context);

private:
    QCoro::Task<std::shared_ptr<const FhirPatientContext>> createVerified(
        QString organizationId, FhirContextEntry patient, QString practitionerId);

    FhirTransport &m_transport;
    FhirConnection &m_connection;
    FhirContextSelection &m_selection;
};
