#pragma once

#include "core/practice/fhir/fhir_oauth_client.h"
#include "core/practice/fhir/fhir_transport.h"
#include "foundation/async_tasks.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

class FhirConnectionStore;
class FhirContextSelection;

// The preference holding the configured base URL, owned by the settings store.
struct FhirBaseUrlPreference {
    std::function<QString()> value;
    std::function<bool()> isStored;
    std::function<QCoro::Task<>(QString url)> store;
};

struct FhirConnectionStatus {
    bool connected = false;
    QString fhirBaseUrl;
    QString kontextId;
    bool hasApiKey = false;
    QString clientId;
    bool hasClientSecret = false;
};

// The base URL and headers of an authenticated FHIR request; callers add their own headers to
// a copy.
struct FhirAuthenticatedBase {
    QString baseUrl;
    FhirHeaders headers;
};

// True when both are https addresses without user, query or fragment on the same host and port.
bool sameFhirOrigin(const QString &a, const QString &b);

// The connection to the practice system: its base URL, its tokens and their refresh, the manual
// connection with a pasted token, the disconnection, and the headers of authenticated requests.
// Every change of the connection drops the selected transfer context.
class FhirConnection final {
public:
    FhirConnection(FhirConnectionStore &store, FhirBaseUrlPreference baseUrl, FhirOAuthClient &oauth,
        FhirContextSelection &selection);
    Q_DISABLE_COPY_MOVE(FhirConnection)

    FhirConnectionStatus status();
    QString configuredBaseUrl() const;
    // The record's base URL, else the configured one.
    QString baseUrl();
    // The record's access token when it holds one, else the stored one.
    QString accessToken();
    // The client secret in use.
    QString clientSecret();
    // "X-API-Key" with the API key, or nothing when none is configured.
    FhirHeaders apiKeyHeader() const;
    // "Authorization" with the bearer access token, or nothing when there is none.
    FhirHeaders authorizationHeader();
    // A state failure when not connected; a format failure for a record without a usable URL.
    FhirAuthenticatedBase authenticatedFhir();
    // The headers of an authenticated request to baseUrl as they are when it is sent, so that a
    // request after a token refresh goes out with the new token; a state failure when the
    // connection no longer leads to baseUrl.
    FhirHeaders authenticatedHeaders(const QString &baseUrl);

    QCoro::Task<FhirConnectionStatus> setManualConnection(QString accessToken, QString fhirBaseUrl);
    // Keeps the pairing for a change within the same server and ends it for another server.
    QCoro::Task<> updateConfiguredBaseUrl(QString url);
    // Keeps the client secret, the trust store, the preference and a pending pairing.
    QCoro::Task<FhirConnectionStatus> disconnect();
    // The end of a successful pairing: an empty refresh token keeps the stored one.
    QCoro::Task<> connectPaired(QString fhirBaseUrl, FhirTokenAnswer tokens);
    // Start-up: copies the connection's base URL into the preference when none was stored yet.
    QCoro::Task<> migrateConfiguredBaseUrl();

    // True when a new access token was obtained and stored; failures are not raised. Callers
    // that overlap share one refresh, so a refresh token is never spent twice.
    QCoro::Task<bool> refreshAccessToken();
    // For a request refused with the given token: the token to repeat it with, when another
    // request already replaced it or a refresh succeeds.
    QCoro::Task<std::optional<QString>> renewAccessToken(QString refused);

private:
    QCoro::Task<bool> refreshOnce();

    FhirConnectionStore &m_store;
    FhirBaseUrlPreference m_baseUrl;
    FhirOAuthClient &m_oauth;
    FhirContextSelection &m_selection;
    SharedTask<bool> m_refresh;
};
