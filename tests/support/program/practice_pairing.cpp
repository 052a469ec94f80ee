/*
 * Carries out the pairing inside the test process, on the data folder and settings file that the
 * program will use later. pair() trusts the server's certificate, starts the device flow, polls
 * until the state is no longer pending and finally asks the service for its connection.
 * oauthAnswer() supplies the server's half of that exchange with fixed answers.
 */
#include "support/program/practice_pairing.h"

#include "core/platform/secret_storage_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/settings/settings_store.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/servers/fake_practice_server.h"

#include <QDateTime>
#include <QTest>

#include <chrono>

using namespace Qt::StringLiterals;

namespace testsupport::PracticePairing {

namespace {

constexpr int pairingMs = 30000;
// The interval between polls that oauthAnswer announces.
constexpr std::chrono::seconds pollInterval {1};

} // namespace

HttpResponse oauthAnswer(const HttpRequest &request)
{
    // Only the end of the path is compared, so the prefix does not matter. Any other request gets
    // the tokens straight away; no answer here keeps the flow pending.
    if (request.path().endsWith(u"/device_authorization"_s)) {
        return HttpResponse::json(R"({"device_code":"device-1","user_code":"ABCD-EFGH",)"
                                  R"("verification_uri":"https://127.0.0.1/verify","expires_in":600,"interval":1})");
    }
    return HttpResponse::json(R"({"access_token":"access-1","refresh_token":"refresh-1","token_type":"Bearer"})");
}

bool pair(const QString &dataFolder, const QString &settingsFile, const FakePracticeServer &server,
    const QString &fhirBaseUrl, QString *error)
{
    SettingsStore settings(settingsFile);
    SecretStorageService secrets(dataFolder);
    awaitTask(settings.init());
    awaitTask(secrets.init());
    // The device flow keeps to the announced interval on this clock, which moves on by the
    // interval before each poll instead of waiting it out.
    ManualClock clock(QDateTime::currentDateTimeUtc());
    // The service works on the settings through these three functions, which hold a reference. The
    // settings, secrets and clock are declared before it and so outlive it.
    FhirContextService service(dataFolder, secrets,
        {
            [&settings] { return settings.fhirBaseUrl(); },
            [&settings] { return settings.hasStoredFhirBaseUrl(); },
            [&settings](QString url) { return settings.setFhirBaseUrl(std::move(url)); },
        },
        {}, clock);
    // Has to precede the flow, whose requests go to the server that presents this certificate.
    awaitTask(service.trustCertificate(server.certificate().fingerprint(), server.host(), server.port()));
    const FhirDeviceFlowStartResult started = awaitTask(service.startDeviceFlow(fhirBaseUrl), pairingMs);
    if (!started.flowId) {
        *error = u"the device flow did not start"_s;
        return false;
    }
    QString state;
    const bool ended = QTest::qWaitFor(
        [&] {
            clock.advance(pollInterval);
            state = awaitTask(service.pollDeviceFlow(*started.flowId), pairingMs).state;
            // Any state but pending ends the wait, failures included; success is told apart below.
            // After a timeout the state is still pending, and the error text says so.
            return state != u"pending"_s;
        },
        pairingMs);
    if (!ended || state != u"success"_s) {
        *error = u"the device flow ended with: "_s + state;
        return false;
    }
    // The flow's success alone is not the result: the service must also report the connection as
    // established.
    return awaitTask(service.getConnection()).connected;
}

} // namespace testsupport::PracticePairing
