/*
 * Sends requests to the practice system and returns the answer whatever its HTTP status, raising
 * only failures of the exchange itself. request() is the outer loop: it calls exchange() once per
 * hop, follows redirects, and after a 401 obtains a new token and calls itself a single time more.
 * exchange() does one round trip with its own network manager, watched by a FhirReplyMonitor.
 * requestJson() adds the decoding on top.
 */
#include "core/practice/fhir/fhir_transport.h"

#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_reply_monitor.h"
#include "core/practice/fhir/fhir_trust_store.h"
#include "foundation/control_characters.h"
#include "foundation/json_value_text.h"
#include "foundation/log_categories.h"
#include "foundation/one_shot_upload.h"
#include "foundation/server_url.h"

#include <QCoroNetworkReply>
#include <QDebug>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslError>
#include <QStringDecoder>
#include <QUrl>

#include <memory>

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;

namespace {

const QString authorizationHeader = u"Authorization"_s;

// The coroutine can resume from within the reply's finished() signal. Deleting the manager
// directly would destroy its child, the reply, while that signal is still being delivered.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Header names compare without regard to case, as HTTP requires. An empty value counts as absent,
// so an empty Authorization header does not force https.
bool hasHeader(const FhirHeaders &headers, const QString &name)
{
    return std::any_of(headers.cbegin(), headers.cend(), [&name](const auto &header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0 && !header.second.isEmpty();
    });
}

QString headerValue(const FhirHeaders &headers, const QString &name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Gives "abc" for "Bearer abc" and an empty string for Basic credentials or a missing header; the
// renewal callback then learns that no bearer token was refused.
QString bearerToken(const FhirHeaders &headers)
{
    const QString value = headerValue(headers, authorizationHeader);
    return value.startsWith(u"Bearer "_s) ? value.mid(7).trimmed() : QString();
}

// Replaces the first header of that name in place, so the repeated request does not carry the old
// token beside the new one.
FhirHeaders withHeader(FhirHeaders headers, const QString &name, const QString &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return headers;
        }
    }
    headers.append({name, value});
    return headers;
}

bool carriesCredentials(const FhirRequest &request)
{
    return request.bodyCarriesSecret || hasHeader(request.headers, authorizationHeader)
        || hasHeader(request.headers, u"X-API-Key"_s);
}

// Whatever a caller passes, no header may end early and start another header or request.
void requireSafeHeaders(const FhirHeaders &headers)
{
    for (const auto &[name, value] : headers) {
        if (containsControlCharacter(name) || containsControlCharacter(value)) {
            throw FhirError(Kind::format, u"Eine Kopfzeile der FHIR-Anfrage enthält unzulässige Steuerzeichen"_s);
        }
    }
}

// A 401 from an endpoint that issues tokens is not cured by renewing one, and a renewal started
// from there could call itself. Matching a part of the path covers each root, such as
// "/aps/rest/oauth2/token".
bool isOAuthEndpoint(const QUrl &url)
{
    const QString path = url.path();
    return path.contains(u"/oauth2/token"_s) || path.contains(u"device_authorization"_s);
}

// The next hop of a redirect that may be followed: to the same scheme, host and port only, so
// credentials and the request never reach another server.
std::optional<QUrl> sameOriginRedirect(const QUrl &from, const FhirHttpResponse &response)
{
    static const QList<int> redirectStatuses = {301, 302, 303, 307, 308};
    if (!redirectStatuses.contains(response.statusCode) || !response.location)
        return std::nullopt;
    const QUrl target = from.resolved(QUrl(*response.location));
    if (!target.isValid() || !ServerUrl::sameOrigin(from, target))
        return std::nullopt;
    return target;
}

// The network layer's text without the address, which may hold a patient search.
QString networkFailureText(QNetworkReply *reply, const QUrl &url)
{
    // A body sent only once cannot be sent again after the connection closed; Qt calls that an
    // unknown error.
    if (reply->error() == QNetworkReply::ContentReSendError)
        return u"Verbindung unterbrochen: Der FHIR-Server hat die Verbindung vor seiner Antwort geschlossen"_s;
    // No connection came about: the network layer's word for it names neither the address nor
    // what to check.
    if (reply->error() == QNetworkReply::ConnectionRefusedError) {
        return u"Unter "_s + ServerUrl::redacted(url)
            + u" antwortet kein Server (Verbindung verweigert). Prüfen Sie, ob der T2med-Server läuft und ob "
              u"IP-Adresse und Port stimmen."_s;
    }
    if (reply->error() == QNetworkReply::HostNotFoundError) {
        return u"Der Rechner „"_s + url.host()
            + u"“ wurde nicht gefunden. Prüfen Sie die eingetragene Adresse des T2med-Servers."_s;
    }
    QString text = reply->errorString();
    // The error string may spell the address in plain, encoded or display form, so each spelling
    // is replaced.
    for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        text.replace(form, ServerUrl::redacted(url));
    return text;
}

QNetworkReply *send(QNetworkAccessManager &manager, QNetworkRequest networkRequest, const FhirRequest &request)
{
    const QByteArray method = request.method.toUtf8();
    const QByteArray body = request.body.value_or(QString()).toUtf8();
    // A missing body and an empty one are sent alike, without upload data; sendOnce has no effect
    // on them.
    if (body.isEmpty())
        return manager.sendCustomRequest(networkRequest, method);
    if (!request.sendOnce)
        return manager.sendCustomRequest(networkRequest, method, body);
    // Unbuffered, Qt keeps no copy of the body that it could send again. Qt requires the length to
    // be set by hand for such a sequential upload.
    networkRequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto *upload = new OneShotUpload(body);
    QNetworkReply *reply = manager.sendCustomRequest(networkRequest, method, upload);
    // The device must stay alive while the reply reads from it, and the reply exists only now; as
    // its child it is destroyed together with it.
    upload->setParent(reply);
    return reply;
}

FhirError notUtf8Error()
{
    return FhirError(Kind::format, u"Die Antwort des FHIR-Servers ist kein gültiges UTF-8"_s);
}

bool isHttpAnswer(QNetworkReply::NetworkError error)
{
    // Qt reports HTTP error statuses with codes from 100 up; the lower codes are failures of the
    // connection itself, such as a connection closed in the middle of the body.
    return error == QNetworkReply::NoError || error > QNetworkReply::UnknownNetworkError;
}

} // namespace

FhirTransport::FhirTransport(
    const FhirTrustStore &trustStore, FhirConfig::Timeouts timeouts, FhirConfig::Limits limits, TokenRenewal renewToken)
    : m_trustStore(trustStore)
    , m_timeouts(timeouts)
    , m_limits(limits)
    , m_renewToken(std::move(renewToken))
{
}

QCoro::Task<FhirHttpResponse> FhirTransport::request(FhirRequest request)
{
    const std::optional<QUrl> parsed = ServerUrl::parse(request.url);
    if (!parsed)
        throw FhirError(Kind::general, u"Ungültige URL für FHIR-Anfrage"_s);
    QUrl url = *parsed;

    FhirHttpResponse response = co_await exchange(url, request);
    const bool mayFollow = request.followRedirects && request.method.compare(u"GET"_s, Qt::CaseInsensitive) == 0
        && request.body.value_or(QString()).isEmpty();
    // When the hops are used up or the target is refused, the redirect answer itself goes back to
    // the caller. A limit of n allows n + 1 exchanges, and each passes the https, header and
    // certificate checks again.
    for (int hop = 0; mayFollow && hop < FhirConfig::maxRedirects; ++hop) {
        const std::optional<QUrl> next = sameOriginRedirect(url, response);
        if (!next)
            break;
        url = *next;
        response = co_await exchange(url, request);
    }

    // The address tested is the one that gave the 401, after any redirects.
    if (response.statusCode != 401 || !request.retryOnAuthError || isOAuthEndpoint(url))
        co_return response;
    const std::optional<QString> token = co_await m_renewToken(bearerToken(request.headers));
    if (!token)
        co_return response;
    request.headers = withHeader(request.headers, authorizationHeader, u"Bearer "_s + *token);
    // This ends the recursion: a second 401 is returned as it is. The repetition starts again at
    // the original address and may follow the same redirects.
    request.retryOnAuthError = false;
    co_return co_await this->request(std::move(request));
}

QCoro::Task<FhirHttpResponse> FhirTransport::exchange(QUrl url, FhirRequest request)
{
    // Tested before a connection exists, so nothing has left the machine when it fails. A request
    // without credentials may still use http.
    if (!ServerUrl::isHttps(url) && carriesCredentials(request))
        throw httpsRequiredError();
    requireSafeHeaders(request.headers);

    const QString host = url.host();
    const int port = ServerUrl::port(url);
    const std::optional<QString> stored = m_trustStore.fingerprintFor(host, port);
    // Capturing by reference holds because these locals live in the coroutine frame and are
    // declared before the monitor, which is therefore destroyed first. The stored fingerprint is
    // read once, so a change to the trust store counts from the next exchange.
    const auto checkCertificate = [&](const QSslCertificate &certificate, const QList<QSslError> &errors) {
        return FhirTrustStore::judge(certificate, errors, host, port, stored, request.trustedFingerprints);
    };

    // A client of its own for every exchange: no connection, session or accepted certificate
    // outlives it.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager(&m_exchanges));
    QNetworkRequest networkRequest(url);
    // Qt must not follow redirects itself, or the request would reach the new address before
    // request() has compared the origins.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name.toUtf8(), value.toUtf8());
    QNetworkReply *reply = send(*manager, networkRequest, request);
    // The monitor is connected before the first suspension; no event loop runs between sending and
    // this line, so it misses no signal that the loop delivers.
    FhirReplyMonitor monitor(reply, m_timeouts, request.readTimeout.value_or(m_timeouts.body),
        request.maxResponseBytes.value_or(m_limits.response), checkCertificate);
    co_await qCoro(reply).waitForFinished();
    // Comes before the look at the reply's error: after an abort the reply reports only a
    // cancelled operation, while finish() knows the time-out, size limit or certificate behind it.
    QByteArray responseBytes = monitor.finish();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Both tests are needed. Without a status no head arrived; with one, the connection may still
    // have broken inside the body, as when a 200 ends in RemoteHostClosedError. A complete 404
    // passes and is returned.
    if (!status.isValid() || !isHttpAnswer(reply->error())) {
        qCDebug(lcPractice).noquote() << "FHIR request failed:" << request.method << ServerUrl::redacted(url) << reply->error();
        throw FhirError(Kind::network, networkFailureText(reply, url));
    }
    FhirHttpResponse response;
    response.bytes = std::move(responseBytes);
    response.statusCode = status.toInt();
    // Testing for the header first keeps a missing one apart from an empty one: the optional stays
    // without a value.
    if (reply->hasRawHeader("content-type"))
        response.contentType = QString::fromUtf8(reply->rawHeader("content-type"));
    if (reply->hasRawHeader("location"))
        response.location = QString::fromUtf8(reply->rawHeader("location"));
    co_return response;
}

QCoro::Task<FhirJsonResponse> FhirTransport::requestJson(FhirRequest request)
{
    const FhirHttpResponse response = co_await this->request(std::move(request));
    co_return jsonResponse(response);
}

void FhirTransport::requireUtf8(const QByteArray &bytes)
{
    if (!bytes.isValidUtf8())
        throw notUtf8Error();
}

FhirJsonResponse FhirTransport::jsonResponse(const FhirHttpResponse &response)
{
    // Stateless makes a character cut off at the end an error; a decoder with state would hold its
    // bytes back for a next piece that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(response.bytes);
    if (decoder.hasError())
        throw notUtf8Error();

    FhirJsonResponse result;
    result.location = response.location;
    result.raw = text;
    result.statusCode = response.statusCode;
    // A blank body, as in many 204 answers, is not an error. An array or a bare value also leaves
    // json without a value, and the text remains available in raw.
    if (!text.trimmed().isEmpty()) {
        const QJsonDocument document = JsonValueText::parseDocument(response.bytes);
        if (document.isObject())
            result.json = document.object();
    }
    return result;
}
