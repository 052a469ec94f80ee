/*
 * Holds together what a request to the practice system needs: the base URL, the tokens and the
 * headers built from them. Reads go through the connection store, whose record wins over the
 * configured preference for the URL and over secret storage for the access token. Connecting,
 * moving to another URL and disconnecting rewrite that record and clear the context selection.
 * When a request is refused, renewAccessToken() looks for a newer token and otherwise goes through
 * refreshAccessToken() to refreshOnce(), which asks the server's token paths in turn.
 */
#include "core/practice/fhir/fhir_connection.h"

#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/fhir/fhir_connection_store.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/t2med_credentials.h"
#include "core/settings/fhir_config.h"
#include "foundation/json_value_text.h"
#include "foundation/log_categories.h"
#include "foundation/server_url.h"

#include <QDebug>

using namespace Qt::StringLiterals;
using Kind = FhirError::Kind;
using JsonValueText::text;

namespace {

// A connection record as held in memory: the file's keys plus the tokens of this session.
QJsonObject connectionRecord(
    const QString &baseUrl, const QString &kontextId, const QString &accessToken, const QString &refreshToken)
{
    QJsonObject record {{u"fhirBaseUrl"_s, baseUrl}, {u"kontextId"_s, kontextId}, {u"accessToken"_s, accessToken}};
    // An empty refresh token leaves the key out, so readers fall back to the one in secret
    // storage.
    if (!refreshToken.isEmpty())
        record.insert(u"refreshToken"_s, refreshToken);
    return record;
}

} // namespace

// An address that does not parse as plain https makes this false even when both strings are equal,
// so a record with an http address never counts as the same server.
bool sameFhirOrigin(const QString &a, const QString &b)
{
    const std::optional<QUrl> first = ServerUrl::parsePlainHttps(a.trimmed());
    const std::optional<QUrl> second = ServerUrl::parsePlainHttps(b.trimmed());
    return first && second && ServerUrl::sameOrigin(*first, *second);
}

FhirConnection::FhirConnection(FhirConnectionStore &store, FhirBaseUrlPreference baseUrl, FhirOAuthClient &oauth,
    FhirContextSelection &selection)
    : m_store(store)
    , m_baseUrl(std::move(baseUrl))
    , m_oauth(oauth)
    , m_selection(selection)
{
}

FhirConnectionStatus FhirConnection::status()
{
    const std::optional<QJsonObject> record = m_store.load();
    FhirConnectionStatus status;
    // Trimmed as in authorizationHeader(), so a token of blanks alone counts as not connected.
    status.connected = !m_store.accessToken(record).trimmed().isEmpty();
    status.fhirBaseUrl = baseUrl();
    status.kontextId = text(record, u"kontextId"_s);
    status.hasApiKey = !m_store.apiKey().isEmpty();
    status.clientId = T2medCredentials::clientId();
    status.hasClientSecret = !clientSecret().isEmpty();
    return status;
}

QString FhirConnection::configuredBaseUrl() const
{
    return m_baseUrl.value();
}

QString FhirConnection::baseUrl()
{
    const QString recordUrl = text(m_store.load(), u"fhirBaseUrl"_s);
    return recordUrl.isEmpty() ? configuredBaseUrl() : recordUrl;
}

QString FhirConnection::accessToken()
{
    return m_store.accessToken(m_store.load());
}

QString FhirConnection::clientSecret()
{
    return m_store.clientSecret(m_store.load());
}

FhirHeaders FhirConnection::apiKeyHeader() const
{
    const QString key = m_store.apiKey();
    // An empty list, not a header with an empty value; appending it to other headers adds nothing.
    if (key.isEmpty())
        return {};
    return {{u"X-API-Key"_s, requireHeaderSafe(FhirCredential::apiKey, key)}};
}

FhirHeaders FhirConnection::authorizationHeader()
{
    const QString token = accessToken().trimmed();
    if (token.isEmpty())
        return {};
    return {{u"Authorization"_s, u"Bearer "_s + requireHeaderSafe(FhirCredential::accessToken, token)}};
}

// Takes the URL from the record alone, without the configured preference that baseUrl() falls back
// to. A token left in secret storage without a record is therefore not a connection.
FhirAuthenticatedBase FhirConnection::authenticatedFhir()
{
    const std::optional<QJsonObject> record = m_store.load();
    const FhirHeaders authorization = authorizationHeader();
    if (!record || authorization.isEmpty())
        throw FhirError(Kind::state, u"Nicht mit t2med verbunden"_s);
    // Request paths are appended with a leading slash, so a record URL ending in "/fhir/" has to
    // become "/fhir".
    const QString baseUrl = ServerUrl::withoutTrailingSlashes(text(record, u"fhirBaseUrl"_s).trimmed());
    if (!ServerUrl::parse(baseUrl))
        throw FhirError(Kind::format, u"Ungültige FHIR-Basis-URL"_s);

    FhirAuthenticatedBase base;
    base.baseUrl = baseUrl;
    base.headers.append(authorization);
    base.headers.append({u"Accept"_s, u"application/fhir+json"_s});
    base.headers.append(apiKeyHeader());
    return base;
}

FhirHeaders FhirConnection::authenticatedHeaders(const QString &baseUrl)
{
    FhirAuthenticatedBase current = authenticatedFhir();
    // The comparison is exact: pass the baseUrl that authenticatedFhir() returned, since the same
    // address with a trailing slash would fail here.
    if (current.baseUrl != baseUrl)
        throw FhirError(Kind::state, u"Die Verbindung zu t2med wurde während der Anfrage geändert"_s);
    return current.headers;
}

QCoro::Task<FhirConnectionStatus> FhirConnection::setManualConnection(QString accessToken, QString fhirBaseUrl)
{
    const QString token = accessToken.trimmed();
    const QString baseUrl = fhirBaseUrl.trimmed();
    if (token.isEmpty() || baseUrl.isEmpty())
        throw FhirError(Kind::general, u"FHIR-Basis-URL und Zugriffstoken werden benötigt"_s);
    // Checked before anything changes, so a refused token leaves the existing connection and
    // selection as they were.
    requireHeaderSafe(FhirCredential::accessToken, token);
    m_selection.clear();
    co_await m_store.storeAccessToken(token);
    // The new record starts with an empty kontextId, as the one of the former connection is not
    // carried over.
    co_await m_store.save(connectionRecord(baseUrl, QString(), token, QString()));
    co_return status();
}

QCoro::Task<> FhirConnection::updateConfiguredBaseUrl(QString url)
{
    const QString baseUrl = ServerUrl::withoutTrailingSlashes(url.trimmed());
    if (!ServerUrl::parsePlainHttps(baseUrl))
        throw httpsRequiredError();
    // The preference is stored first and on its own; without a record, or with one that names no
    // URL, nothing else has to change.
    co_await m_baseUrl.store(baseUrl);

    const std::optional<QJsonObject> record = m_store.load();
    const QString recordUrl = text(record, u"fhirBaseUrl"_s).trimmed();
    if (!record || recordUrl.isEmpty())
        co_return;
    // Tokens belong to one server. A new host or port ends the connection, while a new path on the
    // same origin goes on below with the tokens kept.
    if (!sameFhirOrigin(recordUrl, baseUrl)) {
        co_await disconnect();
        co_return;
    }
    // The new URL has already lost its trailing slashes, so only the record's side is stripped. A
    // record ending in "/fhir/" against a new "/fhir" is no change and keeps the selection.
    if (ServerUrl::withoutTrailingSlashes(recordUrl) != baseUrl) {
        m_selection.clear();
        QJsonObject updated = *record;
        updated.insert(u"fhirBaseUrl"_s, baseUrl);
        co_await m_store.save(updated);
    }
}

QCoro::Task<FhirConnectionStatus> FhirConnection::disconnect()
{
    m_selection.clear();
    // Both tokens have to leave secret storage as well, because the token readers fall back to it
    // once the record is gone.
    co_await m_store.storeAccessToken(QString());
    co_await m_store.storeRefreshToken(QString());
    co_await m_store.save(std::nullopt);
    co_return FhirConnectionStatus {};
}

// Stores the tokens before touching the selection and the record, so a token refused by the store
// leaves both unchanged.
QCoro::Task<> FhirConnection::connectPaired(QString fhirBaseUrl, FhirTokenAnswer tokens)
{
    co_await m_store.storeAccessToken(tokens.accessToken);
    // Storing an empty token would remove the stored one, hence the check.
    if (!tokens.refreshToken.isEmpty())
        co_await m_store.storeRefreshToken(tokens.refreshToken);
    m_selection.clear();
    co_await m_store.save(connectionRecord(
        fhirBaseUrl, text(m_store.cached(), u"kontextId"_s), tokens.accessToken, tokens.refreshToken));
}

QCoro::Task<> FhirConnection::migrateConfiguredBaseUrl()
{
    // Runs as a best effort: an error is logged and goes no further, and the preference then stays
    // as it was.
    try {
        if (m_baseUrl.isStored())
            co_return;
        const QString recordUrl = text(m_store.load(), u"fhirBaseUrl"_s).trimmed();
        const std::optional<QUrl> url = ServerUrl::parse(recordUrl);
        // Only an https address is copied; a record with plain http leaves the preference unset.
        if (url && ServerUrl::isHttps(*url))
            co_await m_baseUrl.store(recordUrl);
    } catch (const std::exception &error) {
        qCDebug(lcPractice) << "The practice-system base URL could not be migrated:" << error.what();
    }
}

QCoro::Task<bool> FhirConnection::refreshAccessToken()
{
    // A running refresh is joined and only a finished or missing one is replaced. Nothing is
    // awaited between the check and the assignment, so overlapping callers find the same task.
    if (!m_refresh.isValid() || m_refresh.isDone())
        m_refresh = SharedTask<bool>::start(refreshOnce());
    // The copy keeps this caller's task even if a later call puts a new one into the member.
    const SharedTask<bool> refresh = m_refresh;
    try {
        co_return co_await refresh;
    } catch (const std::exception &error) {
        qCDebug(lcPractice) << "The practice-system token could not be refreshed:" << error.what();
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> FhirConnection::renewAccessToken(QString refused)
{
    // Another request may already have replaced the token this one was refused with; then the
    // new token is used as it is and the refresh token is not spent again.
    QString token = accessToken().trimmed();
    // With "A" refused and "B" now in the record, "B" is returned at once; with "A" still there, a
    // refresh runs. The comparison expects the trimmed token, which is the form
    // authorizationHeader() sends.
    if (token.isEmpty() || token == refused) {
        if (!co_await refreshAccessToken())
            co_return std::nullopt;
        token = accessToken().trimmed();
        if (token.isEmpty())
            co_return std::nullopt;
    }
    co_return token;
}

// Tries the token path under each root until one yields tokens. False means there was no refresh
// token or no path gave usable tokens; errors while storing are raised to refreshAccessToken(),
// which logs them and returns false.
QCoro::Task<bool> FhirConnection::refreshOnce()
{
    const std::optional<QJsonObject> record = m_store.load();
    const QString refreshToken = m_store.refreshToken(record).trimmed();
    if (refreshToken.isEmpty())
        co_return false;
    const QString authBase = FhirOAuthClient::authBase(baseUrl());
    const QString secret = clientSecret();

    for (const QString &root : FhirOAuthClient::roots()) {
        std::optional<FhirTokenAnswer> tokens;
        try {
            const QString url = authBase + FhirOAuthClient::tokenPath(root);
            tokens = FhirOAuthClient::tokenAnswer(
                co_await m_oauth.post(url, FhirOAuthClient::refreshForm(refreshToken), secret));
        } catch (const std::exception &) {
            continue; // an unreachable path, an untrusted certificate, a time-out or unusable tokens
        }
        if (!tokens)
            continue;
        // A server may answer without a new refresh token, and the one just used then remains the
        // valid one to keep.
        const QString keptRefreshToken = tokens->refreshToken.isEmpty() ? refreshToken : tokens->refreshToken;
        // Storing stands outside the try block, so a storage error is not mistaken for a bad path
        // and the refresh token is not sent to the next one.
        co_await m_store.storeAccessToken(tokens->accessToken);
        co_await m_store.storeRefreshToken(keptRefreshToken);
        // Only the two token keys are replaced in the present record; its URL and kontextId stay.
        QJsonObject updated = m_store.load().value_or(QJsonObject());
        updated.insert(u"accessToken"_s, tokens->accessToken);
        updated.insert(u"refreshToken"_s, keptRefreshToken);
        co_await m_store.save(updated);
        co_return true;
    }
    co_return false;
}
