/*
 * Tests how the service obtains, keeps, changes and gives up its connection to a practice system,
 * played here by local fake servers. A connection is spread over several places: a JSON record
 * with the address, a secret store with the tokens, and a preference with the configured base URL.
 * Most tests perform one operation and then check each of these places, including those that must
 * stay untouched. Later tests cover the start-up migration and the connection test, and the last
 * one runs many failing operations to check that no secret or patient detail appears in logs or
 * error texts.
 */
#include "core/practice/fhir_test_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace fhirtest {
namespace {

// ---- Refresh ------------------------------------------------------------------------------

TEST_F(ConnectionTest, ARefreshWithoutRefreshTokenOrWithRefusalsGivesFalse)
{
    // With an address configured, the missing refresh token is the only reason left for the first
    // refresh to fail.
    preference.value = baseUrl();
    EXPECT_FALSE(awaitTask(service->refreshAccessToken()));
    // Without a refresh token there is nothing to send, so the server must not be contacted at
    // all.
    EXPECT_EQ(oauth.tokenRequests, 0);

    awaitTask(secrets->saveFhirRefreshToken(u"refresh-1"_s));
    // A refusal at one token path does not end the attempt, as another path may be the right one.
    // Once all are used up the result is false, not an exception.
    oauth.tokenAnswers = {jsonAnswer(R"({"error":"invalid_grant"})", 400)};
    EXPECT_FALSE(awaitTask(service->refreshAccessToken()));
    EXPECT_EQ(oauth.tokenRequests, 3) << "every token path is tried";
}

// ---- Manual connection, disconnection and base URL -------------------------------------------

TEST_F(ConnectionTest, DisconnectingRemovesTokensAndRecordButKeepsSecretTrustAndPreference)
{
    // Both secrets are stored before connecting, so the checks below can tell what a manual
    // connection and a disconnect each leave alone.
    awaitTask(secrets->saveFhirClientSecret(u"client-secret"_s));
    awaitTask(secrets->saveFhirRefreshToken(u"refresh-1"_s));
    // The blanks around the token are deliberate: the stored token must be the trimmed one.
    const FhirConnectionStatus connected = awaitTask(service->setManualConnection(u"  token-1  "_s, baseUrl()));
    EXPECT_TRUE(connected.connected);
    EXPECT_EQ(secrets->getFhirAccessToken(), u"token-1"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-1"_s) << "a manual connection keeps the refresh token";
    EXPECT_TRUE(QFile::exists(contextFile(u"connection.json"_s)));
    // The pairing has to begin before the disconnect, as the end of the test asks whether a
    // pending one outlives it.
    const QString flowId = *start().flowId;
    // Set directly, so that the later comparison shows whether disconnecting clears the configured
    // address.
    preference.value = baseUrl();

    const FhirConnectionStatus status = awaitTask(service->disconnect());

    EXPECT_FALSE(status.connected);
    // The returned status must already describe the state after the removal, without address or
    // client id.
    EXPECT_TRUE(status.fhirBaseUrl.isEmpty());
    EXPECT_TRUE(status.clientId.isEmpty());
    EXPECT_TRUE(secrets->getFhirAccessToken().isEmpty());
    EXPECT_TRUE(secrets->getFhirRefreshToken().isEmpty());
    EXPECT_FALSE(QFile::exists(contextFile(u"connection.json"_s)));
    // The client secret, the trusted certificates and the preference belong to the setup and not
    // to one login, so a new connection can be made without entering them again.
    EXPECT_EQ(secrets->getFhirClientSecret(), u"client-secret"_s);
    EXPECT_TRUE(QFile::exists(contextFile(u"trusted-certificates.json"_s)));
    EXPECT_EQ(preference.value, baseUrl());
    // This poll completes the pairing and thereby connects again, so it must come after the checks
    // that tokens and record are gone.
    EXPECT_EQ(poll(flowId).state, u"success"_s) << "a pending pairing survives";
    EXPECT_TRUE(awaitTask(service->getConnection()).connected) << "the pairing connected again";
}

TEST_F(ConnectionTest, AManualConnectionNeedsTokenAndBaseUrl)
{
    // Each pair lacks one of the two values, once as an empty string and once as mere blanks, and
    // both must be refused with the same message.
    for (const auto &[token, url] : {std::pair(u""_s, baseUrl()), std::pair(u"token"_s, u"  "_s)}) {
        EXPECT_EQ(failureText([&] { awaitTask(service->setManualConnection(token, url)); }),
            u"Exception: FHIR-Basis-URL und Zugriffstoken werden benötigt"_s);
    }
    // The values are checked before anything is stored; the second pair has a usable token, which
    // would otherwise remain in the secret store.
    EXPECT_TRUE(secrets->getFhirAccessToken().isEmpty());
    EXPECT_FALSE(QFile::exists(contextFile(u"connection.json"_s)));
}

// Tokens belong to one origin, that is scheme, host and port. A new path on the same origin keeps
// the connection and updates its record; another port or host ends it, so that the token is not
// sent to a different server.
TEST_F(ConnectionTest, ChangingTheBaseUrlKeepsThePairingOnlyOnTheSameServer)
{
    const QString host = practice.host();
    // An empty recordUrl stands for a record that no longer has an address.
    struct Case {
        const char *name;
        QString newUrl;
        bool staysConnected;
        QString recordUrl;
    };
    const QList<Case> cases = {
        {"same origin, other path", u"https://"_s + host + u":16596/fhir/r4/"_s, true,
            u"https://"_s + host + u":16596/fhir/r4"_s},
        {"same url", baseUrl(), true, baseUrl()},
        {"other port", u"https://"_s + host + u":16597/aps/fhir/api/r4"_s, false, QString()},
        {"other host", u"https://praxis.example:16596/aps/fhir/api/r4"_s, false, QString()},
    };
    for (const Case &c : cases) {
        // Connects afresh in every round, because the rounds with another port or host end the
        // connection.
        connectManually(u"token-1"_s);
        awaitTask(service->updateConfiguredBaseUrl(c.newUrl));
        // The preference takes the new address in every case, also when the connection is dropped.
        // One trailing slash is removed first, so ".../fhir/r4/" is stored as ".../fhir/r4".
        EXPECT_EQ(preference.value, c.newUrl.endsWith(u'/') ? c.newUrl.chopped(1) : c.newUrl) << c.name;
        EXPECT_EQ(awaitTask(service->getConnection()).connected, c.staysConnected) << c.name;
        // A missing key yields a null string, which compares equal to the empty expectation of the
        // disconnected rows.
        EXPECT_EQ(connectionFile().value(u"fhirBaseUrl"_s).toString(), c.recordUrl) << c.name;
    }
}

// An address is checked before the preference or the record is written, so a refused one leaves
// the working connection as it was.
TEST_F(ConnectionTest, AnUnusableBaseUrlChangesNothing)
{
    connectManually(u"token-1"_s);
    // The raw bytes are kept, not the parsed object, so even a rewrite with other formatting would
    // be noticed.
    const QByteArray fileBefore = readContextFile(u"connection.json"_s);
    // One address for each reason to refuse: plain http, user information, a query, a fragment,
    // text that is no address, and nothing at all.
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

// Two addresses match when both are usable https addresses with the same host and port. Blanks
// around them, the case of scheme and host, and the path do not matter.
TEST(SameFhirOriginTest, ComparesHttpsHostAndPortOnly)
{
    struct Case {
        QString a;
        QString b;
        bool same;
    };
    // The first row pairs an implied port with an explicit 443, the default of https. An address
    // that is not acceptable matches nothing, not even itself, as the row with two equal http
    // addresses shows.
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

// Older records hold the tokens and the client secret in the JSON file itself. They must keep
// working, and the first real write moves the secrets to the secret store and leaves them out of
// the file.
TEST_F(ConnectionTest, AnOlderConnectionFileStaysConnectedAndLosesItsSecretsOnTheNextWrite)
{
    writeContextFile(u"connection.json"_s,
        R"({"fhirBaseUrl": ")" + baseUrl().toUtf8()
            + R"(", "kontextId": "K-1", "accessToken": "old-access", "refreshToken": "old-refresh", "clientSecret": "old-secret"})");
    // A new service meets the file as it would at a program start, with nothing remembered from
    // before.
    service = makeService();

    const FhirConnectionStatus status = awaitTask(service->getConnection());
    EXPECT_TRUE(status.connected);
    EXPECT_EQ(status.kontextId, u"K-1"_s);
    EXPECT_TRUE(status.hasClientSecret);

    // Taken after the status was read, so the next comparison concerns the update alone.
    const QByteArray original = readContextFile(u"connection.json"_s);
    // The slash is trimmed before comparing, so this is the address already recorded and there is
    // no reason to write.
    awaitTask(service->updateConfiguredBaseUrl(baseUrl() + u"/"_s));
    EXPECT_EQ(readContextFile(u"connection.json"_s), original) << "an unchanged base URL does not write";
    // Another path on the same server is a real change that keeps the connection, which forces the
    // write that moves the secrets.
    awaitTask(service->updateConfiguredBaseUrl(practice.url(u"/fhir"_s)));
    // Comparing the whole object makes any leftover secret fail the test, while the kontextId has
    // to survive.
    EXPECT_EQ(connectionFile(), (QJsonObject {{u"fhirBaseUrl"_s, practice.url(u"/fhir"_s)}, {u"kontextId"_s, u"K-1"_s}}));
    EXPECT_EQ(secrets->getFhirAccessToken(), u"old-access"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"old-refresh"_s);
    EXPECT_EQ(secrets->getFhirClientSecret(), u"old-secret"_s);
    // One more new service has to find its connection from the slimmed record and the secret store
    // together.
    EXPECT_TRUE(awaitTask(makeService()->getConnection()).connected);
}

// ---- Start-up migration ---------------------------------------------------------------------

TEST_F(FhirServiceTest, TheStartUpCopiesTheConnectionsBaseUrlOnlyIntoAnUnsetPreference)
{
    // Without a file value there is no record on disk, and without a migrated value the preference
    // must not be stored at all.
    struct Case {
        const char *name;
        std::optional<QByteArray> file;
        bool preferenceStored;
        std::optional<QString> migrated;
    };
    // The address is copied trimmed but otherwise as written, including the capitals in its
    // scheme. A record that cannot be read or used is passed over quietly: an exception here would
    // fail the test.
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
        // Removes the file of the previous row; otherwise the row without a record would find that
        // one.
        QFile::remove(contextFile(u"connection.json"_s));
        if (c.file)
            writeContextFile(u"connection.json"_s, *c.file);
        // A fresh preference also sets the count of store calls back to zero, on which the check
        // below depends.
        preference = FakeBaseUrlPreference();
        preference.stored = c.preferenceStored;
        service = makeService();

        awaitTask(service->migrateConfiguredBaseUrl());

        // Counting the calls also catches a store that would write the same or an empty value.
        EXPECT_EQ(preference.storeCalls, c.migrated ? 1 : 0) << c.name;
        if (c.migrated) {
            EXPECT_EQ(preference.value, *c.migrated) << c.name;
        }
    }
}

// ---- Connection test ------------------------------------------------------------------------

TEST_F(ConnectionTest, TheConnectionTestCountsPractitionersAndOrganizations)
{
    // The API key comes from the environment, not from the secret store, and is sent in addition
    // to the bearer token.
    environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"api-key-1"_s);
    connectManually(u"token-1"_s);
    // The counts differ, 3 and 2, so that swapped results would show.
    practice.setHandler([](const HttpRequest &request) {
        return request.path().endsWith(u"/Practitioner"_s) ? bundleOf(3) : bundleOf(2);
    });

    const FhirConnectionTestResult result = awaitTask(service->testConnection());

    EXPECT_TRUE(result.success);
    EXPECT_FALSE(result.message);
    EXPECT_EQ(result.practitionerCount, 3);
    EXPECT_EQ(result.organizationCount, 2);
    // An ASSERT, because first() and last() below need a list that is not empty. It also shows
    // that the check takes one request for each kind of resource.
    ASSERT_EQ(practice.requests().size(), 2);
    const HttpRequest &first = practice.requests().first();
    EXPECT_EQ(first.path(), u"/aps/fhir/api/r4/Practitioner"_s);
    EXPECT_EQ(first.header("authorization"), "Bearer token-1");
    EXPECT_EQ(first.header("x-api-key"), "api-key-1");
    // The order of the headers can only be seen in the raw request: Accept, then X-API-Key, then
    // Authorization.
    EXPECT_LT(first.raw.indexOf("Accept: application/fhir+json"), first.raw.indexOf("X-API-Key"));
    EXPECT_LT(first.raw.indexOf("X-API-Key"), first.raw.indexOf("Authorization"));
    EXPECT_EQ(practice.requests().last().path(), u"/aps/fhir/api/r4/Organization"_s);
}

// The connection test does not throw; what went wrong arrives as a message in its result. Three
// causes follow one another: an expired token, an unknown certificate and an unusable address.
TEST_F(ConnectionTest, TheConnectionTestReportsEveryFailureInItsResult)
{
    connectManually(u"token-1"_s);
    practice.setHandler([](const HttpRequest &) { return jsonAnswer(R"({"resourceType":"OperationOutcome"})", 401); });
    FhirConnectionTestResult result = awaitTask(service->testConnection());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, u"Zugriffstoken abgelaufen oder ungültig (401) — bitte erneut anmelden"_s);
    EXPECT_EQ(result.practitionerCount, 0);

    // The trusted certificate no longer matches the one the server now presents, so the exchange
    // ends before any answer is read.
    practice.setCertificate(testsupport::TestCertificate::generate(u"Changed"_s));
    result = awaitTask(service->testConnection());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, u"Server-Zertifikat nicht vertraut."_s);
    // Has to hold before the next line dereferences it. The result carries the certificate details
    // along with the message, so that a caller can offer to trust it.
    ASSERT_TRUE(result.certificateTrust);
    EXPECT_EQ(result.certificateTrust->port, FhirConfig::oauthPort);

    // A manual connection accepts this http address; it is refused only when the connection test
    // tries to use it.
    awaitTask(service->setManualConnection(u"token-1"_s, u"http://127.0.0.1:9/fhir"_s));
    result = awaitTask(service->testConnection());
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message,
        u"FormatException: Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. https://127.0.0.1:16596/aps/fhir/api/r4"_s);
}

// ---- Secrets stay out of logs and error texts ------------------------------------------------

QStringList capturedMessages;

// Qt takes a plain function pointer as message handler, so a capturing lambda would not do and the
// messages go to a list at namespace scope.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

// Collects all log messages and error texts over a long run of successes and failures, then
// searches them for each sensitive value. A new operation that handles secrets or patient data can
// be covered by adding a call before the handler is put back.
TEST_F(ConnectionTest, NoSecretOrPatientSearchReachesALogLineOrAnErrorText)
{
    // Values are listed in each form they may take on the way: the client secret also as Base64
    // together with the client id, the first name also percent-encoded as in a URL. "1964" alone
    // covers both spellings of the birth date, 1964-08-12 and 12.08.1964.
    const QStringList secretsUsed = {u"access-1"_s, u"refresh-1"_s, u"client-s3cret"_s, u"api-key-1"_s,
        QString::fromLatin1(QByteArray("korvanta:client-s3cret").toBase64()), u"Mustermann"_s, u"dev-1"_s, u"Erika"_s,
        u"1964"_s, u"4711-0815"_s, u"J%C3%B6rg"_s, u"Jörg"_s};
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    QStringList errorTexts;
    // Runs a call that is expected to fail and keeps its error text. Handlers are tried in order,
    // so FhirError comes first and contributes its textForm; a call that does not throw adds
    // nothing.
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
    const QString flowId = *start().flowId;
    // Completes the pairing, so that real token traffic is part of what is logged.
    poll(flowId);
    // A connection dropped without an answer produces an error of the network layer, whose text
    // could easily quote the requested address.
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response;
        response.dropConnection = true;
        return response;
    });
    record([&] { get(baseUrl() + u"/Patient?family=Mustermann&given=Erika"_s,
                     {{u"Authorization"_s, u"Bearer access-1"_s}, {u"X-API-Key"_s, u"api-key-1"_s}}); });
    record([&] { awaitTask(service->refreshAccessToken()); });
    // Needs no wrapper, as the connection test returns its failure as a message instead of
    // throwing.
    errorTexts.append(*awaitTask(service->testConnection()).message);
    practice.setHandler([](const HttpRequest &) { return jsonAnswer("{}", 401); });
    record([&] { awaitTask(service->startDeviceFlow(baseUrl())); });
    record([&] { get(u"https://127.0.0.1:1/Patient?family=Mustermann"_s); });

    // A whole patient search and creation of the transfer context, with failures on the way.
    connectManually(u"access-1"_s);
    FakeFhirRecords records;
    records.patientNumberSystem = FhirConfig::patientNumberSystem();
    records.addPatient(u"p1"_s, u"Mustermann"_s, u"Erika"_s, u"1964-08-12"_s, u"4711-0815"_s);
    records.addPractitioner(u"dr1"_s, u"Hausarzt"_s);
    records.addOrganization(u"dr1"_s, u"bs1"_s, u"Praxis"_s);
    practice.serve(records);
    const FhirPatientQuery byName {u"Mustermann"_s, u"Jörg"_s, u"12.08.1964"_s, {}};
    const FhirPatientQuery byNumber {{}, {}, {}, u"4711-0815"_s};
    // value(0) gives an empty entry if nothing was found, so the next line fails cleanly instead
    // of reading past the end.
    const FhirContextEntry patient = awaitTask(service->searchPatientByName(byNumber)).entries.value(0);
    EXPECT_EQ(patient.patientNumber, u"4711-0815"_s);
    awaitTask(service->searchPatientByName(byName));
    awaitTask(service->searchOrganizations(awaitTask(service->searchPractitioners()).choices.value(0).id));
    EXPECT_TRUE(awaitTask(service->createPatientContext(u"bs1"_s, patient, u"dr1"_s)).context);
    // Without its subject the encounter read back no longer names the patient, so creating the
    // context fails after the patient's data has already been in use.
    records.alterOnRead = [](QJsonObject &encounter) { encounter.remove(u"subject"_s); };
    record([&] { awaitTask(service->createPatientContext(u"bs1"_s, patient, u"dr1"_s)); });
    // A well-formed bundle whose entry holds no resource, which makes the search fail while
    // reading the answer and not in the network.
    practice.setHandler([](const HttpRequest &) { return jsonAnswer(R"({"resourceType":"Bundle","entry":[{}]})"); });
    record([&] { awaitTask(service->searchPatientByName(byName)); });
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response;
        response.dropConnection = true;
        return response;
    });
    record([&] { awaitTask(service->searchPatientByName(byName)); });
    record([&] { awaitTask(service->searchPatientByName(byNumber)); });
    // Put back before the checks, so that their own output is not captured.
    qInstallMessageHandler(previous);

    // Guards against passing with nothing to search. Nine places above can add a text; the refresh
    // may report its failure as false instead of throwing, hence at least eight.
    EXPECT_GE(errorTexts.size(), 8);
    for (const QString &text : capturedMessages + errorTexts) {
        for (const QString &secret : secretsUsed)
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
}

} // namespace
} // namespace fhirtest
