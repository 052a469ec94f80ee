#pragma once

#include "core/settings/fhir_config.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class FhirTrustStore;
class QUrl;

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
    // No answer is read past this size, whatever its head announces; the transport's answer limit
    // when none is given.
    std::optional<qint64> maxResponseBytes;
    // A 401 answer renews the access token once and repeats the request with it.
    bool retryOnAuthError = true;
    // The transport's body time-out when none is given.
    std::optional<std::chrono::milliseconds> readTimeout;
    // Accepted for any host without being stored.
    QSet<QString> trustedFingerprints;
    // The body holds a token or device code: like credential headers, it never goes out over http.
    bool bodyCarriesSecret = false;
    // The body goes out at most once: when the connection closes before the answer, the request
    // fails instead of being sent again by the network layer.
    bool sendOnce = false;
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

// The one request routine beneath every exchange with the practice system: a client of its own
// per request, the certificate check against the trust store, time-outs per stage, the size
// limit, redirects within the origin, and one repetition with a renewed token after a 401.
class FhirTransport final {
public:
    // Asked after a request that carried the bearer token `refused` met a 401: the token to
    // repeat it with, or none when there is no better one.
    using TokenRenewal = std::function<QCoro::Task<std::optional<QString>>(QString refused)>;

    FhirTransport(const FhirTrustStore &trustStore, FhirConfig::Timeouts timeouts, FhirConfig::Limits limits,
        TokenRenewal renewToken);
    Q_DISABLE_COPY_MOVE(FhirTransport)

    // The size limits of every exchange, for the callers that bound what they take of an answer.
    const FhirConfig::Limits &limits() const { return m_limits; }

    QCoro::Task<FhirHttpResponse> request(FhirRequest request);
    // Never fails because of the status code.
    QCoro::Task<FhirJsonResponse> requestJson(FhirRequest request);
    // The answer read as JSON; a format failure when the body is not valid UTF-8.
    static FhirJsonResponse jsonResponse(const FhirHttpResponse &response);
    // Raises the format failure of an answer that is not UTF-8.
    static void requireUtf8(const QByteArray &bytes);

private:
    QCoro::Task<FhirHttpResponse> exchange(QUrl url, FhirRequest request);

    const FhirTrustStore &m_trustStore;
    FhirConfig::Timeouts m_timeouts;
    FhirConfig::Limits m_limits;
    TokenRenewal m_renewToken;
    // The parent of every exchange's client: the exchanges still running when the transport goes
    // end with it, so none resumes into it or into the services above it.
    QObject m_exchanges;
};
