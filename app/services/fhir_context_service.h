#pragma once

#include "config/fhir_config.h"
#include "utils/user_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QUrl;
class SecretStorageService;
template <typename T>
class QPromise;

// A failure of the practice-system client. The message is German text for the user; the kind
// decides the text form that the connection screens show in front of it.
class FhirError final : public UserError {
public:
    enum class Kind {
        general, // "Exception: "
        state, // "Bad state: "
        format, // "FormatException: "
        network, // the network layer's own text, shown as it is
    };

    FhirError(Kind kind, const QString &message);

    Kind kind() const { return m_kind; }
    QString textForm() const;

private:
    Kind m_kind;
};

// The details of a server certificate that the user is asked to trust.
struct FhirCertificateInfo {
    QString fingerprint; // SHA-256 of the DER bytes, "AB:CD:…" (95 characters)
    QString subject;
    QString issuer;
    QString validFrom; // ISO-8601 UTC with milliseconds, e.g. 2025-01-31T12:00:00.000Z
    QString validTo;
    bool mismatch = false; // another fingerprint is already trusted for this host and port
};

struct FhirCertificateTrustResult {
    QString host;
    int port = 0;
    FhirCertificateInfo info;
};

// Raised by a request whose server presented a certificate that is neither accepted by the
// system nor trusted by the user; the public operations turn it into `certificateTrust`.
class UntrustedCertificateException final : public std::exception {
public:
    UntrustedCertificateException(QString host, int port, FhirCertificateInfo info);

    const char *what() const noexcept override { return m_what.c_str(); }
    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    const FhirCertificateInfo &info() const { return m_info; }
    FhirCertificateTrustResult toTrustResult() const;

private:
    QString m_host;
    int m_port = 0;
    FhirCertificateInfo m_info;
    std::string m_what;
};

// Request headers in the order they are sent.
using FhirHeaders = QList<std::pair<QString, QString>>;

// One exchange with the practice system.
struct FhirRequest {
    QString url;
    FhirHeaders headers;
    QString method = QStringLiteral("GET");
    std::optional<QString> body;
    // Only GET requests without a body follow redirects, and only within the same origin.
    bool followRedirects = true;
    std::optional<qint64> maxResponseBytes;
    // A 401 answer refreshes the access token once and repeats the request with it.
    bool retryOnAuthError = true;
    // The service's body time-out when none is given.
    std::optional<std::chrono::milliseconds> readTimeout;
    // Accepted for any host without being stored.
    QSet<QString> trustedFingerprints;
    // The body holds a token or device code: like credential headers, it never goes out over http.
    bool bodyCarriesSecret = false;
};

struct FhirHttpResponse {
    QByteArray bytes;
    std::optional<QString> contentType;
    std::optional<QString> location;
    int statusCode = 0;
};

struct FhirJsonResponse {
    std::optional<QJsonObject> json; // only when the body is a JSON object
    std::optional<QString> location;
    QString raw;
    int statusCode = 0;
};

struct FhirAuthenticatedBase {
    QString baseUrl;
    FhirHeaders headers;
};

struct FhirConnectionStatus {
    bool connected = false;
    QString fhirBaseUrl;
    QString kontextId;
    bool hasApiKey = false;
    QString clientId;
    bool hasClientSecret = false;
};

// A started pairing, or the certificate the user must trust first (then the rest is none).
struct FhirDeviceFlowStartResult {
    std::optional<QString> flowId;
    std::optional<QString> userCode;
    std::optional<QString> verificationUri; // empty unless an http or https address
    std::optional<FhirCertificateTrustResult> certificateTrust;
};

struct FhirDeviceFlowPollResult {
    QString state; // "success", "pending", "error", "certificate" or "cancelled"
    std::optional<QString> message;
    bool slowDown = false;
    std::optional<FhirCertificateTrustResult> certificateTrust;
};

struct FhirConnectionTestResult {
    std::optional<FhirCertificateTrustResult> certificateTrust;
    std::optional<QString> message;
    int organizationCount = 0;
    int practitionerCount = 0;
    bool success = false;
};

// The transfer target: a patient with the Encounter that ties them to a practitioner and a
// practice site. Immutable and compared by identity.
struct FhirPatientContext {
    QString patientId;
    std::optional<QString> patientNumber;
    QString patientLabel;
    QString kontextId;
    QString fhirBaseUrl;
    QString practitionerId;
    QString organizationId;
    std::optional<QString> episodeOfCareId;
};

// True when both are https addresses without user, query or fragment on the same host and port.
bool sameFhirOrigin(const QString &a, const QString &b);

// The client of the practice system's FHIR server: transport with certificate trust, the
// connection record and its tokens, pairing by OAuth device authorisation, and the selected
// transfer context. Emits changed() after the connection record is saved and when the
// selection is dropped.
class FhirContextService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FhirContextService)

public:
    // The preference holding the configured base URL, owned by the settings store.
    struct BaseUrlPreference {
        std::function<QString()> value;
        std::function<bool()> isStored;
        std::function<QCoro::Task<>(QString url)> store;
    };
    using Clock = std::function<std::chrono::milliseconds()>;

    FhirContextService(QString appDataDir, SecretStorageService &secrets, BaseUrlPreference baseUrl,
        FhirConfig::Timeouts timeouts = {}, Clock clock = steadyClock,
        std::chrono::milliseconds pollInterval = FhirConfig::deviceFlowPollInterval);
    ~FhirContextService() override;

    static std::chrono::milliseconds steadyClock();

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
    // Two callers that overlap share one refresh, so a refresh token is never spent twice.
    QCoro::Task<bool> refreshAccessToken();
    // Start-up: copies the connection's base URL into the preference when none was stored yet.
    QCoro::Task<> migrateConfiguredBaseUrl();
    QString configuredBaseUrl() const;

    // The selected transfer context.
    std::shared_ptr<const FhirPatientContext> selectedContext() const { return m_selectedContext; }
    void clearSelectedPatient();

    // The transport beneath every operation of the practice system.
    QCoro::Task<FhirHttpResponse> request(FhirRequest request);
    // Never fails because of the status code.
    QCoro::Task<FhirJsonResponse> requestJson(FhirRequest request);
    QCoro::Task<FhirAuthenticatedBase> authenticatedFhir();
    FhirHeaders apiKeyHeader() const;
    static void requireSuccess(const FhirJsonResponse &response);
    static QString describeErrorResponse(int statusCode, const std::optional<QJsonObject> &json);
    static QString requireFhirId(const QJsonValue &value, const QString &label);
    static QString trustKey(const QString &host, int port);
    static QString formatFingerprint(const QByteArray &der);

Q_SIGNALS:
    void changed();

private:
    struct PendingDeviceFlow;

    QCoro::Task<FhirHttpResponse> exchange(QUrl url, FhirRequest request);
    QCoro::Task<FhirJsonResponse> postForm(QString url, QList<std::pair<QString, QString>> fields,
        QString clientSecret, bool bodyCarriesSecret);
    QCoro::Task<> runRefresh(std::shared_ptr<QPromise<bool>> promise);
    QCoro::Task<bool> refreshOnce();

    QHash<QString, QString> loadTrustStore() const;
    void saveTrustStore(const QHash<QString, QString> &store) const;
    std::optional<QJsonObject> loadConnection();
    QCoro::Task<> saveConnection(std::optional<QJsonObject> record);
    QString connectionAccessToken(const std::optional<QJsonObject> &record) const;
    QString clientSecret(const std::optional<QJsonObject> &record) const;
    static QString deriveAuthBase(const QString &url);
    QString apiKey() const;
    QString contextFilePath(const QString &name) const;

    QString m_appDataDir;
    SecretStorageService &m_secrets;
    BaseUrlPreference m_baseUrl;
    FhirConfig::Timeouts m_timeouts;
    Clock m_clock;
    std::chrono::milliseconds m_pollInterval;
    std::optional<QJsonObject> m_connection;
    std::shared_ptr<PendingDeviceFlow> m_pendingFlow;
    std::optional<QFuture<bool>> m_refreshInFlight;
    std::shared_ptr<const FhirPatientContext> m_selectedContext;
    qint64 m_contextRevision = 0;
};
