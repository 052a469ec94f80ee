#pragma once

#include "core/practice/context/fhir_context_creation.h"
#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/context/fhir_patient_search.h"
#include "core/practice/context/fhir_resource_choices.h"
#include "core/practice/fhir/fhir_checks.h"
#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_connection_check.h"
#include "core/practice/fhir/fhir_connection_store.h"
#include "core/practice/fhir/fhir_device_flow.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_oauth_client.h"
#include "core/practice/fhir/fhir_transport.h"
#include "core/practice/fhir/fhir_trust_store.h"
#include "core/practice/fhir/fhir_write_back.h"
#include "core/practice/fhir/untrusted_certificate_exception.h"
#include "core/settings/fhir_config.h"
#include "foundation/clock.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class SecretStorageService;

// The client of the practice system's FHIR server, composed of its parts: the transport with
// the certificate trust store, the connection with its tokens, the pairing, the connection test
// the patient search with the practitioner and organisation lists, the creation of the transfer
// context and the selected context. Emits changed() after the connection record is saved and
// when the selection changes.
class FhirContextService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FhirContextService)

public:
    using BaseUrlPreference = FhirBaseUrlPreference;

    FhirContextService(QString appDataDir, SecretStorageService &secrets, BaseUrlPreference baseUrl,
        FhirConfig::Timeouts timeouts = {}, const Clock &clock = Clock::system(), FhirConfig::Limits limits = {});
    ~FhirContextService() override;

    // Certificate trust.
    QCoro::Task<> trustCertificate(QString fingerprint, QString host, int port);

    // Connection, pairing and tokens.
    QCoro::Task<FhirConnectionStatus> getConnection();
    QCoro::Task<FhirDeviceFlowStartResult> startDeviceFlow(QString fhirBaseUrl);
    QCoro::Task<FhirDeviceFlowPollResult> pollDeviceFlow(QString flowId);
    void cancelDeviceFlow(const QString &flowId);
    QCoro::Task<FhirConnectionStatus> setManualConnection(QString accessToken, QString fhirBaseUrl);
    QCoro::Task<> updateConfiguredBaseUrl(QString url);
    QCoro::Task<FhirConnectionStatus> disconnect();
    QCoro::Task<FhirConnectionTestResult> testConnection();
    QCoro::Task<bool> refreshAccessToken();
    QCoro::Task<> migrateConfiguredBaseUrl();
    QString configuredBaseUrl() const;

    // Patient search and the transfer context.
    QCoro::Task<FhirPatientSearchResult> searchPatientByName(FhirPatientQuery query);
    QCoro::Task<FhirResourceChoicesResult> searchPractitioners();
    QCoro::Task<FhirResourceChoicesResult> searchOrganizations(QString practitionerId);
    // On success the context has become the selected one.
    QCoro::Task<FhirPatientContextResult> createPatientContext(
        QString organizationId, FhirContextEntry patient, QString practitionerId);
    QCoro::Task<> verifySelectedContext(std::shared_ptr<const FhirPatientContext> context);
    QCoro::Task<std::shared_ptr<const FhirPatientContext>> readVerifiedContext(
        QString kontextId, QString patientId, QString patientLabel, std::optional<QString> patientNumber);
    // Stores the text (trimmed; as the target's resource) and the PDFs in the selected context,
    // verified against the server right before. An untrusted certificate gives the certificate
    // question; every other failure is raised.
    QCoro::Task<FhirWriteResult> writeSelection(std::shared_ptr<const FhirPatientContext> context,
        QList<FhirPdfAttachment> pdfs, QString targetKey, QString text);

    // The selected transfer context.
    std::shared_ptr<const FhirPatientContext> selectedContext() const { return m_selection.selected(); }
    void clearSelectedPatient();

    // The transport beneath every operation of the practice system.
    QCoro::Task<FhirHttpResponse> request(FhirRequest request);
    QCoro::Task<FhirJsonResponse> requestJson(FhirRequest request);
    QCoro::Task<FhirAuthenticatedBase> authenticatedFhir();
    FhirHeaders apiKeyHeader() const;

    // The parts the patient's record reads through, for the composition root to hand on.
    FhirTransport &transport() { return m_transport; }
    FhirConnection &connection() { return m_connection; }
    const FhirTrustStore &trustStore() const { return m_trustStore; }

Q_SIGNALS:
    void changed();

private:
    FhirContextSelection m_selection;
    FhirTrustStore m_trustStore;
    FhirTransport m_transport;
    FhirOAuthClient m_oauth;
    FhirConnectionStore m_connectionStore;
    FhirConnection m_connection;
    FhirDeviceFlow m_deviceFlow;
    FhirConnectionCheck m_connectionCheck;
    FhirPatientSearch m_patientSearch;
    FhirResourceChoices m_resourceChoices;
    FhirContextCreation m_contextCreation;
    FhirWriteBack m_writeBack;
};
