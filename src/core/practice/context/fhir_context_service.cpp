/*
 * Builds the parts that talk to the practice system and offers them behind one object. The parts
 * share one transport, one connection and one selection, so a change made through one method is
 * seen by the others. Nearly every method hands its arguments to a single part and returns that
 * part's task, while changes of the stored connection and of the selection come back to listeners
 * as one changed signal.
 */
#include "core/practice/context/fhir_context_service.h"

#include "core/platform/secret_storage_service.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace {

// Places a file in the context folder below the application data folder, where the trust store and
// the connection file lie side by side.
QString contextFile(const QString &appDataDir, const QString &name)
{
    return QDir(appDataDir).filePath(FhirConfig::contextFolderName() + u'/' + name);
}

} // namespace

// Transport and connection need each other: the connection works through m_oauth, which uses the
// transport, while the transport needs the connection to renew a refused token. The callback
// breaks this circle by looking up m_connection only when it is called, so it must not run during
// construction. Members are built in the order the class declares them, not in the order of this
// list.
FhirContextService::FhirContextService(QString appDataDir, SecretStorageService &secrets, BaseUrlPreference baseUrl,
    FhirConfig::Timeouts timeouts, const Clock &clock, FhirConfig::Limits limits)
    : m_trustStore(contextFile(appDataDir, FhirConfig::trustStoreFileName()))
    , m_transport(m_trustStore, timeouts, limits,
          [this](QString refused) { return m_connection.renewAccessToken(std::move(refused)); })
    , m_oauth(m_transport)
    , m_connectionStore(contextFile(appDataDir, FhirConfig::connectionFileName()), secrets)
    , m_connection(m_connectionStore, std::move(baseUrl), m_oauth, m_selection)
    , m_deviceFlow(m_oauth, m_connection, clock)
    , m_connectionCheck(m_transport, m_connection)
    , m_patientSearch(m_transport, m_connectionStore, m_connection)
    , m_resourceChoices(m_transport, m_connection)
    , m_contextCreation(m_transport, m_connection, m_selection)
    , m_writeBack(m_transport, m_connection, m_selection, m_contextCreation, clock)
{
    // Both sources feed the same signal, so a listener cannot tell from it whether the connection
    // or the selection changed and has to read both again.
    connect(&m_connectionStore, &FhirConnectionStore::changed, this, &FhirContextService::changed);
    connect(&m_selection, &FhirContextSelection::changed, this, &FhirContextService::changed);
}

FhirContextService::~FhirContextService() = default;

QCoro::Task<> FhirContextService::trustCertificate(QString fingerprint, QString host, int port)
{
    // Nothing is awaited here, so the trust store has been updated by the time the call returns.
    m_trustStore.trust(fingerprint, host, port);
    co_return;
}

QCoro::Task<FhirConnectionStatus> FhirContextService::getConnection()
{
    co_return m_connection.status();
}

QCoro::Task<FhirDeviceFlowStartResult> FhirContextService::startDeviceFlow(QString fhirBaseUrl)
{
    // Returns the inner task without awaiting it, as most methods here do; a failure inside it
    // shows when the caller awaits the result.
    return m_deviceFlow.start(std::move(fhirBaseUrl));
}

QCoro::Task<FhirDeviceFlowPollResult> FhirContextService::pollDeviceFlow(QString flowId)
{
    return m_deviceFlow.poll(std::move(flowId));
}

void FhirContextService::cancelDeviceFlow(const QString &flowId)
{
    m_deviceFlow.cancel(flowId);
}

QCoro::Task<FhirConnectionStatus> FhirContextService::setManualConnection(QString accessToken, QString fhirBaseUrl)
{
    return m_connection.setManualConnection(std::move(accessToken), std::move(fhirBaseUrl));
}

QCoro::Task<> FhirContextService::updateConfiguredBaseUrl(QString url)
{
    return m_connection.updateConfiguredBaseUrl(std::move(url));
}

// Not related to QObject::disconnect, which separates signals from slots; this acts on the
// connection to the practice system.
QCoro::Task<FhirConnectionStatus> FhirContextService::disconnect()
{
    return m_connection.disconnect();
}

QCoro::Task<FhirConnectionTestResult> FhirContextService::testConnection()
{
    return m_connectionCheck.run();
}

QCoro::Task<bool> FhirContextService::refreshAccessToken()
{
    return m_connection.refreshAccessToken();
}

QCoro::Task<> FhirContextService::migrateConfiguredBaseUrl()
{
    return m_connection.migrateConfiguredBaseUrl();
}

QString FhirContextService::configuredBaseUrl() const
{
    return m_connection.configuredBaseUrl();
}

QCoro::Task<FhirPatientSearchResult> FhirContextService::searchPatientByName(FhirPatientQuery query)
{
    return m_patientSearch.search(std::move(query));
}

QCoro::Task<FhirResourceChoicesResult> FhirContextService::searchPractitioners()
{
    return m_resourceChoices.practitioners();
}

QCoro::Task<FhirResourceChoicesResult> FhirContextService::searchOrganizations(QString practitionerId)
{
    return m_resourceChoices.organizations(std::move(practitionerId));
}

QCoro::Task<FhirPatientContextResult> FhirContextService::createPatientContext(
    QString organizationId, FhirContextEntry patient, QString practitionerId)
{
    // create takes its parameters by value, so its coroutine owns them after this function has
    // returned. Reference parameters there would dangle at the first suspension.
    return m_contextCreation.create(std::move(organizationId), std::move(patient), std::move(practitionerId));
}

// Expects the very pointer that the selection holds, not a context with equal fields.
QCoro::Task<> FhirContextService::verifySelectedContext(std::shared_ptr<const FhirPatientContext> context)
{
    return m_contextCreation.verifySelected(std::move(context));
}

// Reads and checks only; the returned context does not become the selected one.
QCoro::Task<std::shared_ptr<const FhirPatientContext>> FhirContextService::readVerifiedContext(
    QString kontextId, QString patientId, QString patientLabel, std::optional<QString> patientNumber)
{
    return m_contextCreation.readVerified(
        std::move(kontextId), std::move(patientId), std::move(patientLabel), std::move(patientNumber));
}

QCoro::Task<FhirWriteResult> FhirContextService::writeSelection(std::shared_ptr<const FhirPatientContext> context,
    QList<FhirPdfAttachment> pdfs, QString targetKey, QString text)
{
    // The write task goes through withCertificateTrust instead of being returned directly.
    // createPatientContext is passed on without it, as create already turns an untrusted
    // certificate into its result.
    return withCertificateTrust(
        m_writeBack.write(std::move(context), std::move(pdfs), std::move(targetKey), std::move(text)),
        &FhirWriteResult::success);
}

void FhirContextService::clearSelectedPatient()
{
    // Also makes a creation that is still running fail at its end, because the revision it noted
    // is then outdated.
    m_selection.clear();
}

QCoro::Task<FhirHttpResponse> FhirContextService::request(FhirRequest request)
{
    return m_transport.request(std::move(request));
}

QCoro::Task<FhirJsonResponse> FhirContextService::requestJson(FhirRequest request)
{
    return m_transport.requestJson(std::move(request));
}

QCoro::Task<FhirAuthenticatedBase> FhirContextService::authenticatedFhir()
{
    co_return m_connection.authenticatedFhir();
}

FhirHeaders FhirContextService::apiKeyHeader() const
{
    return m_connection.apiKeyHeader();
}
