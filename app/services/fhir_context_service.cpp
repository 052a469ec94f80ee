/*
 * Talks to the practice system's FHIR server and keeps the tokens this needs. Calls pass from
 * requestJson through request, which follows redirects and renews a refused token, to exchange,
 * which makes one network round trip under a ReplyMonitor. Device pairing and token refresh send
 * their forms along the same path with renewal switched off. Both end, on success, in
 * saveConnection, which updates the record in memory, stores the tokens as secrets, writes the
 * other keys to disk and emits changed(). Coroutines can interleave at each suspension, so the
 * pending pairing and the running refresh are held through shared handles.
 */
#include "services/fhir_context_service.h"

#include "config/t2med_credentials.h"
#include "services/secret_storage_service.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;

namespace {

const QString authorizationHeader = u"Authorization"_s;
const QString apiKeyHeaderName = u"X-API-Key"_s;
const QString fhirJson = u"application/fhir+json"_s;

const QStringList deviceAuthorizationPaths = {
    u"/oauth2/device_authorization"_s,
    u"/aps/oauth2/device_authorization"_s,
    u"/aps/rest/oauth2/device_authorization"_s,
};
const QStringList tokenPaths = {
    u"/oauth2/token"_s,
    u"/aps/oauth2/token"_s,
    u"/aps/rest/oauth2/token"_s,
};

// Defers the deletion to the event loop: a coroutine may resume from inside a signal of the
// network reply, and deleting the manager there would destroy the reply while it is still
// emitting.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

QString httpsRequiredMessage()
{
    return u"Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. "_s + FhirConfig::defaultBaseUrl();
}

FhirError responseTooLarge()
{
    return FhirError(Kind::format, u"Die Antwort des FHIR-Servers ist zu groß"_s);
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(u'/'))
        text.chop(1);
    return text;
}

// Fills in the default port so that an address naming the standard port equals one without it; a
// scheme other than http counts as 443.
int portOf(const QUrl &url)
{
    return url.port(url.scheme().compare(u"http"_s, Qt::CaseInsensitive) == 0 ? 80 : 443);
}

bool isHttps(const QUrl &url)
{
    return url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0;
}

// A URL that names a server at all: it parses, has a scheme and a host.
std::optional<QUrl> parseServerUrl(const QString &text)
{
    // "localhost:8080/x" is turned away here, because QUrl reads "localhost" as the scheme and
    // finds no host.
    const QUrl url(text);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// An https address that carries nothing but scheme, host, port and path.
std::optional<QUrl> parsePlainHttpsUrl(const QString &text)
{
    const std::optional<QUrl> url = parseServerUrl(text);
    if (!url || !isHttps(*url) || !url->userInfo().isEmpty() || url->hasQuery() || url->hasFragment())
        return std::nullopt;
    return url;
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

// Scheme, host, port and path: what a diagnostic may say of an address (never its query, which
// can hold a patient's name).
QString redactedUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

// A JSON value as text; absent and null give an empty text.
QString textOf(const QJsonValue &value)
{
    return value.toVariant().toString();
}

// Keeps a missing or null value apart from an empty text, which textOf alone cannot do; callers
// use this to test that a key was sent.
std::optional<QString> optionalTextOf(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return textOf(value);
}

QString textOf(const std::optional<QJsonObject> &record, const QString &key)
{
    return record ? textOf(record->value(key)) : QString();
}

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

// The prefix "Bearer " is seven characters long, so "Bearer abc" gives "abc"; another scheme such
// as Basic gives an empty text.
QString bearerToken(const FhirHeaders &headers)
{
    const QString value = headerValue(headers, authorizationHeader);
    return value.startsWith(u"Bearer "_s) ? value.mid(7).trimmed() : QString();
}

// Works on its own copy of the list and replaces the first entry of that name, whatever its case,
// so a renewed token takes the place of the refused one.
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

// A form can carry a secret in its body, where no header shows it; bodyCarriesSecret is how the
// caller declares that. exchange refuses plain http for such requests.
bool carriesCredentials(const FhirRequest &request)
{
    return request.bodyCarriesSecret || hasHeader(request.headers, authorizationHeader)
        || hasHeader(request.headers, apiKeyHeaderName);
}

// A 401 from these paths concerns the client or the grant, not the access token, so request does
// not answer it with a refresh.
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
    if (!target.isValid() || !sameOrigin(from, target))
        return std::nullopt;
    return target;
}

using FormFields = QList<std::pair<QString, QString>>;

// "application/x-www-form-urlencoded": only unreserved ASCII stays as it is, a blank becomes "+".
QByteArray formEncode(const FormFields &fields)
{
    // The blank is exempted from percent-encoding and replaced afterwards, while a real plus is
    // already "%2B" by then: "a b+c" becomes "a+b%2Bc".
    QByteArrayList pairs;
    for (const auto &[name, value] : fields) {
        pairs.append(QUrl::toPercentEncoding(name, " ").replace(' ', '+') + '='
            + QUrl::toPercentEncoding(value, " ").replace(' ', '+'));
    }
    return pairs.join('&');
}

FormFields deviceAuthorizationForm()
{
    return {{u"client_id"_s, T2medCredentials::clientId()}, {u"scope"_s, T2medCredentials::scope()}};
}

FormFields deviceTokenForm(const QString &deviceCode)
{
    return {{u"grant_type"_s, u"urn:ietf:params:oauth:grant-type:device_code"_s}, {u"device_code"_s, deviceCode},
        {u"client_id"_s, T2medCredentials::clientId()}};
}

FormFields refreshForm(const QString &refreshToken)
{
    return {{u"grant_type"_s, u"refresh_token"_s}, {u"refresh_token"_s, refreshToken},
        {u"client_id"_s, T2medCredentials::clientId()}};
}

// A connection record as held in memory: the file's keys plus the tokens of this session.
QJsonObject connectionRecord(
    const QString &baseUrl, const QString &kontextId, const QString &accessToken, const QString &refreshToken)
{
    QJsonObject record {{u"fhirBaseUrl"_s, baseUrl}, {u"kontextId"_s, kontextId}, {u"accessToken"_s, accessToken}};
    if (!refreshToken.isEmpty())
        record.insert(u"refreshToken"_s, refreshToken);
    return record;
}

// Yields one "/key=value" part per value, so a name with two OU entries contains "/OU=A/OU=B".
QString distinguishedName(const QSslCertificate &certificate, bool issuer)
{
    QString text;
    const QList<QByteArray> attributes
        = issuer ? certificate.issuerInfoAttributes() : certificate.subjectInfoAttributes();
    for (const QByteArray &attribute : attributes) {
        const QStringList values = issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
        for (const QString &value : values)
            text += u'/' + QString::fromLatin1(attribute) + u'=' + value;
    }
    return text;
}

QString isoUtc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QSslCertificate presentedCertificate(QNetworkReply *reply, const QList<QSslError> &errors)
{
    const QSslCertificate peer = reply->sslConfiguration().peerCertificate();
    if (!peer.isNull())
        return peer;
    for (const QSslError &error : errors) {
        if (!error.certificate().isNull())
            return error.certificate();
    }
    return QSslCertificate();
}

// The network layer's text without the address, which may hold a patient search.
QString networkFailureText(QNetworkReply *reply, const QUrl &url)
{
    QString text = reply->errorString();
    // The address may appear in the error text decoded, percent-encoded or in display form, so all
    // three are replaced.
    for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        text.replace(form, redactedUrl(url));
    return text;
}

bool isHttpAnswer(QNetworkReply::NetworkError error)
{
    // Qt reports HTTP error statuses with codes from 100 up; the lower codes are failures of the
    // connection itself, such as a connection closed in the middle of the body.
    return error == QNetworkReply::NoError || error > QNetworkReply::UnknownNetworkError;
}

QByteArray indentedJson(const QJsonObject &object)
{
    const auto json = nlohmann::ordered_json::parse(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
    return QByteArray::fromStdString(json.dump(2));
}

QJsonObject withoutSecrets(QJsonObject record)
{
    // Keep this list in step with the secrets that saveConnection moves to secret storage; a key
    // left out here would end up in the file as plain text.
    for (const QString &key : {u"accessToken"_s, u"refreshToken"_s, u"clientSecret"_s})
        record.remove(key);
    return record;
}

// QSaveFile writes to a temporary file that commit() puts in place of the target, so a failed
// write keeps the previous content. The folder is created first because open would fail without
// it. False covers a failed open and a failed commit, which also reports an earlier write error.
bool writeJsonFile(const QString &path, const QJsonObject &object)
{
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(indentedJson(object));
    return file.commit();
}

// An absent file, an unreadable one, broken JSON and JSON that is not an object all give nullopt,
// so callers treat a damaged file like none.
std::optional<QJsonObject> readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

int entryCount(const FhirJsonResponse &response)
{
    return response.json ? int(response.json->value(u"entry"_s).toArray().size()) : 0;
}

FhirDeviceFlowPollResult pollState(const QString &state)
{
    FhirDeviceFlowPollResult result;
    result.state = state;
    return result;
}

// Watches one exchange while it runs: a time-out for each stage (connection, response head,
// body), the size limit, and the check of a certificate that the system rejected. Whatever it
// finds wrong aborts the exchange and is raised by finish().
class ReplyMonitor final {
public:
    using CertificateCheck = std::function<std::optional<UntrustedCertificateException>(const QSslCertificate &)>;

    ReplyMonitor(QNetworkReply *reply, const FhirConfig::Timeouts &timeouts, std::chrono::milliseconds readTimeout,
        std::optional<qint64> maxBytes, CertificateCheck checkCertificate)
        : m_reply(reply)
        , m_timeouts(timeouts)
        , m_readTimeout(readTimeout)
        , m_maxBytes(maxBytes)
        , m_checkCertificate(std::move(checkCertificate))
    {
        // One timer serves the stages in turn, as each start() ends the stage before it. It is a
        // member, so it stops with the monitor and needs no entry in m_connections.
        m_stage.setSingleShot(true);
        m_stage.callOnTimeout(reply, [this] {
            fail(FhirError(Kind::network, u"Zeitüberschreitung: Der FHIR-Server antwortet nicht"_s));
        });
        m_stage.start(m_timeouts.connect);
        // Once connected, a long upload may take its time as long as it keeps moving.
        m_connections = {
            QObject::connect(reply, &QNetworkReply::encrypted, reply, [this] { awaitHead(); }),
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [this] { awaitHead(); }),
            QObject::connect(reply, &QNetworkReply::requestSent, reply, [this] { awaitHead(); }),
            QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [this] { onHead(); }),
            QObject::connect(reply, &QNetworkReply::readyRead, reply, [this] { collect(); }),
            QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                [this](const QList<QSslError> &errors) { onSslErrors(errors); }),
        };
    }
    // The reply outlives the monitor until its deferred deletion.
    ~ReplyMonitor()
    {
        for (const QMetaObject::Connection &connection : std::as_const(m_connections))
            QObject::disconnect(connection);
    }
    Q_DISABLE_COPY_MOVE(ReplyMonitor)

    // After the reply finished: raises an untrusted certificate in place of the TLS failure it
    // caused, or the failure recorded while the exchange ran.
    void finish()
    {
        m_stage.stop();
        if (m_untrusted)
            throw *m_untrusted;
        // Picks up bytes not yet collected; an aborted reply is closed and has nothing to read.
        // collect can record a size failure itself, so m_failure is tested after it.
        if (!m_failure && m_reply->isOpen())
            collect();
        if (m_failure)
            throw *m_failure;
    }

    const QByteArray &body() const { return m_body; }

private:
    // The first cause wins, and it is recorded before abort(): aborting finishes the reply with a
    // mere cancellation error, and finish() then raises the recorded cause in its place.
    void fail(const FhirError &error)
    {
        if (!m_failure)
            m_failure.emplace(error);
        m_reply->abort();
    }

    // Restarts the wait for the head on each sign of progress. Once the head is in, a late upload
    // signal must not replace the body's time with the head's.
    void awaitHead()
    {
        if (!m_headReceived)
            m_stage.start(m_timeouts.responseHead);
    }

    void onHead()
    {
        m_headReceived = true;
        // This period covers the whole body, since collect does not restart the timer: with 30
        // seconds, a download still running after 31 is cut off. Longer ones need a readTimeout in
        // the request.
        m_stage.start(m_readTimeout);
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        // An announced length over the limit ends the exchange before the body is collected: with
        // a limit of 1000, 1001 fails and 1000 passes. Without the header, collect applies the
        // same limit to the bytes received.
        if (m_maxBytes && length.isValid() && length.toLongLong() > *m_maxBytes)
            fail(responseTooLarge());
    }

    void collect()
    {
        m_body += m_reply->readAll();
        if (m_maxBytes && m_body.size() > *m_maxBytes)
            fail(responseTooLarge());
    }

    // Leaving the errors unignored makes Qt fail the handshake, so the request is not sent, and
    // finish() raises m_untrusted. When the check accepts the certificate, just the reported
    // errors are ignored.
    void onSslErrors(const QList<QSslError> &errors)
    {
        m_untrusted = m_checkCertificate(presentedCertificate(m_reply, errors));
        if (!m_untrusted)
            m_reply->ignoreSslErrors(errors);
    }

    QNetworkReply *m_reply;
    FhirConfig::Timeouts m_timeouts;
    std::chrono::milliseconds m_readTimeout;
    std::optional<qint64> m_maxBytes;
    CertificateCheck m_checkCertificate;
    QList<QMetaObject::Connection> m_connections;
    QTimer m_stage;
    bool m_headReceived = false;
    QByteArray m_body;
    std::optional<UntrustedCertificateException> m_untrusted;
    std::optional<FhirError> m_failure;
};

} // namespace

FhirError::FhirError(Kind kind, const QString &message)
    : UserError(message)
    , m_kind(kind)
{
}

// Puts the kind in front of the message, as testConnection shows it: a state error "x" reads "Bad
// state: x", while a network error stays "x".
QString FhirError::textForm() const
{
    switch (m_kind) {
    case Kind::general:
        return u"Exception: "_s + message();
    case Kind::state:
        return u"Bad state: "_s + message();
    case Kind::format:
        return u"FormatException: "_s + message();
    case Kind::network:
        break;
    }
    return message();
}

// m_what is built from m_host and not from host, which has already been moved from by then.
UntrustedCertificateException::UntrustedCertificateException(QString host, int port, FhirCertificateInfo info)
    : m_host(std::move(host))
    , m_port(port)
    , m_info(std::move(info))
    , m_what(QString(u"Untrusted server certificate for "_s + m_host + u':' + QString::number(m_port)).toStdString())
{
}

FhirCertificateTrustResult UntrustedCertificateException::toTrustResult() const
{
    return {m_host, m_port, m_info};
}

// An address that is not https, or carries user info, a query or a fragment, matches nothing, not
// even itself; updateConfiguredBaseUrl then disconnects.
bool sameFhirOrigin(const QString &a, const QString &b)
{
    const std::optional<QUrl> first = parsePlainHttpsUrl(a.trimmed());
    const std::optional<QUrl> second = parsePlainHttpsUrl(b.trimmed());
    return first && second && sameOrigin(*first, *second);
}

// The one device authorisation the service waits for.
struct FhirContextService::PendingDeviceFlow {
    QString id;
    QString deviceCode;
    QString fhirBaseUrl;
    QString authBase;
    // Matches the device authorisation path that answered, so the polls need no search through
    // tokenPaths.
    QString tokenPath;
    // Read once at the start, so the polls of one flow present the same secret even if the stored
    // one changes.
    QString clientSecret;
    bool cancelled = false;
    // Grows with every "slow_down"; polls that come sooner are answered without asking the server.
    std::chrono::milliseconds minimumGap {0};
    // Time of the last poll that went to the server; unset before the first, which therefore goes
    // out at once.
    std::optional<std::chrono::milliseconds> lastPollAt;
};

FhirContextService::FhirContextService(QString appDataDir, SecretStorageService &secrets,
    BaseUrlPreference baseUrl, FhirConfig::Timeouts timeouts, Clock clock, std::chrono::milliseconds pollInterval)
    : m_appDataDir(std::move(appDataDir))
    , m_secrets(secrets)
    , m_baseUrl(std::move(baseUrl))
    , m_timeouts(timeouts)
    , m_clock(std::move(clock))
    , m_pollInterval(pollInterval)
{
}

FhirContextService::~FhirContextService() = default;

// A monotonic clock, so that setting the system time cannot stretch or shorten the gap between
// polls; the values mean something only as differences.
std::chrono::milliseconds FhirContextService::steadyClock()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

// ---- Transport ------------------------------------------------------------------------------

QCoro::Task<FhirHttpResponse> FhirContextService::request(FhirRequest request)
{
    const std::optional<QUrl> parsed = parseServerUrl(request.url);
    if (!parsed)
        throw FhirError(Kind::general, u"Ungültige URL für FHIR-Anfrage"_s);
    QUrl url = *parsed;

    FhirHttpResponse response = co_await exchange(url, request);
    // Redirects are followed for a GET without a body, so no form or payload is sent to a second
    // address.
    const bool mayFollow = request.followRedirects && request.method.compare(u"GET"_s, Qt::CaseInsensitive) == 0
        && request.body.value_or(QString()).isEmpty();
    // With maxRedirects at 5, one call makes at most six exchanges up to the end of this loop. A
    // target on another origin ends it, and the caller receives the redirect answer itself.
    for (int hop = 0; mayFollow && hop < FhirConfig::maxRedirects; ++hop) {
        const std::optional<QUrl> next = sameOriginRedirect(url, response);
        if (!next)
            break;
        url = *next;
        response = co_await exchange(url, request);
    }

    // Renewal is tried once per request: the repeat below has retryOnAuthError off, so a second
    // 401 reaches the caller as it is.
    if (response.statusCode != 401 || !request.retryOnAuthError || isOAuthEndpoint(url))
        co_return response;
    // Another request may already have replaced the token this one was refused with; then the
    // new token is used as it is and the refresh token is not spent again.
    const QString sentToken = bearerToken(request.headers);
    QString token = connectionAccessToken(loadConnection()).trimmed();
    if (token.isEmpty() || token == sentToken) {
        if (!co_await refreshAccessToken())
            co_return response;
        token = connectionAccessToken(loadConnection()).trimmed();
        if (token.isEmpty())
            co_return response;
    }
    // The repeat starts again from request.url, since url may already be the target of a redirect,
    // and goes through the redirect handling anew.
    request.headers = withHeader(request.headers, authorizationHeader, u"Bearer "_s + token);
    request.retryOnAuthError = false;
    co_return co_await this->request(std::move(request));
}

QCoro::Task<FhirHttpResponse> FhirContextService::exchange(QUrl url, FhirRequest request)
{
    // Checked per exchange, so it holds for each redirect hop too; a request without credentials
    // may still use plain http.
    if (!isHttps(url) && carriesCredentials(request))
        throw FhirError(Kind::format, httpsRequiredMessage());

    const QString host = url.host();
    const int port = portOf(url);
    // Read from disk for each exchange, so a certificate accepted through trustCertificate counts
    // for the next request.
    const QHash<QString, QString> trustStore = loadTrustStore();
    const auto storedIt = trustStore.constFind(trustKey(host, port));
    const std::optional<QString> stored
        = storedIt == trustStore.cend() ? std::nullopt : std::optional<QString>(*storedIt);
    // Called by the monitor when TLS errors arrive. A certificate passes if its fingerprint is the
    // one stored for this host and port or is listed in the request. The lambda refers to locals
    // of this coroutine, which stay alive until the monitor is gone.
    const auto checkCertificate
        = [&](const QSslCertificate &certificate) -> std::optional<UntrustedCertificateException> {
        const QString fingerprint = formatFingerprint(certificate.toDer());
        if (stored == fingerprint || request.trustedFingerprints.contains(fingerprint))
            return std::nullopt;
        return UntrustedCertificateException(host, port,
            FhirCertificateInfo {fingerprint, distinguishedName(certificate, false), distinguishedName(certificate, true),
                isoUtc(certificate.effectiveDate()), isoUtc(certificate.expiryDate()), stored.has_value()});
    };

    // A client of its own for every exchange: no connection, session or accepted certificate
    // outlives it.
    const std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    QNetworkRequest networkRequest(url);
    // Qt would follow redirects by itself; done by hand, each hop has to pass sameOriginRedirect.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name.toUtf8(), value.toUtf8());
    const QByteArray body = request.body.value_or(QString()).toUtf8();
    QNetworkReply *reply = body.isEmpty() ? manager->sendCustomRequest(networkRequest, request.method.toUtf8())
                                          : manager->sendCustomRequest(networkRequest, request.method.toUtf8(), body);
    // Declared after the manager and thus destroyed before it, so its connections are cut while
    // the reply still exists.
    ReplyMonitor monitor(reply, m_timeouts, request.readTimeout.value_or(m_timeouts.body), request.maxResponseBytes,
        checkCertificate);
    co_await qCoro(reply).waitForFinished();
    // Runs before the reply's own error is read: a time-out, an exceeded size limit or an
    // untrusted certificate would otherwise appear as a plain network failure.
    monitor.finish();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP error such as 404 is a normal answer for the caller to judge. A valid status is not
    // enough by itself, as the connection can break after the head has arrived.
    if (!status.isValid() || !isHttpAnswer(reply->error())) {
        qDebug().noquote() << "FHIR request failed:" << request.method << redactedUrl(url) << reply->error();
        throw FhirError(Kind::network, networkFailureText(reply, url));
    }
    FhirHttpResponse response;
    response.bytes = monitor.body();
    response.statusCode = status.toInt();
    if (reply->hasRawHeader("content-type"))
        response.contentType = QString::fromUtf8(reply->rawHeader("content-type"));
    if (reply->hasRawHeader("location"))
        response.location = QString::fromUtf8(reply->rawHeader("location"));
    co_return response;
}

QCoro::Task<FhirJsonResponse> FhirContextService::requestJson(FhirRequest request)
{
    const FhirHttpResponse response = co_await this->request(std::move(request));
    // Stateless makes a character cut off at the end an error; otherwise the decoder would hold it
    // back for a next call and the cut would go unnoticed.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(response.bytes);
    if (decoder.hasError())
        throw FhirError(Kind::format, u"Die Antwort des FHIR-Servers ist kein gültiges UTF-8"_s);

    FhirJsonResponse result;
    result.location = response.location;
    result.raw = text;
    result.statusCode = response.statusCode;
    // json stays unset for an empty body, broken JSON or a top-level array, while raw keeps the
    // text; requireSuccess reports a 2xx answer of that sort as a format error.
    if (!text.trimmed().isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(response.bytes);
        if (document.isObject())
            result.json = document.object();
    }
    co_return result;
}

QCoro::Task<FhirAuthenticatedBase> FhirContextService::authenticatedFhir()
{
    // A token in secret storage is not enough by itself, because the base URL comes from the
    // record. The address may be plain http at this point; exchange refuses it when the token
    // would be sent.
    const std::optional<QJsonObject> record = loadConnection();
    const QString token = connectionAccessToken(record).trimmed();
    if (!record || token.isEmpty())
        throw FhirError(Kind::state, u"Nicht mit t2med verbunden"_s);
    const QString baseUrl = withoutTrailingSlashes(textOf(record, u"fhirBaseUrl"_s).trimmed());
    if (!parseServerUrl(baseUrl))
        throw FhirError(Kind::format, u"Ungültige FHIR-Basis-URL"_s);

    FhirAuthenticatedBase base;
    base.baseUrl = baseUrl;
    base.headers.append({authorizationHeader, u"Bearer "_s + token});
    base.headers.append({u"Accept"_s, fhirJson});
    base.headers.append(apiKeyHeader());
    co_return base;
}

FhirHeaders FhirContextService::apiKeyHeader() const
{
    const QString key = apiKey();
    if (key.isEmpty())
        return {};
    return {{apiKeyHeaderName, key}};
}

// A failed status is tested first, so an HTML error page with status 502 is reported as HTTP 502
// and not as a format error.
void FhirContextService::requireSuccess(const FhirJsonResponse &response)
{
    if (response.statusCode < 200 || response.statusCode > 299)
        throw FhirError(Kind::state, describeErrorResponse(response.statusCode, response.json));
    if (!response.json)
        throw FhirError(Kind::format, u"Ungültige FHIR-Antwort vom Server"_s);
}

QString FhirContextService::describeErrorResponse(int statusCode, const std::optional<QJsonObject> &json)
{
    std::optional<QString> diagnostics;
    if (json) {
        const QJsonArray issues = json->value(u"issue"_s).toArray();
        if (!issues.isEmpty() && issues.first().isObject())
            diagnostics = optionalTextOf(issues.first().toObject().value(u"diagnostics"_s));
    }
    const QString status = QString::number(statusCode);
    switch (statusCode) {
    case 401:
        return diagnostics ? QString(u"Zugriffstoken abgelehnt (401): "_s + *diagnostics)
                           : u"Zugriffstoken abgelaufen oder ungültig (401) — bitte erneut anmelden"_s;
    case 403:
        return diagnostics ? QString(u"Zugriff verweigert (403): "_s + *diagnostics)
                           : u"Zugriff verweigert (403) — API-Key ungültig, oder Demo-/Test-Key-Limit von 100 Aufrufen pro Serverprozess erreicht"_s;
    default:
        return diagnostics ? QString(u"HTTP "_s + status + u": "_s + *diagnostics)
                           : QString(u"HTTP "_s + status + u" — unerwartete Antwort vom FHIR-Server"_s);
    }
}

QString FhirContextService::requireFhirId(const QJsonValue &value, const QString &label)
{
    // Without the anchors a valid stretch inside "a/../b" would match; with them the slash rules
    // it out. "1.2" passes the dot test because it holds more than dots.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(u"[A-Za-z0-9\\-.]{1,64}"_s));
    static const QRegularExpression onlyDots(QRegularExpression::anchoredPattern(u"\\.+"_s));
    // An id goes into request paths: "." and ".." would name another resource than the one meant.
    const QString id = value.isString() ? value.toString() : QString();
    if (!value.isString() || !pattern.match(id).hasMatch() || onlyDots.match(id).hasMatch())
        throw FhirError(Kind::format, u"Ungültige oder fehlende "_s + label);
    return id;
}

QString FhirContextService::trustKey(const QString &host, int port)
{
    return host.trimmed().toLower() + u':' + QString::number(port);
}

// SHA-256 over the DER form, as 32 upper-case pairs joined by colons. Fingerprints are compared as
// text, so another spelling of the same bytes would not match.
QString FhirContextService::formatFingerprint(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

// ---- Certificate trust ----------------------------------------------------------------------

QHash<QString, QString> FhirContextService::loadTrustStore() const
{
    // A missing or unreadable file gives an empty store, so a certificate that the system rejects
    // has to be confirmed again.
    QHash<QString, QString> store;
    const std::optional<QJsonObject> object = readJsonObject(contextFilePath(FhirConfig::trustStoreFileName()));
    if (!object)
        return store;
    for (auto it = object->constBegin(); it != object->constEnd(); ++it)
        store.insert(it.key(), textOf(it.value()));
    return store;
}

void FhirContextService::saveTrustStore(const QHash<QString, QString> &store) const
{
    QJsonObject object;
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        object.insert(it.key(), it.value());
    if (!writeJsonFile(contextFilePath(FhirConfig::trustStoreFileName()), object))
        throw FhirError(Kind::general, u"Das Zertifikat konnte nicht gespeichert werden"_s);
}

QCoro::Task<> FhirContextService::trustCertificate(QString fingerprint, QString host, int port)
{
    if (host.isEmpty() || port <= 0 || fingerprint.isEmpty())
        throw FhirError(Kind::general, u"Unvollständige Zertifikatsangaben"_s);
    // Load, insert and save run without a suspension between them, so two calls on one thread
    // cannot overwrite each other's entry. A second certificate for the same host and port
    // replaces the first.
    QHash<QString, QString> store = loadTrustStore();
    store.insert(trustKey(host, port), fingerprint);
    saveTrustStore(store);
    co_return;
}

// ---- Connection record and secrets ----------------------------------------------------------

QString FhirContextService::contextFilePath(const QString &name) const
{
    return QDir(m_appDataDir).filePath(FhirConfig::contextFolderName() + u'/' + name);
}

std::optional<QJsonObject> FhirContextService::loadConnection()
{
    // The file is read until a record is found, then the copy in memory counts; that copy can hold
    // tokens the file does not.
    if (!m_connection)
        m_connection = readJsonObject(contextFilePath(FhirConfig::connectionFileName()));
    return m_connection;
}

QCoro::Task<> FhirContextService::saveConnection(std::optional<QJsonObject> record)
{
    // Updated before the first suspension, so other coroutines see the new record while the
    // secrets are still being stored.
    m_connection = record;
    const QString path = contextFilePath(FhirConfig::connectionFileName());
    // No record means disconnected: the file goes, but tokens in secret storage are for the caller
    // to clear, as disconnect does beforehand.
    if (!record) {
        QFile::remove(path);
        Q_EMIT changed();
        co_return;
    }
    // Tokens and the client secret belong in secret storage; files of older versions held them.
    const QString accessToken = textOf(record, u"accessToken"_s);
    const QString refreshToken = textOf(record, u"refreshToken"_s);
    const QString legacyClientSecret = textOf(record, u"clientSecret"_s).trimmed();
    if (!accessToken.isEmpty())
        co_await m_secrets.saveFhirAccessToken(accessToken);
    if (!refreshToken.isEmpty())
        co_await m_secrets.saveFhirRefreshToken(refreshToken);
    if (!legacyClientSecret.isEmpty() && m_secrets.getFhirClientSecret().trimmed().isEmpty())
        co_await m_secrets.saveFhirClientSecret(legacyClientSecret);

    // Comes after the secrets: if storing one throws, an older file still holds its values. A
    // failed write is only logged, and the session goes on with the record in memory.
    if (!writeJsonFile(path, withoutSecrets(*record)))
        qWarning() << "The practice-system connection file could not be written";
    Q_EMIT changed();
}

// The record in memory comes first; after a restart it has no token, because the file is written
// without one, and secret storage supplies it.
QString FhirContextService::connectionAccessToken(const std::optional<QJsonObject> &record) const
{
    const QString fromRecord = textOf(record, u"accessToken"_s);
    return fromRecord.isEmpty() ? m_secrets.getFhirAccessToken() : fromRecord;
}

// The opposite order to the access token: secret storage comes first, and the record matters for a
// file that still carries the secret.
QString FhirContextService::clientSecret(const std::optional<QJsonObject> &record) const
{
    const QString stored = m_secrets.getFhirClientSecret().trimmed();
    return stored.isEmpty() ? textOf(record, u"clientSecret"_s).trimmed() : stored;
}

QString FhirContextService::apiKey() const
{
    return m_secrets.getSecret(T2medCredentials::apiKeySecretName()).trimmed();
}

QString FhirContextService::configuredBaseUrl() const
{
    return m_baseUrl.value();
}

QString FhirContextService::deriveAuthBase(const QString &url)
{
    const std::optional<QUrl> parsed = parseServerUrl(url);
    if (!parsed)
        throw FhirError(Kind::format, u"Ungültige FHIR-Basis-URL"_s);
    const QString host = parsed->host();
    // QUrl::host() returns an IPv6 address without brackets; "::1" needs them back, or its colons
    // would run into the port.
    const QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
    return parsed->scheme() + u"://"_s + hostPart + u':' + QString::number(FhirConfig::oauthPort);
}

QCoro::Task<FhirConnectionStatus> FhirContextService::getConnection()
{
    // Answers from local state without asking the server, so connected means that a token exists,
    // not that it is accepted.
    const std::optional<QJsonObject> record = loadConnection();
    const QString recordUrl = textOf(record, u"fhirBaseUrl"_s);
    FhirConnectionStatus status;
    status.connected = !connectionAccessToken(record).trimmed().isEmpty();
    status.fhirBaseUrl = recordUrl.isEmpty() ? configuredBaseUrl() : recordUrl;
    status.kontextId = textOf(record, u"kontextId"_s);
    status.hasApiKey = !apiKey().isEmpty();
    status.clientId = T2medCredentials::clientId();
    status.hasClientSecret = !clientSecret(record).isEmpty();
    co_return status;
}

// ---- OAuth device authorisation and refresh -------------------------------------------------

QCoro::Task<FhirJsonResponse> FhirContextService::postForm(
    QString url, QList<std::pair<QString, QString>> fields, QString clientSecret, bool bodyCarriesSecret)
{
    FhirRequest form;
    form.url = url;
    form.method = u"POST"_s;
    form.headers.append({u"Content-Type"_s, u"application/x-www-form-urlencoded"_s});
    if (!clientSecret.isEmpty()) {
        const QByteArray credentials = QString(T2medCredentials::clientId() + u':' + clientSecret).toUtf8();
        form.headers.append({authorizationHeader, u"Basic "_s + QString::fromLatin1(credentials.toBase64())});
    }
    form.body = QString::fromLatin1(formEncode(fields));
    // A refresh posts through here as well; if its 401 started another refresh, that one would
    // wait for the refresh already running, which in turn would be waiting for it.
    form.retryOnAuthError = false;
    form.bodyCarriesSecret = bodyCarriesSecret;
    co_return co_await requestJson(std::move(form));
}

QCoro::Task<FhirDeviceFlowStartResult> FhirContextService::startDeviceFlow(QString fhirBaseUrl)
{
    const QString baseUrl = fhirBaseUrl.trimmed();
    if (baseUrl.isEmpty())
        throw FhirError(Kind::general, u"FHIR-Basis-URL wird benötigt"_s);
    const QString authBase = deriveAuthBase(baseUrl);
    // Pairing hands out tokens: it never runs over plain http.
    if (!isHttps(QUrl(authBase)))
        throw FhirError(Kind::format, httpsRequiredMessage());
    const QString secret = clientSecret(loadConnection());

    std::optional<FhirJsonResponse> last;
    // The paths are tried in turn until one returns a device code. last keeps the latest answer
    // without one, for the error text after the loop.
    for (const QString &path : deviceAuthorizationPaths) {
        try {
            FhirJsonResponse answer = co_await postForm(authBase + path, deviceAuthorizationForm(), secret, false);
            if (answer.statusCode == 200 && answer.json && optionalTextOf(answer.json->value(u"device_code"_s))) {
                auto flow = std::make_shared<PendingDeviceFlow>();
                flow->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                flow->deviceCode = textOf(answer.json->value(u"device_code"_s));
                flow->fhirBaseUrl = baseUrl;
                flow->authBase = authBase;
                // Cuts the last 21 characters and appends the token name:
                // "/aps/oauth2/device_authorization" becomes "/aps/oauth2/token".
                flow->tokenPath = path.chopped(QStringView(u"/device_authorization").size()) + u"/token"_s;
                flow->clientSecret = secret;
                // Replaces a flow that is still pending; polls with the old id then get
                // "cancelled".
                m_pendingFlow = flow;

                QString verificationUri = textOf(answer.json->value(u"verification_uri_complete"_s));
                if (verificationUri.isEmpty())
                    verificationUri = textOf(answer.json->value(u"verification_uri"_s));
                // Only a web page is ever opened from what the server sends.
                const QString scheme = QUrl(verificationUri).scheme().toLower();
                if (scheme != u"https"_s && scheme != u"http"_s)
                    verificationUri.clear();
                FhirDeviceFlowStartResult result;
                result.flowId = flow->id;
                result.userCode = textOf(answer.json->value(u"user_code"_s));
                result.verificationUri = verificationUri;
                co_return result;
            }
            last = std::move(answer);
        } catch (const UntrustedCertificateException &untrusted) {
            // Ends the search: the other paths are on the same host and port and would meet the
            // same certificate.
            FhirDeviceFlowStartResult result;
            result.certificateTrust = untrusted.toTrustResult();
            co_return result;
        } catch (const std::exception &) {
            // A path that cannot be reached does not hide the answer of one that could.
        }
    }

    // The messages have an order: a 401 first, then the server's own description, then the bare
    // status, or the text for an unreachable server when no path answered.
    if (last && last->statusCode == 401) {
        throw FhirError(Kind::general,
            u"OAuth-Fehler (401): Client-ID oder Client-Secret ungültig. Bitte Drittanbieter-Einstellungen in T2med prüfen."_s);
    }
    const std::optional<QString> description
        = last && last->json ? optionalTextOf(last->json->value(u"error_description"_s)) : std::nullopt;
    if (description)
        throw FhirError(Kind::general, *description);
    const QString reason = last ? QString::number(last->statusCode) : u"Server nicht erreichbar"_s;
    throw FhirError(Kind::general, u"Geräte-Autorisierung fehlgeschlagen ("_s + reason + u')');
}

QCoro::Task<FhirDeviceFlowPollResult> FhirContextService::pollDeviceFlow(QString flowId)
{
    // A copy of the pointer keeps this flow alive across the awaits below, even if startDeviceFlow
    // puts another in its place.
    const std::shared_ptr<PendingDeviceFlow> flow = m_pendingFlow;
    if (!flow || flow->id != flowId || flow->cancelled)
        co_return pollState(u"cancelled"_s);
    const std::chrono::milliseconds now = m_clock();
    // Skipped polls do not move lastPollAt, so the gap runs from the last request actually sent.
    // minimumGap is 0 until a "slow_down" arrives.
    if (flow->lastPollAt && now - *flow->lastPollAt < flow->minimumGap)
        co_return pollState(u"pending"_s);
    flow->lastPollAt = now;
    // Compares first, so that a late answer to this flow does not discard a newer one.
    const auto dropFlow = [this, &flow] {
        if (m_pendingFlow == flow)
            m_pendingFlow.reset();
    };

    FhirJsonResponse answer;
    // A certificate question ends the flow. Other exceptions, such as a time-out, pass to the
    // caller with the flow still pending, so a later poll can try again.
    try {
        answer = co_await postForm(
            flow->authBase + flow->tokenPath, deviceTokenForm(flow->deviceCode), flow->clientSecret, true);
    } catch (const UntrustedCertificateException &untrusted) {
        dropFlow();
        FhirDeviceFlowPollResult result = pollState(u"certificate"_s);
        result.certificateTrust = untrusted.toTrustResult();
        co_return result;
    }

    if (answer.statusCode == 200 && answer.json && optionalTextOf(answer.json->value(u"access_token"_s))) {
        const QString accessToken = textOf(answer.json->value(u"access_token"_s));
        const QString refreshToken = textOf(answer.json->value(u"refresh_token"_s));
        co_await m_secrets.saveFhirAccessToken(accessToken);
        if (!refreshToken.isEmpty())
            co_await m_secrets.saveFhirRefreshToken(refreshToken);
        clearSelectedPatient();
        co_await saveConnection(
            connectionRecord(flow->fhirBaseUrl, textOf(m_connection, u"kontextId"_s), accessToken, refreshToken));
        dropFlow();
        co_return pollState(u"success"_s);
    }

    const QString error = answer.json ? textOf(answer.json->value(u"error"_s)) : QString();
    if (error == u"authorization_pending"_s)
        co_return pollState(u"pending"_s);
    if (error == u"slow_down"_s) {
        // With a poll interval of 2500 ms, the first "slow_down" gives a gap of 7500 ms and the
        // second 12500. The max makes the first step start from the interval and not from 0.
        flow->minimumGap = std::max(flow->minimumGap, m_pollInterval) + FhirConfig::slowDownIncrement;
        FhirDeviceFlowPollResult result = pollState(u"pending"_s);
        result.slowDown = true;
        co_return result;
    }
    // An answer that brings neither tokens nor a request to wait ends the flow, for instance after
    // the device code has expired.
    dropFlow();
    FhirDeviceFlowPollResult result = pollState(u"error"_s);
    const std::optional<QString> description
        = answer.json ? optionalTextOf(answer.json->value(u"error_description"_s)) : std::nullopt;
    result.message = description ? *description : !error.isEmpty() ? error : u"Anmeldung fehlgeschlagen"_s;
    co_return result;
}

void FhirContextService::cancelDeviceFlow(const QString &flowId)
{
    // Marks the flow and leaves it in place; the next poll with this id reports "cancelled"
    // without asking the server. An id other than the pending one is ignored.
    if (m_pendingFlow && m_pendingFlow->id == flowId)
        m_pendingFlow->cancelled = true;
}

QCoro::Task<bool> FhirContextService::refreshAccessToken()
{
    // Requests refused at the same time share one refresh: a server may replace the refresh token
    // on use, and a second attempt with the old one could then fail.
    if (m_refreshInFlight)
        co_return co_await QFuture<bool>(*m_refreshInFlight);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    const QFuture<bool> shared = promise->future();
    // Stored before runRefresh starts, since that runs at once and may clear the member before it
    // returns; stored afterwards, a finished future could stay behind and answer later calls.
    m_refreshInFlight = shared;
    runRefresh(promise);
    co_return co_await QFuture<bool>(shared);
}

QCoro::Task<> FhirContextService::runRefresh(std::shared_ptr<QPromise<bool>> promise)
{
    bool refreshed = false;
    try {
        refreshed = co_await refreshOnce();
    } catch (const std::exception &error) {
        qDebug() << "The practice-system token could not be refreshed:" << error.what();
    }
    // Cleared before finish(): a waiter that resumes from there and needs a new refresh must not
    // find the finished one. The promise is completed after a failure too, so the waiters get
    // false.
    m_refreshInFlight.reset();
    promise->addResult(refreshed);
    promise->finish();
}

QCoro::Task<bool> FhirContextService::refreshOnce()
{
    const std::optional<QJsonObject> record = loadConnection();
    QString refreshToken = textOf(record, u"refreshToken"_s);
    if (refreshToken.isEmpty())
        refreshToken = m_secrets.getFhirRefreshToken();
    refreshToken = refreshToken.trimmed();
    if (refreshToken.isEmpty())
        co_return false;
    const QString recordUrl = textOf(record, u"fhirBaseUrl"_s);
    const QString authBase = deriveAuthBase(recordUrl.isEmpty() ? configuredBaseUrl() : recordUrl);
    const QString secret = clientSecret(record);

    for (const QString &path : tokenPaths) {
        FhirJsonResponse answer;
        try {
            answer = co_await postForm(authBase + path, refreshForm(refreshToken), secret, true);
        } catch (const std::exception &) {
            continue; // an unreachable path, an untrusted certificate or a time-out: try the next
        }
        if (answer.statusCode != 200 || !answer.json || !optionalTextOf(answer.json->value(u"access_token"_s)))
            continue;
        const QString accessToken = textOf(answer.json->value(u"access_token"_s));
        const QString newRefreshToken = textOf(answer.json->value(u"refresh_token"_s));
        // A server may leave out the refresh token when the old one stays valid; keeping that one
        // lets the next renewal work.
        const QString keptRefreshToken = newRefreshToken.isEmpty() ? refreshToken : newRefreshToken;
        co_await m_secrets.saveFhirAccessToken(accessToken);
        co_await m_secrets.saveFhirRefreshToken(keptRefreshToken);
        // Loaded again because the awaits above let other coroutines change the record; just the
        // two tokens are replaced in it.
        QJsonObject updated = loadConnection().value_or(QJsonObject());
        updated.insert(u"accessToken"_s, accessToken);
        updated.insert(u"refreshToken"_s, keptRefreshToken);
        co_await saveConnection(updated);
        co_return true;
    }
    co_return false;
}

// ---- Manual connection, base URL, disconnection, test ---------------------------------------

QCoro::Task<FhirConnectionStatus> FhirContextService::setManualConnection(QString accessToken, QString fhirBaseUrl)
{
    const QString token = accessToken.trimmed();
    const QString baseUrl = fhirBaseUrl.trimmed();
    if (token.isEmpty() || baseUrl.isEmpty())
        throw FhirError(Kind::general, u"FHIR-Basis-URL und Zugriffstoken werden benötigt"_s);
    clearSelectedPatient();
    co_await m_secrets.saveFhirAccessToken(token);
    co_await saveConnection(connectionRecord(baseUrl, QString(), token, QString()));
    co_return co_await getConnection();
}

QCoro::Task<> FhirContextService::updateConfiguredBaseUrl(QString url)
{
    const QString baseUrl = withoutTrailingSlashes(url.trimmed());
    if (!parsePlainHttpsUrl(baseUrl))
        throw FhirError(Kind::format, httpsRequiredMessage());
    co_await m_baseUrl.store(baseUrl);

    const std::optional<QJsonObject> record = loadConnection();
    const QString recordUrl = textOf(record, u"fhirBaseUrl"_s).trimmed();
    if (!record || recordUrl.isEmpty())
        co_return;
    // Tokens belong to the server that issued them, so a new origin drops them. A new path on the
    // same origin, such as "/b" after "/a", keeps them and rewrites the address in the record.
    if (!sameFhirOrigin(recordUrl, baseUrl)) {
        co_await disconnect();
        co_return;
    }
    if (withoutTrailingSlashes(recordUrl) != baseUrl) {
        clearSelectedPatient();
        QJsonObject updated = *record;
        updated.insert(u"fhirBaseUrl"_s, baseUrl);
        co_await saveConnection(updated);
    }
}

QCoro::Task<FhirConnectionStatus> FhirContextService::disconnect()
{
    clearSelectedPatient();
    // Empty texts replace both tokens before the record goes. Done the other way round,
    // connectionAccessToken would still find the stored token when saveConnection emits changed().
    co_await m_secrets.saveFhirAccessToken(QString());
    co_await m_secrets.saveFhirRefreshToken(QString());
    co_await saveConnection(std::nullopt);
    co_return FhirConnectionStatus {};
}

QCoro::Task<FhirConnectionTestResult> FhirContextService::testConnection()
{
    FhirConnectionTestResult result;
    // Failures end up in result.message rather than as exceptions; success stays false until both
    // answers are in.
    try {
        const std::optional<QJsonObject> record = loadConnection();
        const QString recordUrl = textOf(record, u"fhirBaseUrl"_s);
        const QString baseUrl = withoutTrailingSlashes(recordUrl.isEmpty() ? configuredBaseUrl() : recordUrl);
        FhirHeaders headers;
        headers.append({u"Accept"_s, fhirJson});
        headers.append(apiKeyHeader());
        const QString token = connectionAccessToken(record).trimmed();
        if (!token.isEmpty())
            headers.append({authorizationHeader, u"Bearer "_s + token});

        FhirRequest practitioners;
        practitioners.url = baseUrl + u"/Practitioner"_s;
        practitioners.headers = headers;
        const FhirJsonResponse practitionerAnswer = co_await requestJson(practitioners);
        if (practitionerAnswer.statusCode >= 400) {
            result.message = describeErrorResponse(practitionerAnswer.statusCode, practitionerAnswer.json);
            co_return result;
        }
        FhirRequest organizations = practitioners;
        organizations.url = baseUrl + u"/Organization"_s;
        const FhirJsonResponse organizationAnswer = co_await requestJson(organizations);
        result.practitionerCount = entryCount(practitionerAnswer);
        result.organizationCount = entryCount(organizationAnswer);
        result.success = true;
    } catch (const UntrustedCertificateException &untrusted) {
        result.certificateTrust = untrusted.toTrustResult();
        result.message = u"Server-Zertifikat nicht vertraut."_s;
    } catch (const FhirError &error) {
        result.message = error.textForm();
    } catch (const std::exception &error) {
        result.message = QString::fromStdString(error.what());
    }
    co_return result;
}

QCoro::Task<> FhirContextService::migrateConfiguredBaseUrl()
{
    try {
        // A stored preference wins; otherwise the recorded address is taken over if it is https,
        // and a plain http one is left where it is.
        if (m_baseUrl.isStored())
            co_return;
        const QString recordUrl = textOf(loadConnection(), u"fhirBaseUrl"_s).trimmed();
        const std::optional<QUrl> url = parseServerUrl(recordUrl);
        if (url && isHttps(*url))
            co_await m_baseUrl.store(recordUrl);
    } catch (const std::exception &error) {
        qDebug() << "The practice-system base URL could not be migrated:" << error.what();
    }
}

// ---- Selected transfer context --------------------------------------------------------------

void FhirContextService::clearSelectedPatient()
{
    // Grows even when nothing is selected, so that a revision noted earlier no longer matches
    // after this call. changed() is emitted here only if a selection was dropped.
    ++m_contextRevision;
    if (!m_selectedContext)
        return;
    m_selectedContext.reset();
    Q_EMIT changed();
}
