/*
 * Runs the OAuth device pairing of the service against a fake practice server, from the request
 * for a device code to the stored tokens. start() yields a flow id, and polls with that id lead to
 * pending, success, error, certificate or cancelled; after each of the last four the id is spent.
 * The oauth member holds scripted answers, and setHandler() replaces them where a test needs its
 * own server. Tests of the pace move the manual clock themselves and use pollNow(), so that no
 * time passes except what they add.
 */
#include "core/practice/fhir_test_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace fhirtest {
namespace {

using PairingTest = ConnectionTest;

TEST_F(PairingTest, PairingTriesThePathsInTurnAndSucceedsAfterPending)
{
    // Only the last of the three paths answers, which forces the service through the whole list.
    oauth.devicePath = u"/aps/rest/oauth2/device_authorization"_s;
    oauth.tokenAnswers = {jsonAnswer(R"({"error":"authorization_pending"})", 400),
        jsonAnswer(R"({"access_token":"access-1","refresh_token":"refresh-1","token_type":"Bearer"})")};
    awaitTask(secrets->saveFhirClientSecret(u"s3cret"_s));
    // The key is set so that its absence from the OAuth requests below means something;
    // status.hasApiKey shows that the service does know it.
    environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"api-key-1"_s);
    QSignalSpy changed(service.get(), &FhirContextService::changed);

    const FhirDeviceFlowStartResult started = start();

    // The id is dereferenced further down, so the test has to stop here if there is none.
    ASSERT_TRUE(started.flowId);
    EXPECT_FALSE(started.certificateTrust);
    EXPECT_EQ(started.userCode, u"ABCD-EFGH"_s);
    EXPECT_EQ(started.verificationUri, u"https://t2med.example/verify?code=ABCD-EFGH"_s);
    const QList<HttpRequest> deviceRequests = requestsTo(u"/device_authorization"_s);
    ASSERT_EQ(deviceRequests.size(), 3);
    EXPECT_EQ(deviceRequests[0].path(), u"/oauth2/device_authorization"_s);
    EXPECT_EQ(deviceRequests[1].path(), u"/aps/oauth2/device_authorization"_s);
    EXPECT_EQ(deviceRequests[2].path(), u"/aps/rest/oauth2/device_authorization"_s);
    // Each attempt carries the same form and client credentials. The slashes of the scope are
    // percent-encoded as %2F, and the secret travels in the Basic header only, not in the body.
    for (const HttpRequest &request : deviceRequests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, "client_id=korvanta&scope=t2med%2Faps%2Ffhir");
        EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(request.header("authorization"), "Basic " + QByteArray("korvanta:s3cret").toBase64());
        EXPECT_FALSE(request.headers.contains("x-api-key"));
        EXPECT_FALSE(request.headers.contains("accept"));
    }

    const FhirDeviceFlowPollResult pending = poll(*started.flowId);
    EXPECT_EQ(pending.state, u"pending"_s);
    EXPECT_FALSE(pending.slowDown);
    EXPECT_TRUE(changed.isEmpty());

    const FhirDeviceFlowPollResult success = poll(*started.flowId);
    EXPECT_EQ(success.state, u"success"_s);
    const QList<HttpRequest> polls = requestsTo(u"/token"_s);
    ASSERT_EQ(polls.size(), 2);
    // The token path follows the device path that answered: /aps/rest/oauth2/device_authorization
    // leads to /aps/rest/oauth2/token, with no second search through the list.
    EXPECT_EQ(polls[0].path(), u"/aps/rest/oauth2/token"_s);
    EXPECT_EQ(polls[0].body,
        "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev-1&client_id=korvanta");
    EXPECT_EQ(secrets->getFhirAccessToken(), u"access-1"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-1"_s);
    // The whole object is compared, so a token written into the file would fail here; tokens
    // belong in the secret store.
    EXPECT_EQ(connectionFile(), (QJsonObject {{u"fhirBaseUrl"_s, baseUrl()}, {u"kontextId"_s, u""_s}}));
    EXPECT_EQ(changed.size(), 1);
    const FhirConnectionStatus status = awaitTask(service->getConnection());
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.fhirBaseUrl, baseUrl());
    EXPECT_TRUE(status.hasApiKey);
    EXPECT_TRUE(status.hasClientSecret);
    EXPECT_EQ(status.clientId, u"korvanta"_s);
    EXPECT_EQ(poll(*started.flowId).state, u"cancelled"_s) << "the flow ends with its success";
}

TEST_F(PairingTest, OAuthGoesToTheFixedPortOfTheFhirHost)
{
    FakePracticeServer fhir;
    // Port 0 lets the system pick a free port, so this server shares the host with the practice
    // server but not the port.
    ASSERT_TRUE(fhir.listen(practice.address(), 0));
    awaitTask(service->trustCertificate(fhir.certificate().fingerprint(), fhir.host(), fhir.port()));

    const FhirDeviceFlowStartResult started = awaitTask(service->startDeviceFlow(fhir.url(u"/fhir/r4"_s)));

    ASSERT_TRUE(started.flowId);
    // The server named in the URL gets no request at all; the device request arrives at the
    // practice server instead.
    EXPECT_TRUE(fhir.requests().isEmpty());
    EXPECT_EQ(requestsTo(u"/device_authorization"_s).size(), 1);
}

TEST_F(PairingTest, OnlyAWebAddressIsOfferedForVerification)
{
    struct Case {
        const char *name;
        QByteArray answer;
        QString uri;
    };
    // The complete address wins over the plain one, and only http and https pass. Other schemes
    // give the same empty address as an answer that names none. The script case needs its own raw
    // string delimiter because its text contains a closing parenthesis followed by a quote, which
    // would end a plain raw string early.
    const QList<Case> cases = {
        {"complete and plain", deviceAnswer, u"https://t2med.example/verify?code=ABCD-EFGH"_s},
        {"plain only", R"({"device_code":"d","verification_uri":"http://praxis.local/verify"})",
            u"http://praxis.local/verify"_s},
        {"neither", R"({"device_code":"d","user_code":"X"})", QString()},
        {"script", R"json({"device_code":"d","verification_uri_complete":"javascript:alert(1)"})json", QString()},
        {"file", R"({"device_code":"d","verification_uri":"file:///etc/passwd"})", QString()},
    };
    for (const Case &c : cases) {
        oauth.deviceResponse = jsonAnswer(c.answer);
        EXPECT_EQ(start().verificationUri, c.uri) << c.name;
    }
}

// ---- The pace of the polls ------------------------------------------------------------------

TEST_F(PairingTest, TheTokenEndpointIsAskedNoSoonerThanTheAnnouncedInterval)
{
    struct Case {
        const char *name;
        QByteArray interval; // the answer's member, as JSON
        std::chrono::milliseconds gap;
    };
    // Zero, negative, missing and non-numeric values all fall back to 5 s, and a fraction is
    // rounded up, so 2.5 becomes 3 s and the server is never asked early.
    const QList<Case> cases = {
        {"announced 2 s", R"(,"interval":2)", 2s},
        {"announced 7 s", R"(,"interval":7)", 7s},
        {"a fraction counts as the next whole second", R"(,"interval":2.5)", 3s},
        {"none announced", "", 5s},
        {"zero", R"(,"interval":0)", 5s},
        {"negative", R"(,"interval":-3)", 5s},
        {"not a number", R"(,"interval":"3")", 5s},
    };
    for (const Case &c : cases) {
        // Each interval text brings its own leading comma, so the empty one still leaves valid
        // JSON.
        oauth.deviceResponse = jsonAnswer(R"({"device_code":"d")" + c.interval + "}");
        oauth.tokenAnswers = {jsonAnswer(R"({"error":"authorization_pending"})", 400)};
        // The expected counts start from zero in each case.
        oauth.tokenRequests = 0;
        const QString flowId = *start().flowId;

        // From the authorisation to the first poll, then from each answer to the next poll.
        for (int round = 1; round <= 2; ++round) {
            // One millisecond short of the interval, the poll is answered as pending without a
            // request. With 2 s announced, the polls at 1999 ms and 2000 ms give 0 and 1 requests,
            // those at 3999 ms and 4000 ms give 1 and 2. The early poll does not restart the wait,
            // or the one a millisecond later would send nothing.
            clock.advance(c.gap - 1ms);
            EXPECT_EQ(pollNow(flowId).state, u"pending"_s) << c.name;
            EXPECT_EQ(oauth.tokenRequests, round - 1) << c.name << ", round " << round;
            clock.advance(1ms);
            EXPECT_EQ(pollNow(flowId).state, u"pending"_s) << c.name;
            EXPECT_EQ(oauth.tokenRequests, round) << c.name << ", round " << round;
        }
    }
}

TEST_F(PairingTest, EachSlowDownWidensTheIntervalByFiveSecondsForTheRestOfTheFlow)
{
    // Three answers serve four requests: the last one is given again.
    oauth.tokenAnswers = {jsonAnswer(R"({"error":"slow_down"})", 400), jsonAnswer(R"({"error":"slow_down"})", 400),
        jsonAnswer(R"({"error":"authorization_pending"})", 400)};
    const QString flowId = *start().flowId;

    struct Step {
        std::chrono::milliseconds after; // since the step before
        int tokenRequests;
        bool slowDown;
    };
    const QList<Step> steps = {
        {4999ms, 0, false},
        {1ms, 1, true}, // 5 s announced; from now on 10 s
        {9999ms, 1, false},
        {1ms, 2, true}, // from now on 15 s
        {14999ms, 2, false},
        {1ms, 3, false},
        {14999ms, 3, false},
        {1ms, 4, false}, // a pending answer keeps the wider interval
    };
    // The steps build on one another within a single flow, so a wrong wait in one step shifts
    // those after it.
    for (qsizetype i = 0; i < steps.size(); ++i) {
        clock.advance(steps[i].after);
        const FhirDeviceFlowPollResult result = pollNow(flowId);
        EXPECT_EQ(result.state, u"pending"_s) << "step " << i;
        // The flag is set only on the poll that received the server's "slow_down". A poll held
        // back by the service itself reports plain pending, even while the wider interval applies.
        EXPECT_EQ(result.slowDown, steps[i].slowDown) << "step " << i;
        EXPECT_EQ(oauth.tokenRequests, steps[i].tokenRequests) << "step " << i;
    }
}

// A device-authorisation server that holds its clients to their interval: a poll sooner than
// the interval after the previous request answers "slow_down" and widens the interval by five
// seconds. The user confirms the code at a set time; the code expires after ten minutes.
struct StrictDeviceServer {
    // Shares the clock with the service under test, so both sides measure the same time. The clock
    // has to outlive this server.
    const ManualClock &clock;
    std::chrono::seconds interval {5};
    // Makes the first poll count as too soon even if it came on time; used up by that poll.
    bool slowDownFirstPoll = false;
    std::chrono::seconds confirmedAfter {40};
    std::chrono::steady_clock::time_point authorizedAt {};
    std::chrono::steady_clock::time_point lastRequest {};
    int slowDowns = 0;

    HttpResponse answer(const HttpRequest &request)
    {
        const auto now = clock.steadyNow();
        if (request.path().endsWith(u"/device_authorization"_s)) {
            authorizedAt = lastRequest = now;
            return jsonAnswer(R"({"device_code":"dev-1","user_code":"ABCD","expires_in":600,"interval":5})");
        }
        // The exchange reads the flag and clears it in one go. It is evaluated only when the poll
        // came on time, so a poll that really is too soon leaves the flag set for a later one.
        const bool tooSoon = now - lastRequest < interval || std::exchange(slowDownFirstPoll, false);
        // Set for refused polls as well, so a client that asks too soon has to wait the full
        // interval again from that moment.
        lastRequest = now;
        // Checked before the pace, so an expired code is reported as expired even to a client that
        // polls too soon.
        if (now - authorizedAt >= 600s)
            return jsonAnswer(R"({"error":"expired_token"})", 400);
        if (tooSoon) {
            // Takes effect from the next poll on: after one refusal the client has to leave 10 s
            // between requests, after two 15 s.
            interval += 5s;
            ++slowDowns;
            return jsonAnswer(R"({"error":"slow_down"})", 400);
        }
        if (now - authorizedAt < confirmedAfter)
            return jsonAnswer(R"({"error":"authorization_pending"})", 400);
        return jsonAnswer(R"({"access_token":"access-1","refresh_token":"refresh-1"})");
    }
};

// The panel ticks every 2.5 s, but only some ticks reach the server. Unhindered, requests go out
// at 5, 10 and so on up to 40 s, when the code is confirmed. With one "slow_down" at 5 s they
// follow at 15, 25, 35 and 45 s, and the last one succeeds. A service that kept its 5 s would be
// refused again and raise the count above 1.
TEST_F(PairingTest, APairingPolledAtThePanelsPaceKeepsToTheServersInterval)
{
    struct Case {
        const char *name;
        bool slowDownFirstPoll;
        int slowDowns;
    };
    const QList<Case> cases = {
        {"a server that is never asked too soon", false, 0},
        {"a server that asks once to slow down", true, 1},
    };
    for (const Case &c : cases) {
        // A new server for each case, since the widened interval and the count must not carry
        // over.
        StrictDeviceServer server {clock};
        server.slowDownFirstPoll = c.slowDownFirstPoll;
        practice.setHandler([&server](const HttpRequest &request) { return server.answer(request); });
        const QString flowId = *start().flowId;

        FhirDeviceFlowPollResult result;
        // 240 ticks of 2.5 s make 600 s, the lifetime of the code, so the loop ends even if the
        // pairing never does.
        for (int tick = 0; tick < 240 && result.state != u"success"_s && result.state != u"error"_s; ++tick) {
            clock.advance(2500ms);
            result = pollNow(flowId);
        }

        EXPECT_EQ(result.state, u"success"_s) << c.name << ": " << result.message.value_or(QString()).toStdString();
        EXPECT_EQ(server.slowDowns, c.slowDowns) << c.name;
    }
}

TEST_F(PairingTest, APairingEndsWithTheServersErrorAnswer)
{
    struct Case {
        const char *name;
        HttpResponse answer;
        QString message;
    };
    // The message is the server's description if there is one, otherwise its error code, otherwise
    // a fixed text. A 200 without an access token counts as a failure like the others.
    const QList<Case> cases = {
        {"denied", jsonAnswer(R"({"error":"access_denied","error_description":"Vom Benutzer abgelehnt"})", 400),
            u"Vom Benutzer abgelehnt"_s},
        {"expired", jsonAnswer(R"({"error":"expired_token"})", 400), u"expired_token"_s},
        {"not json", jsonAnswer("<html>Bad Gateway</html>", 502), u"Anmeldung fehlgeschlagen"_s},
        {"200 without token", jsonAnswer(R"({"token_type":"Bearer"})"), u"Anmeldung fehlgeschlagen"_s},
    };
    for (const Case &c : cases) {
        oauth.tokenAnswers = {c.answer};
        oauth.tokenRequests = 0;
        const QString flowId = *start().flowId;
        const FhirDeviceFlowPollResult result = poll(flowId);
        EXPECT_EQ(result.state, u"error"_s) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        // The error is reported once. After that the id is unknown to the service, so the panel
        // has to start a new pairing.
        EXPECT_EQ(poll(flowId).state, u"cancelled"_s) << c.name;
    }
    EXPECT_FALSE(awaitTask(service->getConnection()).connected);
}

TEST_F(PairingTest, APairingThatCannotStartSaysWhy)
{
    struct Case {
        const char *name;
        HttpResponse answer;
        QString text;
    };
    // A 401 gets a fixed hint about the client settings, other refusals show the server's
    // description, and with neither only the status number is left.
    const QList<Case> cases = {
        {"wrong client secret", jsonAnswer(R"({"error":"invalid_client"})", 401),
            u"Exception: OAuth-Fehler (401): Client-ID oder Client-Secret ungültig. Bitte Drittanbieter-Einstellungen in T2med prüfen."_s},
        {"server description", jsonAnswer(R"({"error":"x","error_description":"Client gesperrt"})", 400),
            u"Exception: Client gesperrt"_s},
        {"status only", jsonAnswer("{}", 500), u"Exception: Geräte-Autorisierung fehlgeschlagen (500)"_s},
    };
    for (const Case &c : cases) {
        // Every path gets the same answer here, so the choice between differing answers plays no
        // part; the next two tests cover that.
        practice.setHandler([&c](const HttpRequest &) { return c.answer; });
        EXPECT_EQ(failureText([&] { start(); }), c.text) << c.name;
    }

    // A dropped connection gives no HTTP status, so the message names the unreachable server
    // instead of a number.
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response;
        response.dropConnection = true;
        return response;
    });
    EXPECT_EQ(failureText([&] { start(); }),
        u"Exception: Geräte-Autorisierung fehlgeschlagen (Server nicht erreichbar)"_s);

    const auto textOf = [this](const QString &url) {
        return failureText([&] { awaitTask(service->startDeviceFlow(url)); });
    };
    // Blanks count as no address at all, which has its own message, apart from text that is no
    // address and from one with the wrong scheme.
    EXPECT_EQ(textOf(u"  "_s), u"Exception: FHIR-Basis-URL wird benötigt"_s);
    EXPECT_EQ(textOf(u"kein server"_s), u"FormatException: Ungültige FHIR-Basis-URL"_s);
    EXPECT_EQ(textOf(QString(u"http://"_s + practice.host() + u":16596/aps/fhir/api/r4"_s)),
        u"FormatException: Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. https://127.0.0.1:16596/aps/fhir/api/r4"_s);
}

TEST_F(PairingTest, AClientRefusedOnAnyPathIsTheErrorShown)
{
    const QString refused
        = u"Exception: OAuth-Fehler (401): Client-ID oder Client-Secret ungültig. Bitte Drittanbieter-Einstellungen in T2med prüfen."_s;
    const HttpResponse unknownRoute = jsonAnswer(R"({"error":"not_found","error_description":"unrecognized route"})", 404);
    struct Case {
        const char *name;
        QList<HttpResponse> answers; // for the three paths in the order they are tried
        QString text;
    };
    // A refused client outranks the 404s around it, wherever in the order it occurs. It is
    // recognised by the status 401, even with an empty body, or by the code invalid_client under
    // another status. In the last case the fixed hint, including its "(401)", replaces both the
    // real status 400 and the server's own description.
    const QList<Case> cases = {
        {"401 on the first path", {jsonAnswer(R"({"error":"invalid_client"})", 401), unknownRoute, unknownRoute},
            refused},
        {"401 without a body on the second path", {unknownRoute, jsonAnswer("", 401), unknownRoute}, refused},
        {"400 invalid_client on the first path",
            {jsonAnswer(R"({"error":"invalid_client","error_description":"Client authentication failed"})", 400),
                unknownRoute, unknownRoute},
            refused},
    };
    for (const Case &c : cases) {
        practice.setHandler([&c](const HttpRequest &request) {
            // The answer is chosen by the path asked for and not by a count of requests, so each
            // case holds however often a path is tried. Other paths give -1 and get a 404.
            const qsizetype path = QStringList {u"/oauth2/device_authorization"_s, u"/aps/oauth2/device_authorization"_s,
                u"/aps/rest/oauth2/device_authorization"_s}
                                       .indexOf(request.path());
            return path < 0 ? jsonAnswer("{}", 404) : c.answers.at(path);
        });
        EXPECT_EQ(failureText([&] { start(); }), c.text) << c.name;
    }
}

TEST_F(PairingTest, WhenEveryPathFailsTheMostTellingAnswerIsShown)
{
    const HttpResponse unknownRoute = jsonAnswer(R"({"error":"not_found","error_description":"unrecognized route"})", 404);
    const HttpResponse badEncoding = jsonAnswer(
        R"({"error":"invalid_request","error_description":"client_id and client_secret are not properly encoded"})", 400);
    struct Case {
        const char *name;
        QList<HttpResponse> answers; // for the three paths in the order they are tried
        QString text;
    };
    // A 400 with a description beats one without, and both a 400 and a 500 beat a 404. In the
    // third case the description from the first path is shown although a later path also answered
    // 400. Among 404s alone the last one counts, so the text comes from the third path.
    const QList<Case> cases = {
        {"the server's reason on the first path, 404s after it", {badEncoding, unknownRoute, unknownRoute},
            u"Exception: client_id and client_secret are not properly encoded"_s},
        {"the server's reason on the last path", {unknownRoute, unknownRoute, badEncoding},
            u"Exception: client_id and client_secret are not properly encoded"_s},
        {"a refusal with a reason before one without",
            {badEncoding, jsonAnswer(R"({"error":"invalid_request"})", 400), unknownRoute},
            u"Exception: client_id and client_secret are not properly encoded"_s},
        {"a refusal without a reason before a 404", {jsonAnswer(R"({"error":"invalid_request"})", 400), unknownRoute,
                                                        unknownRoute},
            u"Exception: Geräte-Autorisierung fehlgeschlagen (400)"_s},
        {"another status before a 404", {jsonAnswer("{}", 500), unknownRoute, unknownRoute},
            u"Exception: Geräte-Autorisierung fehlgeschlagen (500)"_s},
        {"only 404s: the last one", {jsonAnswer("{}", 404), jsonAnswer("{}", 404), unknownRoute},
            u"Exception: unrecognized route"_s},
    };
    const QStringList paths = {u"/oauth2/device_authorization"_s, u"/aps/oauth2/device_authorization"_s,
        u"/aps/rest/oauth2/device_authorization"_s};
    for (const Case &c : cases) {
        practice.setHandler([&c, &paths](const HttpRequest &request) {
            const qsizetype path = paths.indexOf(request.path());
            return path < 0 ? jsonAnswer("{}", 404) : c.answers.at(path);
        });
        EXPECT_EQ(failureText([&] { start(); }), c.text) << c.name;
    }
}

TEST_F(PairingTest, AnUntrustedCertificateDuringPairingIsReturnedNotRaised)
{
    // The flow starts under the first certificate, and the server changes it while the flow is
    // open.
    const QString flowId = *start().flowId;
    practice.setCertificate(testsupport::TestCertificate::generate(u"Another Practice"_s));
    // Counted after the change of certificate, to show at the end that neither the poll nor the
    // new start delivered a request under it.
    const qsizetype before = practice.requests().size();

    const FhirDeviceFlowPollResult polled = poll(flowId);
    EXPECT_EQ(polled.state, u"certificate"_s);
    ASSERT_TRUE(polled.certificateTrust);
    // A certificate was accepted for this server before, so the new one is reported as a mismatch
    // and not merely as unknown.
    EXPECT_TRUE(polled.certificateTrust->info.mismatch);
    // The pairing does not wait for a decision about the certificate; its id is spent.
    EXPECT_EQ(poll(flowId).state, u"cancelled"_s);

    const FhirDeviceFlowStartResult started = start();
    ASSERT_TRUE(started.certificateTrust);
    EXPECT_EQ(started.certificateTrust->info.fingerprint, practice.certificate().fingerprint());
    // A start stopped by the certificate brings only the certificate details, with no id or code
    // to show, so callers have to look at certificateTrust before they use flowId.
    EXPECT_FALSE(started.flowId);
    EXPECT_FALSE(started.userCode);
    EXPECT_EQ(practice.requests().size(), before);
}

TEST_F(PairingTest, CancellingOrRestartingEndsTheEarlierFlow)
{
    const QString first = *start().flowId;
    // Only one flow is open at a time: the second start ends the first without a call to
    // cancelDeviceFlow().
    const QString second = *start().flowId;
    EXPECT_NE(first, second);
    EXPECT_EQ(poll(first).state, u"cancelled"_s);

    service->cancelDeviceFlow(second);
    EXPECT_EQ(poll(second).state, u"cancelled"_s);
    // Ended flows are answered by the service itself, without asking the token endpoint.
    EXPECT_EQ(oauth.tokenRequests, 0);
}

TEST_F(PairingTest, APollThatFailsOnTheNetworkKeepsTheFlow)
{
    const QString flowId = *start().flowId;
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response;
        response.dropConnection = true;
        return response;
    });
    // A lost connection is raised as an exception and not returned as the state "error", which
    // would end the flow.
    EXPECT_THROW(poll(flowId), FhirError);

    // With the scripted answers back in place the same id goes on to success, so the user need not
    // confirm a new code.
    practice.setHandler([this](const HttpRequest &request) { return oauth.answer(request); });
    EXPECT_EQ(poll(flowId).state, u"success"_s);
}

TEST_F(PairingTest, ATokenAnswerWithoutRefreshTokenKeepsTheStoredOne)
{
    // Stored before the pairing, so that both ways of receiving tokens, the poll and the later
    // refresh, have something to overwrite by mistake.
    awaitTask(secrets->saveFhirRefreshToken(u"refresh-kept"_s));
    oauth.tokenAnswers = {jsonAnswer(R"({"access_token":"access-1"})")};

    EXPECT_EQ(poll(*start().flowId).state, u"success"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-kept"_s);

    oauth.tokenAnswers = {jsonAnswer(R"({"access_token":"access-2"})")};
    EXPECT_TRUE(awaitTask(service->refreshAccessToken()));
    EXPECT_EQ(secrets->getFhirAccessToken(), u"access-2"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-kept"_s);
    // The kept token is also the one sent, so it stays usable for the next refresh.
    EXPECT_EQ(requestsTo(u"/token"_s).last().body, "grant_type=refresh_token&refresh_token=refresh-kept&client_id=korvanta");
}

} // namespace
} // namespace fhirtest
