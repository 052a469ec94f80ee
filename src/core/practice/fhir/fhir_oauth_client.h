#pragma once

#include "core/practice/fhir/fhir_transport.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class FhirTransport;

// Form fields in the order they are sent.
using FhirFormFields = QList<std::pair<QString, QString>>;

// The tokens of a successful answer of the token endpoint.
struct FhirTokenAnswer {
    QString accessToken;
    QString refreshToken; // empty when the answer has none
};

// The OAuth side of the practice system: form requests to its device-authorisation and token
// endpoints, which listen on a fixed port of the FHIR host under one of three paths.
class FhirOAuthClient final {
public:
    explicit FhirOAuthClient(FhirTransport &transport);
    Q_DISABLE_COPY_MOVE(FhirOAuthClient)

    // Scheme and host of the FHIR base URL with the fixed OAuth port; a format failure for a
    // URL that names no server.
    static QString authBase(const QString &fhirBaseUrl);
    // The roots under which the endpoints may be served, tried in this order.
    static const QStringList &roots();
    static QString deviceAuthorizationPath(const QString &root);
    static QString tokenPath(const QString &root);

    static FhirFormFields deviceAuthorizationForm();
    static FhirFormFields deviceTokenForm(const QString &deviceCode);
    static FhirFormFields refreshForm(const QString &refreshToken);

    // POSTs the form, with Basic client authentication when a client secret is given. A 401
    // answer is returned as it is: these requests never renew a token.
    QCoro::Task<FhirJsonResponse> post(
        QString url, FhirFormFields fields, QString clientSecret, bool bodyCarriesSecret = true);

    // The tokens of a status 200 answer with an access token; none for any other answer. A
    // token with a control character raises a format failure.
    static std::optional<FhirTokenAnswer> tokenAnswer(const FhirJsonResponse &answer);

    // The server's reason of an answer ("error_description"), when it gives one.
    static std::optional<QString> errorDescription(const FhirJsonResponse &answer);
    // Keeps, of the answers of the paths tried one after another, the one that best explains why
    // they all failed: a refusal (400 or 401) with the server's reason, then any refusal, then any
    // other answer but a 404 (a path the server does not serve); the later one of equal rank.
    static void keepMostTelling(std::optional<FhirJsonResponse> &kept, FhirJsonResponse answer);

private:
    FhirTransport &m_transport;
};
