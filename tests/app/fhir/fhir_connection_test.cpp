/*
 * Tests how the FHIR service pairs with a practice system, keeps or drops the connection and
 * reports failures, by running it against a fake server in the same process. A test scripts the
 * server's answers, calls the service, waits for the task and then compares three things: the
 * result, the requests the server saw, and what was left in the secret store, the connection file
 * and the base URL preference. The fixture's clock is moved by hand, so waiting times are checked
 * without waiting. The server handler reads its script at each request, so answers can be
 * exchanged in the middle of a test.
 */
#include "fhir_test_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace fhirtest {
namespace {

// Both verification addresses are present and differ in their query, so a test can tell which one
// the service picked.
const QByteArray deviceAnswer = R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
                                R"("verification_uri":"https://t2med.example/verify",)"
                                R"("verification_uri_complete":"https://t2med.example/verify?code=ABCD-EFGH",)"
                                R"("expires_in":600,"interval":5})";

// The OAuth side of the practice system: the device authorisation answers at one of the three
// paths, and token requests get the scripted answers in turn (the last one repeats).
struct OAuthServer {
    // Only this exact path answers a device authorisation; the other candidates get a 404, which
    // makes the service move on to the next one.
    QString devicePath = u"/oauth2/device_authorization"_s;
    HttpResponse deviceResponse = jsonAnswer(deviceAnswer);
    // Must hold at least one answer, because the index is cut to the last position and an empty
    // list has none.
    QList<HttpResponse> tokenAnswers {jsonAnswer(R"({"access_token":"access-1","refresh_token":"refresh-1"})")};
    // Counts every token request, also those past the end of the script, so tests use it to prove
    // that a poll did or did not reach the server.
    int tokenRequests = 0;

    // Chooses by the end of the path. A device authorisation must also match the configured path,
    // while a token request is answered under any prefix.
    HttpResponse answer(const HttpRequest &request)
    {
        const QString path = request.path();
        if (path.endsWith(u"/device_authorization"_s))
            return path == devicePath ? deviceResponse : jsonAnswer("{}", 404);
        if (path.endsWith(u"/token"_s))
            return tokenAnswers.at(std::min<qsizetype>(tokenRequests++, tokenAnswers.size() - 1));
        // Whatever is not OAuth is taken as a FHIR search and gets a bundle made for the count 1.
        return bundleOf(1);
    }
};

class ConnectionTest : public FhirServiceTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the lines below use what it sets up. With the
        // certificate trusted here, a test meets a certificate question only after it changes the
        // certificate or the server.
        FhirServiceTest::SetUp();
        trustPractice();
        // The handler captures the fixture and not a copy of the script, so a test can change
        // oauth after this point and the next request sees it.
        practice.setHandler([this](const HttpRequest &request) { return oauth.answer(request); });
    }

    FhirDeviceFlowStartResult start() { return awaitTask(service->startDeviceFlow(baseUrl())); }
    FhirDeviceFlowPollResult poll(const QString &flowId) { return awaitTask(service->pollDeviceFlow(flowId)); }

    // Keeps the order in which the requests arrived. Matching the end of the path finds the
    // requests under every prefix, which shows how many candidates were tried.
    QList<HttpRequest> requestsTo(const QString &pathEnd) const
    {
        QList<HttpRequest> found;
        for (const HttpRequest &request : practice.requests()) {
            if (request.path().endsWith(pathEnd))
                found.append(request);
        }
        return found;
    }

    OAuthServer oauth;
};

// ---- Pairing --------------------------------------------------------------------------------

TEST_F(ConnectionTest, PairingTriesThePathsInTurnAndSucceedsAfterPending)
{
    // The last candidate is the one that answers, so the service has to pass two 404 answers
    // first.
    oauth.devicePath = u"/aps/rest/oauth2/device_authorization"_s;
    oauth.tokenAnswers = {jsonAnswer(R"({"error":"authorization_pending"})", 400),
        jsonAnswer(R"({"access_token":"access-1","refresh_token":"refresh-1","token_type":"Bearer"})")};
    awaitTask(secrets->saveFhirClientSecret(u"s3cret"_s));
    // The API key is configured to show below that OAuth requests leave it out.
    environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"api-key-1"_s);
    // The spy is in place before the pairing starts, so a signal sent too early would be counted
    // as well.
    QSignalSpy changed(service.get(), &FhirContextService::changed);

    const FhirDeviceFlowStartResult started = start();

    ASSERT_TRUE(started.flowId);
    EXPECT_FALSE(started.certificateTrust);
    EXPECT_EQ(started.userCode, u"ABCD-EFGH"_s);
    // The complete address wins over the plain one, because it already carries the user code.
    EXPECT_EQ(started.verificationUri, u"https://t2med.example/verify?code=ABCD-EFGH"_s);
    const QList<HttpRequest> deviceRequests = requestsTo(u"/device_authorization"_s);
    // A fatal check, since the lines below index into the list.
    ASSERT_EQ(deviceRequests.size(), 3);
    EXPECT_EQ(deviceRequests[0].path(), u"/oauth2/device_authorization"_s);
    EXPECT_EQ(deviceRequests[1].path(), u"/aps/oauth2/device_authorization"_s);
    EXPECT_EQ(deviceRequests[2].path(), u"/aps/rest/oauth2/device_authorization"_s);
    for (const HttpRequest &request : deviceRequests) {
        EXPECT_EQ(request.method, "POST");
        // The form body encodes the slashes of the scope as %2F.
        EXPECT_EQ(request.body, "client_id=korvanta&scope=t2med%2Faps%2Ffhir");
        EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
        // The client secret travels in the Basic header, as the Base64 form of client id, colon
        // and secret, and not in the body.
        EXPECT_EQ(request.header("authorization"), "Basic " + QByteArray("korvanta:s3cret").toBase64());
        EXPECT_FALSE(request.headers.contains("x-api-key"));
        EXPECT_FALSE(request.headers.contains("accept"));
    }

    const FhirDeviceFlowPollResult pending = poll(*started.flowId);
    EXPECT_EQ(pending.state, u"pending"_s);
    EXPECT_FALSE(pending.slowDown);
    // A pending answer changes nothing in the connection, so listeners must not be told anything
    // yet.
    EXPECT_TRUE(changed.isEmpty());

    const FhirDeviceFlowPollResult success = poll(*started.flowId);
    EXPECT_EQ(success.state, u"success"_s);
    const QList<HttpRequest> polls = requestsTo(u"/token"_s);
    // Two polls make two token requests and no more: the service does not search again but stays
    // with the prefix that answered the device authorisation, here /aps/rest.
    ASSERT_EQ(polls.size(), 2);
    EXPECT_EQ(polls[0].path(), u"/aps/rest/oauth2/token"_s);
    EXPECT_EQ(polls[0].body,
        "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&device_code=dev-1&client_id=korvanta");
    EXPECT_EQ(secrets->getFhirAccessToken(), u"access-1"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-1"_s);
    // The file holds the address and the context id only. The tokens went to the secret store, and
    // a token in this file would break the comparison.
    EXPECT_EQ(connectionFile(), (QJsonObject {{u"fhirBaseUrl"_s, baseUrl()}, {u"kontextId"_s, u""_s}}));
    EXPECT_EQ(changed.size(), 1);
    const FhirConnectionStatus status = awaitTask(service->getConnection());
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.fhirBaseUrl, baseUrl());
    EXPECT_TRUE(status.hasApiKey);
    EXPECT_TRUE(status.hasClientSecret);
    EXPECT_EQ(status.clientId, u"korvanta"_s);
    // A finished flow is forgotten, so its id is then treated like that of a cancelled one.
    EXPECT_EQ(poll(*started.flowId).state, u"cancelled"_s) << "the flow ends with its success";
}

TEST_F(ConnectionTest, OAuthGoesToTheFixedPortOfTheFhirHost)
{
    FakePracticeServer fhir;
    // Port 0 lets the system choose a free port, so this server shares the address of the practice
    // server but not its port.
    ASSERT_TRUE(fhir.listen(practice.address(), 0));
    // Trusted beforehand, so that an empty request list below cannot be put down to an unknown
    // certificate.
    awaitTask(service->trustCertificate(fhir.certificate().fingerprint(), fhir.host(), fhir.port()));

    const FhirDeviceFlowStartResult started = awaitTask(service->startDeviceFlow(fhir.url(u"/fhir/r4"_s)));

    ASSERT_TRUE(started.flowId);
    // The FHIR server sees no request at all. The practice server on the same host sees exactly
    // one, because the first candidate path already answers there.
    EXPECT_TRUE(fhir.requests().isEmpty());
    EXPECT_EQ(requestsTo(u"/device_authorization"_s).size(), 1);
}

TEST_F(ConnectionTest, OnlyAWebAddressIsOfferedForVerification)
{
    struct Case {
        const char *name;
        QByteArray answer;
        QString uri;
    };
    // The complete address is preferred, the plain one is the fallback, and only http and https
    // pass. Other schemes give an empty text instead of an error, so the pairing itself still
    // starts. The script case needs its own raw string delimiter, because its text contains the
    // characters that would end a plain one.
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

TEST_F(ConnectionTest, SlowDownWidensTheGapBetweenPollsByFiveSeconds)
{
    // The second answer is an ordinary pending one and repeats, which lets the test see whether
    // the wider gap outlasts the slow_down answer.
    oauth.tokenAnswers = {jsonAnswer(R"({"error":"slow_down"})", 400),
        jsonAnswer(R"({"error":"authorization_pending"})", 400)};
    const QString flowId = *start().flowId;

    // To the caller slow_down is still a pending state, with a flag added; the flow goes on.
    const FhirDeviceFlowPollResult slowDown = poll(flowId);
    EXPECT_EQ(slowDown.state, u"pending"_s);
    EXPECT_TRUE(slowDown.slowDown);
    EXPECT_EQ(oauth.tokenRequests, 1);

    // The caller keeps its pace of 2.5 s; the server is asked again only 7.5 s after the last poll.
    for (const auto at : {2500ms, 5000ms, 7499ms}) {
        now = at;
        // Polls that come too early are answered as pending by the service itself, so the request
        // count stays at 1.
        EXPECT_EQ(poll(flowId).state, u"pending"_s);
        EXPECT_EQ(oauth.tokenRequests, 1) << at.count();
    }
    // The gap is 2.5 s plus 5 s, and its limit is inclusive: 7499 ms is too early, 7500 ms is
    // enough.
    now = 7500ms;
    EXPECT_EQ(poll(flowId).state, u"pending"_s);
    EXPECT_EQ(oauth.tokenRequests, 2);
    // Only 5 s have passed since the request at 7.5 s. The next one is due at 7.5 + 7.5 = 15 s.
    now = 12500ms;
    poll(flowId);
    EXPECT_EQ(oauth.tokenRequests, 2) << "the wider gap holds for every later poll";
    now = 15000ms;
    poll(flowId);
    EXPECT_EQ(oauth.tokenRequests, 3);
}

TEST_F(ConnectionTest, APairingEndsWithTheServersErrorAnswer)
{
    struct Case {
        const char *name;
        HttpResponse answer;
        QString message;
    };
    // The message is the server's description if there is one, otherwise its error code, otherwise
    // a fixed text. A 200 answer without an access token counts as a failure too.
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
        // An error answer ends the flow, so the caller has to start a new pairing instead of
        // polling on.
        EXPECT_EQ(poll(flowId).state, u"cancelled"_s) << c.name;
    }
    // None of the failed pairings may leave a connection behind.
    EXPECT_FALSE(awaitTask(service->getConnection()).connected);
}

TEST_F(ConnectionTest, APairingThatCannotStartSaysWhy)
{
    struct Case {
        const char *name;
        HttpResponse answer;
        QString text;
    };
    // Here the failure is raised, not returned in the result. A refused client gets a text of its
    // own, a description from the server is passed on, and without either the text names the HTTP
    // status.
    const QList<Case> cases = {
        {"wrong client secret", jsonAnswer(R"({"error":"invalid_client"})", 401),
            u"Exception: OAuth-Fehler (401): Client-ID oder Client-Secret ungültig. Bitte Drittanbieter-Einstellungen in T2med prüfen."_s},
        {"server description", jsonAnswer(R"({"error":"x","error_description":"Client gesperrt"})", 400),
            u"Exception: Client gesperrt"_s},
        {"status only", jsonAnswer("{}", 500), u"Exception: Geräte-Autorisierung fehlgeschlagen (500)"_s},
    };
    for (const Case &c : cases) {
        // The handler refers to the case in the list instead of copying it. That holds because the
        // list outlives the loop and another handler is installed right after it.
        practice.setHandler([&c](const HttpRequest &) { return c.answer; });
        EXPECT_EQ(failureText([&] { start(); }), c.text) << c.name;
    }

    // A dropped connection has no HTTP status, so the text says that the server cannot be reached.
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response;
        response.dropConnection = true;
        return response;
    });
    EXPECT_EQ(failureText([&] { start(); }),
        u"Exception: Geräte-Autorisierung fehlgeschlagen (Server nicht erreichbar)"_s);

    // Unlike start(), this takes any address, so that bad input can be tried. A blank one has its
    // own message, while text that is no address and an address without https are reported as
    // format errors.
    const auto textOf = [this](const QString &url) {
        return failureText([&] { awaitTask(service->startDeviceFlow(url)); });
    };
    EXPECT_EQ(textOf(u"  "_s), u"Exception: FHIR-Basis-URL wird benötigt"_s);
    EXPECT_EQ(textOf(u"kein server"_s), u"FormatException: Ungültige FHIR-Basis-URL"_s);
    EXPECT_EQ(textOf(QString(u"http://"_s + practice.host() + u":16596/aps/fhir/api/r4"_s)),
        u"FormatException: Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. https://127.0.0.1:16596/aps/fhir/api/r4"_s);
}

TEST_F(ConnectionTest, AnUntrustedCertificateDuringPairingIsReturnedNotRaised)
{
    // The flow starts while the old certificate is still trusted. The new one then meets a host
    // that is already known with another fingerprint, which is what mismatch reports.
    const QString flowId = *start().flowId;
    practice.setCertificate(testsupport::TestCertificate::generate(u"Another Practice"_s));
    const qsizetype before = practice.requests().size();

    const FhirDeviceFlowPollResult polled = poll(flowId);
    EXPECT_EQ(polled.state, u"certificate"_s);
    ASSERT_TRUE(polled.certificateTrust);
    EXPECT_TRUE(polled.certificateTrust->info.mismatch);
    // The certificate question ends the flow. After the user has decided, a new pairing is needed.
    EXPECT_EQ(poll(flowId).state, u"cancelled"_s);

    const FhirDeviceFlowStartResult started = start();
    ASSERT_TRUE(started.certificateTrust);
    // The result carries the fingerprint of the certificate the server shows now, so that the user
    // can compare it.
    EXPECT_EQ(started.certificateTrust->info.fingerprint, practice.certificate().fingerprint());
    EXPECT_FALSE(started.flowId);
    EXPECT_FALSE(started.userCode);
    // The connection is stopped before an HTTP request is sent, so neither the poll nor the new
    // start gave the unknown server a device code or a client secret.
    EXPECT_EQ(practice.requests().size(), before);
}

TEST_F(ConnectionTest, CancellingOrRestartingEndsTheEarlierFlow)
{
    const QString first = *start().flowId;
    // There is one flow at a time: a new start replaces the earlier one, whose id is then answered
    // as cancelled.
    const QString second = *start().flowId;
    EXPECT_NE(first, second);
    EXPECT_EQ(poll(first).state, u"cancelled"_s);

    service->cancelDeviceFlow(second);
    EXPECT_EQ(poll(second).state, u"cancelled"_s);
    // Polls for an ended flow are answered locally and never reach the server.
    EXPECT_EQ(oauth.tokenRequests, 0);
}

TEST_F(ConnectionTest, APollThatFailsOnTheNetworkKeepsTheFlow)
{
    const QString flowId = *start().flowId;
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response;
        response.dropConnection = true;
        return response;
    });
    // A network failure is raised and not reported as a state. It says nothing about the pairing,
    // so the flow stays alive, in contrast to an error answer from the server.
    EXPECT_THROW(poll(flowId), FhirError);

    practice.setHandler([this](const HttpRequest &request) { return oauth.answer(request); });
    // The same id goes on to success once the server answers again.
    EXPECT_EQ(poll(flowId).state, u"success"_s);
}

TEST_F(ConnectionTest, ATokenAnswerWithoutRefreshTokenKeepsTheStoredOne)
{
    // Stored before the pairing, so the test can see whether an answer without a refresh token
    // clears it.
    awaitTask(secrets->saveFhirRefreshToken(u"refresh-kept"_s));
    oauth.tokenAnswers = {jsonAnswer(R"({"access_token":"access-1"})")};

    EXPECT_EQ(poll(*start().flowId).state, u"success"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-kept"_s);

    // One token request was already made, but min(1, 0) = 0 still picks the new answer from the
    // shorter list.
    oauth.tokenAnswers = {jsonAnswer(R"({"access_token":"access-2"})")};
    EXPECT_TRUE(awaitTask(service->refreshAccessToken()));
    EXPECT_EQ(secrets->getFhirAccessToken(), u"access-2"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-kept"_s);
    // The kept token is not just stored but also the one sent to the server.
    EXPECT_EQ(requestsTo(u"/token"_s).last().body, "grant_type=refresh_token&refresh_token=refresh-kept&client_id=korvanta");
}

TEST_F(ConnectionTest, ARefreshWithoutRefreshTokenOrWithRefusalsGivesFalse)
{
    // No connection has been made here, so the preference supplies the address for the refresh.
    preference.value = baseUrl();
    EXPECT_FALSE(awaitTask(service->refreshAccessToken()));
    // Without a refresh token there is nothing to send, so the answer is false and the server is
    // not asked.
    EXPECT_EQ(oauth.tokenRequests, 0);

    awaitTask(secrets->saveFhirRefreshToken(u"refresh-1"_s));
    oauth.tokenAnswers = {jsonAnswer(R"({"error":"invalid_grant"})", 400)};
    EXPECT_FALSE(awaitTask(service->refreshAccessToken()));
    // A refusal on one path does not end the attempt. After three refusals the result is false,
    // not an exception.
    EXPECT_EQ(oauth.tokenRequests, 3) << "every token path is tried";
}

// ---- Manual connection, disconnection and base URL -------------------------------------------

TEST_F(ConnectionTest, DisconnectingRemovesTokensAndRecordButKeepsSecretTrustAndPreference)
{
    awaitTask(secrets->saveFhirClientSecret(u"client-secret"_s));
    awaitTask(secrets->saveFhirRefreshToken(u"refresh-1"_s));
    // The token is given with spaces around it and stored without them.
    const FhirConnectionStatus connected = awaitTask(service->setManualConnection(u"  token-1  "_s, baseUrl()));
    EXPECT_TRUE(connected.connected);
    EXPECT_EQ(secrets->getFhirAccessToken(), u"token-1"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-1"_s) << "a manual connection keeps the refresh token";
    EXPECT_TRUE(QFile::exists(contextFile(u"connection.json"_s)));
    // This pairing is still open when the connection is removed, so that the last two checks can
    // follow it.
    const QString flowId = *start().flowId;
    preference.value = baseUrl();

    const FhirConnectionStatus status = awaitTask(service->disconnect());

    EXPECT_FALSE(status.connected);
    // The status shows no address after disconnecting, although the preference set above still has
    // one.
    EXPECT_TRUE(status.fhirBaseUrl.isEmpty());
    EXPECT_TRUE(status.clientId.isEmpty());
    EXPECT_TRUE(secrets->getFhirAccessToken().isEmpty());
    EXPECT_TRUE(secrets->getFhirRefreshToken().isEmpty());
    EXPECT_FALSE(QFile::exists(contextFile(u"connection.json"_s)));
    // What stays is what a later connection needs again: client secret, trusted certificates and
    // the configured address.
    EXPECT_EQ(secrets->getFhirClientSecret(), u"client-secret"_s);
    EXPECT_TRUE(QFile::exists(contextFile(u"trusted-certificates.json"_s)));
    EXPECT_EQ(preference.value, baseUrl());
    // Disconnecting does not cancel an open flow, so this poll still fetches tokens and writes a
    // new connection.
    EXPECT_EQ(poll(flowId).state, u"success"_s) << "a pending pairing survives";
    EXPECT_TRUE(awaitTask(service->getConnection()).connected) << "the pairing connected again";
}

TEST_F(ConnectionTest, AManualConnectionNeedsTokenAndBaseUrl)
{
    // One case lacks the token, the other has a blank address. Both give the same message, and
    // neither part may be stored alone.
    for (const auto &[token, url] : {std::pair(u""_s, baseUrl()), std::pair(u"token"_s, u"  "_s)}) {
        EXPECT_EQ(failureText([&] { awaitTask(service->setManualConnection(token, url)); }),
            u"Exception: FHIR-Basis-URL und Zugriffstoken werden benötigt"_s);
    }
    EXPECT_TRUE(secrets->getFhirAccessToken().isEmpty());
    EXPECT_FALSE(QFile::exists(contextFile(u"connection.json"_s)));
}

TEST_F(ConnectionTest, ChangingTheBaseUrlKeepsThePairingOnlyOnTheSameServer)
{
    const QString host = practice.host();
    struct Case {
        const char *name;
        QString newUrl;
        bool staysConnected;
        QString recordUrl;
    };
    // The origin is host and port. Another path on it keeps the pairing and rewrites the address
    // in the record; another port or host drops the connection, and the record then has no
    // address.
    const QList<Case> cases = {
        {"same origin, other path", u"https://"_s + host + u":16596/fhir/r4/"_s, true,
            u"https://"_s + host + u":16596/fhir/r4"_s},
        {"same url", baseUrl(), true, baseUrl()},
        {"other port", u"https://"_s + host + u":16597/aps/fhir/api/r4"_s, false, QString()},
        {"other host", u"https://praxis.example:16596/aps/fhir/api/r4"_s, false, QString()},
    };
    for (const Case &c : cases) {
        // Connects again in each pass, since an earlier case may have dropped the connection.
        connectManually(u"token-1"_s);
        awaitTask(service->updateConfiguredBaseUrl(c.newUrl));
        // The preference takes the new address in every case, also when the pairing is lost, and a
        // slash at the end is removed.
        EXPECT_EQ(preference.value, c.newUrl.endsWith(u'/') ? c.newUrl.chopped(1) : c.newUrl) << c.name;
        EXPECT_EQ(awaitTask(service->getConnection()).connected, c.staysConnected) << c.name;
        EXPECT_EQ(connectionFile().value(u"fhirBaseUrl"_s).toString(), c.recordUrl) << c.name;
    }
}

TEST_F(ConnectionTest, AnUnusableBaseUrlChangesNothing)
{
    connectManually(u"token-1"_s);
    // The raw bytes are kept, so even a change of layout in the file would be noticed.
    const QByteArray fileBefore = readContextFile(u"connection.json"_s);
    // Refused are http, a user name, a query, a fragment, text that is no address and an empty
    // text. The check comes before any write, so preference, record and connection stay as they
    // were.
    for (const QString &url : {u"http://127.0.0.1:16596/aps/fhir/api/r4"_s, u"https://user@host/fhir"_s,
             u"https://host/fhir?x=1"_s, u"https://host/fhir#f"_s, u"kein server"_s, u""_s}) {
        EXPECT_EQ(failureText([&] { awaitTask(service->updateConfiguredBaseUrl(url)); }),
            u"FormatException: Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. https://127.0.0.1:16596/aps/fhir/api/r4"_s)
            << url.toStdString();
    }
    EXPECT_EQ(preference.storeCalls, 0);
    EXPECT_EQ(readContextFile(u"connection.json"_s), fileBefore);
    EXPECT_TRUE(awaitTask(service->getConnection()).connected);
}

TEST(SameFhirOriginTest, ComparesHttpsHostAndPortOnly)
{
    struct Case {
        QString a;
        QString b;
        bool same;
    };
    // Upper and lower case in scheme and host, spaces around the address and a written default
    // port of 443 make no difference. An address that is not acceptable as a base URL matches
    // nothing, so two equal http addresses still give false.
    const QList<Case> cases = {
        {u"https://Host.example/a"_s, u" https://host.example:443/b "_s, true},
        {u"HTTPS://host:16596/a"_s, u"https://host:16596"_s, true},
        {u"https://host:16596/a"_s, u"https://host:16597/a"_s, false},
        {u"http://host/a"_s, u"http://host/a"_s, false},
        {u"https://u@host/a"_s, u"https://host/a"_s, false},
        {u"https://host/a?q"_s, u"https://host/a"_s, false},
        {u"https://host/a#f"_s, u"https://host/a"_s, false},
        {u""_s, u"https://host/a"_s, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sameFhirOrigin(c.a, c.b), c.same) << c.a.toStdString() << " / " << c.b.toStdString();
}

TEST_F(ConnectionTest, AnOlderConnectionFileStaysConnectedAndLosesItsSecretsOnTheNextWrite)
{
    // In this layout the tokens and the client secret sit in the connection file itself.
    writeContextFile(u"connection.json"_s,
        R"({"fhirBaseUrl": ")" + baseUrl().toUtf8()
            + R"(", "kontextId": "K-1", "accessToken": "old-access", "refreshToken": "old-refresh", "clientSecret": "old-secret"})");
    // A new service is made once the file is in place, so it starts from this content.
    service = makeService();

    const FhirConnectionStatus status = awaitTask(service->getConnection());
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.kontextId, u"K-1"_s);
    EXPECT_TRUE(status.hasClientSecret);

    const QByteArray original = readContextFile(u"connection.json"_s);
    // The slash at the end is removed before the comparison, so the address counts as unchanged,
    // and the secrets stay in the file for now.
    awaitTask(service->updateConfiguredBaseUrl(baseUrl() + u"/"_s));
    EXPECT_EQ(readContextFile(u"connection.json"_s), original) << "an unchanged base URL does not write";
    awaitTask(service->updateConfiguredBaseUrl(practice.url(u"/fhir"_s)));
    // The first real write reduces the file to address and context id, and the three secrets must
    // be found in the secret store afterwards. If they were dropped without being moved, the
    // connection would be lost.
    EXPECT_EQ(connectionFile(), (QJsonObject {{u"fhirBaseUrl"_s, practice.url(u"/fhir"_s)}, {u"kontextId"_s, u"K-1"_s}}));
    EXPECT_EQ(secrets->getFhirAccessToken(), u"old-access"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"old-refresh"_s);
    EXPECT_EQ(secrets->getFhirClientSecret(), u"old-secret"_s);
    // A further service has only the short file and the secret store to work from, and still finds
    // the connection.
    EXPECT_TRUE(awaitTask(makeService()->getConnection()).connected);
}

// ---- Start-up migration ---------------------------------------------------------------------

TEST_F(FhirServiceTest, TheStartUpCopiesTheConnectionsBaseUrlOnlyIntoAnUnsetPreference)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> file;
        bool preferenceStored;
        std::optional<QString> migrated;
    };
    // Only an https address with a host is copied, and only when no preference is stored. Spaces
    // around it are removed, while the spelling of the scheme stays. A missing or damaged file is
    // passed over without an error.
    const QList<Case> cases = {
        {"unset preference", R"({"fhirBaseUrl": "  HTTPS://praxis.example:16596/fhir  "})", false,
            u"HTTPS://praxis.example:16596/fhir"_s},
        {"preference already stored", R"({"fhirBaseUrl": "https://praxis.example/fhir"})", true, std::nullopt},
        {"http record", R"({"fhirBaseUrl": "http://praxis.example/fhir"})", false, std::nullopt},
        {"record without host", R"({"fhirBaseUrl": "https:///fhir"})", false, std::nullopt},
        {"no record", std::nullopt, false, std::nullopt},
        {"unreadable record", "{not json", false, std::nullopt},
        {"not an object", "[1]", false, std::nullopt},
    };
    for (const Case &c : cases) {
        // Removes the file of the previous pass, on which the case without a record depends.
        QFile::remove(contextFile(u"connection.json"_s));
        if (c.file)
            writeContextFile(u"connection.json"_s, *c.file);
        // A new object also sets the store counter back to 0, so the count below belongs to this
        // case alone.
        preference = FakeBaseUrlPreference();
        preference.stored = c.preferenceStored;
        service = makeService();

        awaitTask(service->migrateConfiguredBaseUrl());

        EXPECT_EQ(preference.storeCalls, c.migrated ? 1 : 0) << c.name;
        if (c.migrated) {
            EXPECT_EQ(preference.value, *c.migrated) << c.name;
        }
    }
}

// ---- Connection test ------------------------------------------------------------------------

TEST_F(ConnectionTest, TheConnectionTestCountsPractitionersAndOrganizations)
{
    environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"api-key-1"_s);
    connectManually(u"token-1"_s);
    // Different counts, 3 and 2, would reveal it if the two results were swapped.
    practice.setHandler([](const HttpRequest &request) {
        return request.path().endsWith(u"/Practitioner"_s) ? bundleOf(3) : bundleOf(2);
    });

    const FhirConnectionTestResult result = awaitTask(service->testConnection());

    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.message);
    EXPECT_EQ(result.practitionerCount, 3);
    EXPECT_EQ(result.organizationCount, 2);
    ASSERT_EQ(practice.requests().size(), 2);
    const HttpRequest &first = practice.requests().first();
    EXPECT_EQ(first.path(), u"/aps/fhir/api/r4/Practitioner"_s);
    EXPECT_EQ(first.header("authorization"), "Bearer token-1");
    // FHIR requests carry the API key and the bearer token, whereas OAuth requests go without the
    // key.
    EXPECT_EQ(first.header("x-api-key"), "api-key-1");
    // Searches the raw request, because the order on the wire matters here: Accept, then
    // X-API-Key, then Authorization.
    EXPECT_LT(first.raw.indexOf("Accept: application/fhir+json"), first.raw.indexOf("X-API-Key"));
    EXPECT_LT(first.raw.indexOf("X-API-Key"), first.raw.indexOf("Authorization"));
    EXPECT_EQ(practice.requests().last().path(), u"/aps/fhir/api/r4/Organization"_s);
}

TEST_F(ConnectionTest, TheConnectionTestReportsEveryFailureInItsResult)
{
    connectManually(u"token-1"_s);
    // A 401 is turned into a text that asks for a new login, and the counts stay at 0.
    practice.setHandler([](const HttpRequest &) { return jsonAnswer(R"({"resourceType":"OperationOutcome"})", 401); });
    FhirConnectionTestResult result = awaitTask(service->testConnection());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, u"Zugriffstoken abgelaufen oder ungültig (401) — bitte erneut anmelden"_s);
    EXPECT_EQ(result.practitionerCount, 0);

    practice.setCertificate(testsupport::TestCertificate::generate(u"Changed"_s));
    result = awaitTask(service->testConnection());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, u"Server-Zertifikat nicht vertraut."_s);
    // The certificate details come with the result, so the caller can offer the trust decision
    // from here.
    ASSERT_TRUE(result.certificateTrust);
    EXPECT_EQ(result.certificateTrust->port, FhirConfig::oauthPort);

    // The manual connection accepts an http address without complaint. The format error shows up
    // only in the test, and there too as a message in the result instead of an exception.
    awaitTask(service->setManualConnection(u"token-1"_s, u"http://127.0.0.1:9/fhir"_s));
    result = awaitTask(service->testConnection());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message,
        u"FormatException: Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. https://127.0.0.1:16596/aps/fhir/api/r4"_s);
}

// ---- Secrets stay out of logs and error texts ------------------------------------------------

QStringList capturedMessages;

// Qt takes a plain function as its message handler, which cannot capture anything, so the messages
// are collected in a list outside the test.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

TEST_F(ConnectionTest, NoSecretOrPatientSearchReachesALogLineOrAnErrorText)
{
    // Besides the plain values the list has the Base64 form of the client credentials, which would
    // give the secret away just as well, a patient name used in a search, and the device code.
    const QStringList secretsUsed = {u"access-1"_s, u"refresh-1"_s, u"client-s3cret"_s, u"api-key-1"_s,
        QString::fromLatin1(QByteArray("korvanta:client-s3cret").toBase64()), u"Mustermann"_s, u"dev-1"_s};
    capturedMessages.clear();
    // The previous handler is kept, because it has to be put back before the test ends.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    QStringList errorTexts;
    // Runs a call and keeps the text of its failure; a call that succeeds adds nothing. FhirError
    // is caught first so that its own text form is recorded and not what().
    const auto record = [&errorTexts](auto &&call) {
        try {
            call();
        } catch (const FhirError &error) {
            errorTexts.append(error.textForm());
        } catch (const std::exception &error) {
            errorTexts.append(QString::fromUtf8(error.what()));
        }
    };

    awaitTask(secrets->saveFhirClientSecret(u"client-s3cret"_s));
    environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"api-key-1"_s);
    // A complete pairing comes first, so that real tokens are in use when the failures below
    // happen.
    const QString flowId = *start().flowId;
    poll(flowId);
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response;
        response.dropConnection = true;
        return response;
    });
    // The patient's name is in the address and the secrets are in the headers, so a text that
    // quoted the failed request would show them.
    record([&] { get(baseUrl() + u"/Patient?family=Mustermann&given=Erika"_s,
                     {{u"Authorization"_s, u"Bearer access-1"_s}, {u"X-API-Key"_s, u"api-key-1"_s}}); });
    record([&] { awaitTask(service->refreshAccessToken()); });
    // The connection test does not raise, so its message is read from the result. It is present
    // because the dropped connection makes the test fail.
    errorTexts.append(*awaitTask(service->testConnection()).message);
    practice.setHandler([](const HttpRequest &) { return jsonAnswer("{}", 401); });
    record([&] { awaitTask(service->startDeviceFlow(baseUrl())); });
    record([&] { get(u"https://127.0.0.1:1/Patient?family=Mustermann"_s); });
    qInstallMessageHandler(previous);

    // Without enough texts the search below could pass simply because there was nothing to look
    // through.
    EXPECT_GE(errorTexts.size(), 4);
    for (const QString &text : capturedMessages + errorTexts) {
        for (const QString &secret : secretsUsed)
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
}

} // namespace
} // namespace fhirtest
