/*
 * Runs the OAuth device flow that pairs the application with the practice system. start() asks the
 * server's paths for a device code and keeps the answer as the one pending flow; the caller shows
 * the user code and then calls poll() with the flow's id. poll() spaces its requests by the flow's
 * interval and hands received tokens to FhirConnection::connectPaired(). A new start() replaces
 * the pending flow, and cancel() marks it so that the next poll ends it.
 */
#include "core/practice/fhir/fhir_device_flow.h"

#include "core/practice/fhir/fhir_connection.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/fhir/fhir_oauth_client.h"
#include "core/settings/fhir_config.h"
#include "foundation/clock.h"
#include "foundation/json_value_text.h"
#include "foundation/server_url.h"

#include <QUrl>
#include <QUuid>

#include <cmath>

using namespace Qt::StringLiterals;
using JsonValueText::optionalText;
using JsonValueText::text;

namespace {

FhirDeviceFlowPollResult pollState(const QString &state)
{
    FhirDeviceFlowPollResult result;
    result.state = state;
    return result;
}

FhirDeviceFlowPollResult pollError(const QString &message)
{
    FhirDeviceFlowPollResult result = pollState(u"error"_s);
    result.message = message;
    return result;
}

// The gap the server asks for between two polls, in whole seconds.
std::chrono::milliseconds announcedInterval(const QJsonObject &answer)
{
    const QJsonValue interval = answer.value(u"interval"_s);
    // A missing, non-numeric, zero or negative interval falls back to the default.
    if (!interval.isDouble() || !(interval.toDouble() > 0))
        return FhirConfig::defaultDeviceFlowInterval;
    const double longest = double(FhirConfig::longestDeviceFlowInterval.count());
    // Rounded up, so 0.5 becomes 1 second and polling never runs faster than asked. The cap comes
    // before the cast, as a double beyond the range of qint64 cannot be converted.
    const double seconds = std::min(std::ceil(interval.toDouble()), longest);
    return std::chrono::seconds(qint64(seconds));
}

// Only a web page is ever opened from what the server sends.
QString verificationUri(const QJsonObject &answer)
{
    // The complete address already carries the user code and is preferred; the plain one needs the
    // code typed in.
    QString uri = text(answer.value(u"verification_uri_complete"_s));
    if (uri.isEmpty())
        uri = text(answer.value(u"verification_uri"_s));
    // Any other scheme yields an empty address, and the start result then offers the user code
    // alone.
    const QString scheme = QUrl(uri).scheme().toLower();
    return scheme == u"https"_s || scheme == u"http"_s ? uri : QString();
}

// A wrong client id or secret: the server knew the path and refused the client.
bool refusesClient(const FhirJsonResponse &answer)
{
    // A 401 is enough by itself, but a 400 also stands for other OAuth errors and so needs the
    // "invalid_client" code.
    return answer.statusCode == 401
        || (answer.statusCode == 400 && answer.json && text(answer.json->value(u"error"_s)) == u"invalid_client"_s);
}

} // namespace

// What start() settled for one pairing. The path and client secret are fixed here, so each poll
// uses the same ones that obtained the device code. Held by shared pointer, because a poll may
// still be waiting for its answer when another start() replaces the flow.
struct FhirDeviceFlow::Pending {
    QString id;
    QString deviceCode;
    QString fhirBaseUrl;
    QString authBase;
    QString tokenPath;
    QString clientSecret;
    bool cancelled = false;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point nextPollAt;
};

FhirDeviceFlow::FhirDeviceFlow(FhirOAuthClient &oauth, FhirConnection &connection, const Clock &clock)
    : m_oauth(oauth)
    , m_connection(connection)
    , m_clock(clock)
{
}

FhirDeviceFlow::~FhirDeviceFlow() = default;

// Tries each root until one returns status 200 with a device code. If none does, the failure is
// chosen in order: a refused client, then the server's own description, then the bare status.
QCoro::Task<FhirDeviceFlowStartResult> FhirDeviceFlow::start(QString fhirBaseUrl)
{
    const QString baseUrl = fhirBaseUrl.trimmed();
    if (baseUrl.isEmpty())
        throw FhirError(FhirError::Kind::general, u"FHIR-Basis-URL wird benötigt"_s);
    const QString authBase = FhirOAuthClient::authBase(baseUrl);
    // Pairing hands out tokens: it never runs over plain http.
    if (!ServerUrl::isHttps(QUrl(authBase)))
        throw httpsRequiredError();
    // Raised before the first request if the secret cannot go into a header.
    const QString secret = requireHeaderSafe(FhirCredential::clientSecret, m_connection.clientSecret());

    std::optional<FhirJsonResponse> telling;
    bool clientRefused = false;
    for (const QString &root : FhirOAuthClient::roots()) {
        try {
            FhirJsonResponse answer = co_await m_oauth.post(authBase + FhirOAuthClient::deviceAuthorizationPath(root),
                FhirOAuthClient::deviceAuthorizationForm(), secret, false);
            if (answer.statusCode == 200 && answer.json && optionalText(answer.json->value(u"device_code"_s))) {
                auto flow = std::make_shared<Pending>();
                flow->id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                flow->deviceCode = text(answer.json->value(u"device_code"_s));
                flow->fhirBaseUrl = baseUrl;
                flow->authBase = authBase;
                flow->tokenPath = FhirOAuthClient::tokenPath(root);
                flow->clientSecret = secret;
                flow->interval = announcedInterval(*answer.json);
                // The first poll has to wait for the gap too. The steady clock keeps the gap right
                // when the system time is changed.
                flow->nextPollAt = m_clock.steadyNow() + flow->interval;
                m_pending = flow;

                FhirDeviceFlowStartResult result;
                result.flowId = flow->id;
                result.userCode = text(answer.json->value(u"user_code"_s));
                result.verificationUri = verificationUri(*answer.json);
                co_return result;
            }
            // Has to come before the next line, which moves the answer away.
            clientRefused = clientRefused || refusesClient(answer);
            FhirOAuthClient::keepMostTelling(telling, std::move(answer));
        } catch (const UntrustedCertificateException &untrusted) {
            // Ends the search at once: all roots lie under the same authBase, and the certificate
            // has to be decided on first.
            FhirDeviceFlowStartResult result;
            result.certificateTrust = untrusted.toTrustResult();
            co_return result;
        } catch (const std::exception &) {
            // A path that cannot be reached does not hide the answer of one that could.
        }
    }

    // The paths the server does not know answer too; a refused client on any path is the cause.
    if (clientRefused) {
        throw FhirError(FhirError::Kind::general,
            u"OAuth-Fehler (401): Client-ID oder Client-Secret ungültig. Bitte Drittanbieter-Einstellungen in T2med prüfen."_s);
    }
    const std::optional<QString> description = telling ? FhirOAuthClient::errorDescription(*telling) : std::nullopt;
    if (description)
        throw FhirError(FhirError::Kind::general, *description);
    // Without any answer kept, the text says the server is unreachable; otherwise it ends in the
    // status, such as "(404)".
    const QString reason = telling ? QString::number(telling->statusCode) : u"Server nicht erreichbar"_s;
    throw FhirError(FhirError::Kind::general, u"Geräte-Autorisierung fehlgeschlagen ("_s + reason + u')');
}

QCoro::Task<FhirDeviceFlowPollResult> FhirDeviceFlow::poll(QString flowId)
{
    // This reference keeps the flow alive across the awaits below, even if the member is reset or
    // replaced meanwhile.
    const std::shared_ptr<Pending> flow = m_pending;
    if (!flow || flow->id != flowId || flow->cancelled)
        co_return pollState(u"cancelled"_s);
    const auto now = m_clock.steadyNow();
    // A call that comes too early is answered without a request, so the caller may poll more often
    // than the server allows.
    if (now < flow->nextPollAt)
        co_return pollState(u"pending"_s);
    // No second request while this one runs; the gap counts again from its answer.
    flow->nextPollAt = now + flow->interval;
    // Resets the member only while it still holds this flow; one begun during the await must
    // survive.
    const auto dropFlow = [this, &flow] {
        if (m_pending == flow)
            m_pending.reset();
    };

    FhirJsonResponse answer;
    try {
        // Only an untrusted certificate is handled here. Other transport errors reach the caller
        // with the flow still pending, so a later poll can try again.
        answer = co_await m_oauth.post(
            flow->authBase + flow->tokenPath, FhirOAuthClient::deviceTokenForm(flow->deviceCode), flow->clientSecret);
    } catch (const UntrustedCertificateException &untrusted) {
        dropFlow();
        FhirDeviceFlowPollResult result = pollState(u"certificate"_s);
        result.certificateTrust = untrusted.toTrustResult();
        co_return result;
    }

    std::optional<FhirTokenAnswer> tokens;
    try {
        tokens = FhirOAuthClient::tokenAnswer(answer);
    } catch (const FhirError &unusable) {
        // Tokens that were sent but cannot be used end the flow with an error instead of further
        // polling.
        dropFlow();
        co_return pollError(unusable.message());
    }
    if (tokens) {
        co_await m_connection.connectPaired(flow->fhirBaseUrl, *tokens);
        dropFlow();
        co_return pollState(u"success"_s);
    }

    const QString error = answer.json ? text(answer.json->value(u"error"_s)) : QString();
    if (error == u"authorization_pending"_s || error == u"slow_down"_s) {
        FhirDeviceFlowPollResult result = pollState(u"pending"_s);
        result.slowDown = error == u"slow_down"_s;
        // The longer gap is kept in the flow and so applies to all its later polls.
        if (result.slowDown)
            flow->interval += FhirConfig::slowDownIncrement;
        // With a gap of 5 seconds, a request sent at second 10 and answered at second 12 allows
        // the next at 17, not at 15.
        flow->nextPollAt = m_clock.steadyNow() + flow->interval;
        co_return result;
    }
    // Any other error is final, such as a denied or expired request. The message is the server's
    // description, else its error code, else a general text.
    dropFlow();
    const std::optional<QString> description
        = answer.json ? optionalText(answer.json->value(u"error_description"_s)) : std::nullopt;
    co_return pollError(description ? *description : !error.isEmpty() ? error : u"Anmeldung fehlgeschlagen"_s);
}

// Only sets the mark, and an id other than the pending one changes nothing. The flow stays in
// place, and poll() answers "cancelled" for it from then on.
void FhirDeviceFlow::cancel(const QString &flowId)
{
    if (m_pending && m_pending->id == flowId)
        m_pending->cancelled = true;
}
