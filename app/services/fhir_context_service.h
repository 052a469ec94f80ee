#pragma once

#include "config/fhir_config.h"
#include "services/fhir_checks.h"
#include "services/fhir_connection.h"
#include "services/fhir_connection_check.h"
#include "services/fhir_connection_store.h"
#include "services/fhir_context_selection.h"
#include "services/fhir_device_flow.h"
#include "services/fhir_eakte_download.h"
#include "services/fhir_eakte_loader.h"
#include "services/fhir_error.h"
#include "services/fhir_attachment_fetch.h"
#include "services/fhir_oauth_client.h"
#include "services/fhir_transport.h"
#include "services/fhir_trust_store.h"
#include "services/untrusted_certificate_exception.h"
#include "utils/clock.h"
#include "utils/local_addresses.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

class SecretStorageService;

// The client of the practice system's FHIR server, composed of its parts: the transport with
// the certificate trust store, the connection with its tokens, the pairing, the connection test
// and the selected transfer context. Emits changed() after the connection record is saved and
// when the selection changes.
class FhirContextService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FhirContextService)

public:
    using BaseUrlPreference = FhirBaseUrlPreference;

    FhirContextService(QString appDataDir, SecretStorageService &secrets, BaseUrlPreference baseUrl,
        FhirConfig::Timeouts timeouts = {}, const Clock &clock = Clock::system(),
        LocalAddresses localAddresses = LocalAddresses::system());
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

    // The selected transfer context.
    std::shared_ptr<const FhirPatientContext> selectedContext() const { return m_selection.selected(); }
    void clearSelectedPatient();

    // The patient's record and its documents. An untrusted certificate of the FHIR server
    // gives the certificate question; every other failure is raised.
    QCoro::Task<FhirEAkteLoadResult> loadEAkte(
        QString patientId, std::optional<QString> start, std::optional<QString> end = std::nullopt);
    QCoro::Task<FhirEAkteDocumentResult> downloadEAkteDocument(QString key);

    // The transport beneath every operation of the practice system.
    QCoro::Task<FhirHttpResponse> request(FhirRequest request);
    QCoro::Task<FhirJsonResponse> requestJson(FhirRequest request);
    QCoro::Task<FhirAuthenticatedBase> authenticatedFhir();
    FhirHeaders apiKeyHeader() const;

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
    FhirEAkteLoader m_eakteLoader;
    FhirAttachmentFetch m_attachmentFetch;
    FhirEAkteDownload m_eakteDownload;
};
