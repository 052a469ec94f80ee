/*
 * Builds the form requests of the OAuth device and refresh grants and reads their answers. The
 * static functions supply the address, the path and the fields, which the caller joins and hands
 * to post(); tokenAnswer() then takes the tokens out of the answer. As the endpoints may sit under
 * one of several roots, a caller trying them in turn can pass each failed answer to
 * keepMostTelling() and report the one that is left.
 */
#include "core/practice/fhir/fhir_oauth_client.h"

#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/t2med_credentials.h"
#include "core/settings/fhir_config.h"
#include "foundation/json_value_text.h"
#include "foundation/server_url.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// "application/x-www-form-urlencoded": only unreserved ASCII stays as it is, a blank becomes "+".
QByteArray formEncode(const FhirFormFields &fields)
{
    // The blank is exempt from percent-encoding so that it can become "+" afterwards. A plus in
    // the input is "%2B" by then and cannot be mistaken for a blank: "a b+c" becomes "a+b%2Bc".
    QByteArrayList pairs;
    for (const auto &[name, value] : fields) {
        pairs.append(QUrl::toPercentEncoding(name, " ").replace(' ', '+') + '='
            + QUrl::toPercentEncoding(value, " ").replace(' ', '+'));
    }
    return pairs.join('&');
}

QString basicCredentials(const QString &clientSecret)
{
    // Both halves are checked before they are encoded: Base64 would hide a line break from the
    // header check in the transport.
    const QString clientId = requireHeaderSafe(FhirCredential::clientId, T2medCredentials::clientId());
    requireHeaderSafe(FhirCredential::clientSecret, clientSecret);
    return u"Basic "_s + QString::fromLatin1(QString(clientId + u':' + clientSecret).toUtf8().toBase64());
}

// Ranks how well an answer explains a failure: a 400 with a description gives 3, a 401 without one
// 2, a 500 gives 1 and a 404 gives 0.
int explanationRank(const FhirJsonResponse &answer)
{
    if (answer.statusCode == 400 || answer.statusCode == 401)
        return FhirOAuthClient::errorDescription(answer) ? 3 : 2;
    return answer.statusCode == 404 ? 0 : 1;
}

} // namespace

FhirOAuthClient::FhirOAuthClient(FhirTransport &transport)
    : m_transport(transport)
{
}

QString FhirOAuthClient::authBase(const QString &fhirBaseUrl)
{
    const std::optional<QUrl> parsed = ServerUrl::parse(fhirBaseUrl);
    if (!parsed)
        throw FhirError(FhirError::Kind::format, u"Ungültige FHIR-Basis-URL"_s);
    // QUrl hands out an IPv6 host without its brackets, which are needed again before a port is
    // appended: "fe80::1" becomes "[fe80::1]". Path and port of the base URL are dropped.
    const QString host = parsed->host();
    const QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
    return parsed->scheme() + u"://"_s + hostPart + u':' + QString::number(FhirConfig::oauthPort);
}

const QStringList &FhirOAuthClient::roots()
{
    static const QStringList roots = {u"/oauth2"_s, u"/aps/oauth2"_s, u"/aps/rest/oauth2"_s};
    return roots;
}

QString FhirOAuthClient::deviceAuthorizationPath(const QString &root)
{
    return root + u"/device_authorization"_s;
}

QString FhirOAuthClient::tokenPath(const QString &root)
{
    return root + u"/token"_s;
}

FhirFormFields FhirOAuthClient::deviceAuthorizationForm()
{
    return {{u"client_id"_s, T2medCredentials::clientId()}, {u"scope"_s, T2medCredentials::scope()}};
}

FhirFormFields FhirOAuthClient::deviceTokenForm(const QString &deviceCode)
{
    return {{u"grant_type"_s, u"urn:ietf:params:oauth:grant-type:device_code"_s}, {u"device_code"_s, deviceCode},
        {u"client_id"_s, T2medCredentials::clientId()}};
}

FhirFormFields FhirOAuthClient::refreshForm(const QString &refreshToken)
{
    return {{u"grant_type"_s, u"refresh_token"_s}, {u"refresh_token"_s, refreshToken},
        {u"client_id"_s, T2medCredentials::clientId()}};
}

QCoro::Task<FhirJsonResponse> FhirOAuthClient::post(
    QString url, FhirFormFields fields, QString clientSecret, bool bodyCarriesSecret)
{
    FhirRequest form;
    form.url = url;
    form.method = u"POST"_s;
    form.headers.append({u"Content-Type"_s, u"application/x-www-form-urlencoded"_s});
    if (!clientSecret.isEmpty())
        form.headers.append({u"Authorization"_s, basicCredentials(clientSecret)});
    // The encoded form is pure ASCII, so the way through Latin-1 here and UTF-8 in the transport
    // leaves its bytes unchanged.
    form.body = QString::fromLatin1(formEncode(fields));
    // The Authorization header holds the client's Basic credentials here. A renewal after a 401
    // would replace them with a bearer token and repeat the form under the wrong authentication.
    form.retryOnAuthError = false;
    form.bodyCarriesSecret = bodyCarriesSecret;
    co_return co_await m_transport.requestJson(std::move(form));
}

std::optional<FhirTokenAnswer> FhirOAuthClient::tokenAnswer(const FhirJsonResponse &answer)
{
    if (answer.statusCode != 200 || !answer.json)
        return std::nullopt;
    const std::optional<QString> accessToken = JsonValueText::optionalText(answer.json->value(u"access_token"_s));
    if (!accessToken)
        return std::nullopt;
    const QString refreshToken = JsonValueText::text(answer.json->value(u"refresh_token"_s));
    return FhirTokenAnswer {requireHeaderSafe(FhirCredential::accessToken, *accessToken),
        requireHeaderSafe(FhirCredential::refreshToken, refreshToken)};
}

std::optional<QString> FhirOAuthClient::errorDescription(const FhirJsonResponse &answer)
{
    return answer.json ? JsonValueText::optionalText(answer.json->value(u"error_description"_s)) : std::nullopt;
}

void FhirOAuthClient::keepMostTelling(std::optional<FhirJsonResponse> &kept, FhirJsonResponse answer)
{
    // The comparison includes equality so that the later of two equal answers wins. For 404, then
    // 400 with a reason, then 500, the ranks are 0, 3 and 1, and the 400 stays.
    if (!kept || explanationRank(answer) >= explanationRank(*kept))
        kept = std::move(answer);
}
