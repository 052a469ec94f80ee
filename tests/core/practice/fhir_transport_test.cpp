/*
 * Runs the practice client's HTTPS path against local fake servers: certificate trust, the request
 * routine with its size and time limits, error texts and id checks, then credentials, redirects
 * and token refresh. A test scripts the fake practice with a handler, sends through the service
 * and checks both the answer and the requests the server recorded, so an empty record proves that
 * nothing was sent. Trust persists in the test's data folder, which lets a rebuilt service go on
 * using it. Fixtures build on each other: the base one trusts nothing, the next trusts the
 * practice certificate, and the refresh one adds an outdated access token.
 */
#include "core/practice/fhir_test_fixture.h"

#include "support/file_mode.h"
#include "support/servers/local_http_server.h"
#include "support/servers/refused_port.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslError>
#include <QSet>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace fhirtest {
namespace {

using testsupport::LocalHttpServer;

using TransportTest = FhirServiceTest;

// ---- Certificate trust ----------------------------------------------------------------------

TEST_F(TransportTest, UntrustedCertificateGivesItsDetailsAndSendsNoRequest)
{
    // The handler would serve any request that got through, so the empty request record checked
    // below shows that the handshake stopped it, with the bearer token still unsent.
    practice.setHandler([](const HttpRequest &) { return bundleOf(1); });

    const auto error = expectThrows<UntrustedCertificateException>(
        [&] { get(baseUrl() + u"/Practitioner"_s, {{u"Authorization"_s, u"Bearer secret-token"_s}}); });

    EXPECT_EQ(error.host(), practice.host());
    EXPECT_EQ(error.port(), FhirConfig::oauthPort);
    const FhirCertificateInfo &info = error.info();
    EXPECT_EQ(info.fingerprint, practice.certificate().fingerprint());
    // A fingerprint of 32 bytes takes 64 hexadecimal digits and 31 colons between the pairs, which
    // makes 95 characters.
    EXPECT_EQ(info.fingerprint.size(), 95);
    EXPECT_TRUE(QRegularExpression(u"^([0-9A-F]{2}:){31}[0-9A-F]{2}$"_s).match(info.fingerprint).hasMatch());
    EXPECT_TRUE(info.subject.contains(u"CN=Halvix Test Practice"_s)) << info.subject.toStdString();
    EXPECT_EQ(info.issuer, info.subject); // self-signed
    const QRegularExpression isoUtc(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s);
    EXPECT_TRUE(isoUtc.match(info.validFrom).hasMatch()) << info.validFrom.toStdString();
    EXPECT_TRUE(isoUtc.match(info.validTo).hasMatch()) << info.validTo.toStdString();
    // A mismatch means that another fingerprint is already stored for this host and port. Nothing
    // is stored yet, so this is merely an unknown certificate.
    EXPECT_FALSE(info.mismatch);
    EXPECT_TRUE(practice.requests().isEmpty()) << "a request went past the handshake";

    // The exception converts to the result form that carries host and certificate details
    // together, so both must survive the conversion unchanged.
    const FhirCertificateTrustResult trust = error.toTrustResult();
    EXPECT_EQ(trust.host, practice.host());
    EXPECT_EQ(trust.info.fingerprint, info.fingerprint);
}

TEST_F(TransportTest, TrustingStoresTheFingerprintAndTheRepeatSucceeds)
{
    practice.setHandler([](const HttpRequest &) { return bundleOf(2); });
    // This attempt ends at the handshake and leaves no request behind, which is why the count at
    // the end is one and not two.
    EXPECT_THROW(get(baseUrl() + u"/Practitioner"_s), UntrustedCertificateException);

    trustPractice();

    const QByteArray stored = readContextFile(u"trusted-certificates.json"_s);
    const QString key = practice.host() + u":16596"_s;
    // The comparison is byte for byte: one object with a two-space indent, the key as host and
    // port, and no newline at the end. A change of the JSON writer's layout shows up here.
    EXPECT_EQ(stored, QString(u"{\n  \""_s + key + u"\": \""_s + practice.certificate().fingerprint() + u"\"\n}"_s).toUtf8());
    // An empty name yields the path of the context folder with a trailing slash, and path() of
    // that is the folder itself. Only the owner may enter the folder or read the file.
    EXPECT_EQ(testsupport::fileModeOf(QFileInfo(contextFile(QString())).path()), 0700u) << "the folder is open to others";
    EXPECT_EQ(testsupport::fileModeOf(contextFile(u"trusted-certificates.json"_s)), 0600u) << "the file is open to others";
    const FhirJsonResponse response = get(baseUrl() + u"/Practitioner"_s);
    EXPECT_EQ(response.statusCode, 200);
    ASSERT_TRUE(response.json);
    EXPECT_EQ(response.json->value(u"entry"_s).toArray().size(), 2);
    EXPECT_EQ(practice.requests().size(), 1);
}

TEST_F(TransportTest, AChangedCertificateIsUntrustedAgainAndTrustingItReplacesTheOldOne)
{
    trustPractice();
    const QString oldFingerprint = practice.certificate().fingerprint();
    // The server keeps its host and port and swaps only the certificate, so the lookup finds the
    // old fingerprint under the same key and reports a mismatch instead of an unknown server.
    practice.setCertificate(testsupport::TestCertificate::generate(u"Replaced Practice"_s));

    const auto error = expectThrows<UntrustedCertificateException>([&] { get(baseUrl() + u"/metadata"_s); });
    EXPECT_TRUE(error.info().mismatch);
    EXPECT_EQ(error.info().fingerprint, practice.certificate().fingerprint());
    EXPECT_NE(error.info().fingerprint, oldFingerprint);
    EXPECT_TRUE(practice.requests().isEmpty());

    trustPractice();
    EXPECT_EQ(get(baseUrl() + u"/metadata"_s).statusCode, 200);
    const QJsonObject store = QJsonDocument::fromJson(readContextFile(u"trusted-certificates.json"_s)).object();
    // The key is the same host and port, so trusting again overwrites the entry. A size of two
    // would mean that the old certificate was still accepted.
    EXPECT_EQ(store.size(), 1);
    EXPECT_EQ(store.value(practice.host() + u":16596"_s).toString(), practice.certificate().fingerprint());
}

TEST_F(TransportTest, AFingerprintPassedWithTheRequestIsAcceptedWithoutBeingStored)
{
    FhirRequest request;
    request.url = baseUrl() + u"/metadata"_s;
    // The fingerprint counts for this one request. The missing store file afterwards shows that
    // accepting it did not turn into lasting trust.
    request.trustedFingerprints = {practice.certificate().fingerprint()};

    EXPECT_EQ(awaitTask(service->request(request)).statusCode, 200);
    EXPECT_FALSE(QFile::exists(contextFile(u"trusted-certificates.json"_s)));
}

TEST_F(TransportTest, ACertificateTheSystemAcceptsNeedsNoTrustStore)
{
    // The certificate is issued for the practice's own address, since a matching name is needed as
    // well as a known issuer before the system's check passes without the trust store.
    practice.setCertificate(testsupport::TestCertificate::generate(u"Accepted Practice"_s, practice.host()));
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration withAuthority = previous;
    withAuthority.addCaCertificate(practice.certificate().certificate);
    QSslConfiguration::setDefaultConfiguration(withAuthority);
    // The default TLS configuration belongs to the whole process, so it has to be put back even
    // when a check ends the test early. Otherwise later tests would accept this certificate too.
    const auto restore = qScopeGuard([&previous] { QSslConfiguration::setDefaultConfiguration(previous); });

    EXPECT_EQ(get(baseUrl() + u"/metadata"_s).statusCode, 200);
    EXPECT_FALSE(QFile::exists(contextFile(u"trusted-certificates.json"_s)));
}

// The card tells the user why the certificate was refused, so an intercepting server that shows
// a certificate for another name or from an unknown authority is not trusted by reflex.
TEST_F(TransportTest, TheTrustResultNamesWhyTheSystemRefusedTheCertificate)
{
    using Problem = FhirCertificateProblem;
    using testsupport::TestCertificate;
    const QString address = practice.host();
    const TestCertificate authority = TestCertificate::generate(u"Halvix Test Authority"_s);
    struct Case {
        const char *name;
        TestCertificate certificate;
        // When true, the authority's certificate is added to the system's known ones for this
        // case, which leaves the name as the only possible objection.
        bool authorityTrusted;
        // The problems in the order the client reports them. The list is compared as a whole, so
        // both an extra entry and a different order fail.
        QList<Problem> expected;
    };
    const QList<Case> cases {
        {"self-signed for this address", TestCertificate::generate(u"Practice"_s, address), false, {Problem::selfSigned}},
        {"self-signed for another name", TestCertificate::generate(u"Practice"_s), false,
            {Problem::selfSigned, Problem::otherName}},
        {"from a known authority for another name", TestCertificate::issuedBy(authority, u"Practice"_s), true,
            {Problem::otherName}},
        {"expired", TestCertificate::expired(u"Practice"_s, address), false, {Problem::selfSigned, Problem::expired}},
        {"from an unknown authority", TestCertificate::issuedBy(authority, u"Practice"_s, address), false,
            {Problem::unknownIssuer}},
    };
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    const auto restore = qScopeGuard([&previous] { QSslConfiguration::setDefaultConfiguration(previous); });
    for (const Case &c : cases) {
        // Each case starts from the original configuration. If the authority added for the third
        // case stayed, the last one, with a matching address and the same authority, would be
        // accepted and raise nothing.
        QSslConfiguration configuration = previous;
        if (c.authorityTrusted)
            configuration.addCaCertificate(authority.certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
        practice.setCertificate(c.certificate);

        // No case stores trust, so each new certificate is refused afresh and the exception
        // describes the one just set.
        const auto error = expectThrows<UntrustedCertificateException>([&] { get(baseUrl() + u"/metadata"_s); });
        EXPECT_EQ(error.info().problems, c.expected) << c.name;
        EXPECT_EQ(error.info().fingerprint, c.certificate.fingerprint()) << c.name;
    }
    EXPECT_TRUE(practice.requests().isEmpty());
}

TEST(TrustStoreProblemsTest, EachErrorCountsOnceInAFixedOrder)
{
    using Problem = FhirCertificateProblem;
    // Six errors make five problems: the two about a missing issuer both become unknownIssuer, and
    // the revoked certificate falls under other. The input starts with the revoked one while the
    // result ends with it, so the order comes from the function and not from the input.
    const QList<QSslError> errors {QSslError(QSslError::CertificateRevoked), QSslError(QSslError::HostNameMismatch),
        QSslError(QSslError::UnableToVerifyFirstCertificate), QSslError(QSslError::CertificateNotYetValid),
        QSslError(QSslError::UnableToGetLocalIssuerCertificate), QSslError(QSslError::SelfSignedCertificateInChain)};
    EXPECT_EQ(FhirTrustStore::problemsOf(errors), (QList<Problem> {Problem::selfSigned, Problem::otherName,
        Problem::notYetValid, Problem::unknownIssuer, Problem::other}));
    EXPECT_TRUE(FhirTrustStore::problemsOf({}).isEmpty());
}

TEST_F(TransportTest, TrustNeedsHostPortAndFingerprintAndAMalformedStoreCountsAsEmpty)
{
    struct Case {
        const char *name;
        QString fingerprint;
        QString host;
        int port;
    };
    const QList<Case> cases = {
        {"empty host", u"AA"_s, QString(), 443},
        {"port zero", u"AA"_s, u"example.org"_s, 0},
        {"negative port", u"AA"_s, u"example.org"_s, -1},
        {"empty fingerprint", QString(), u"example.org"_s, 443},
    };
    // The unreadable store is written first so that the refused calls below can be shown to leave
    // it untouched, byte for byte.
    writeContextFile(u"trusted-certificates.json"_s, "not json");
    for (const Case &c : cases) {
        const auto error = expectThrows<FhirError>(
            [&] { awaitTask(service->trustCertificate(c.fingerprint, c.host, c.port)); });
        EXPECT_EQ(error.textForm(), u"Exception: Unvollständige Zertifikatsangaben"_s) << c.name;
    }
    EXPECT_EQ(readContextFile(u"trusted-certificates.json"_s), "not json");

    // A store that does not parse leads to the ordinary untrusted certificate exception, not to a
    // format failure, so the user can still trust the practice. Doing so then replaces the broken
    // content.
    EXPECT_THROW(get(baseUrl() + u"/metadata"_s), UntrustedCertificateException);
    trustPractice();
    EXPECT_EQ(get(baseUrl() + u"/metadata"_s).statusCode, 200);
}

TEST_F(TransportTest, TrustKeysUseTheLowerCaseHostAndTheDecimalPort)
{
    // Surrounding blanks are dropped and the host is put in lower case, so different spellings of
    // one host share one entry. The port stays part of the key, so each port is trusted
    // separately.
    EXPECT_EQ(FhirTrustStore::trustKey(u" Praxis.Example.ORG "_s, 443), u"praxis.example.org:443"_s);
    EXPECT_EQ(FhirTrustStore::trustKey(u"127.0.0.1"_s, 16596), u"127.0.0.1:16596"_s);
}

// ---- Request routine ------------------------------------------------------------------------

class TrustedTransportTest : public FhirServiceTest {
protected:
    // The base set-up must come first, since it starts the server and creates the service that
    // trustPractice uses. The tests on this fixture then get past the handshake.
    void SetUp() override
    {
        FhirServiceTest::SetUp();
        trustPractice();
    }
};

TEST_F(TrustedTransportTest, AnAddressWithoutSchemeOrHostIsRefusedBeforeAnythingIsSent)
{
    // The inputs lack a scheme, a host or both: free text, a bare path, a scheme with nothing
    // after it and an empty string. They share one message.
    for (const QString &url : {u"not a url"_s, u"/aps/fhir/api/r4/Patient"_s, u"https://"_s, QString()}) {
        const auto error = expectThrows<FhirError>([&] { get(url); });
        EXPECT_EQ(error.textForm(), u"Exception: Ungültige URL für FHIR-Anfrage"_s) << url.toStdString();
    }
}

// Where nothing listens, the failure names the address without its query (a patient search)
// and says what to check.
TEST_F(FhirServiceTest, ARefusedConnectionNamesTheAddressAndWhatToCheck)
{
    // The refusal comes while the TCP connection is made, before any TLS handshake, so this test
    // needs no trusted certificate.
    const testsupport::RefusedPort refused;
    const QString origin = u"https://127.0.0.1:"_s + QString::number(refused.port());
    FhirRequest request;
    request.url = origin + u"/aps/fhir/api/r4/Patient?name=Muster"_s;
    const auto error = expectThrows<FhirError>([&] { awaitTask(service->request(request)); });
    EXPECT_EQ(error.textForm(), u"Unter "_s + origin
                                    + u"/aps/fhir/api/r4/Patient antwortet kein Server (Verbindung verweigert). Prüfen Sie, "
                                      u"ob der T2med-Server läuft und ob IP-Adresse und Port stimmen."_s);
}

TEST_F(TrustedTransportTest, TheResponseSizeLimitAcceptsExactlyTheLimit)
{
    limits = smallLimits;
    // The limits are handed over when a service is constructed, so changing the member has no
    // effect on the one from SetUp. The new service reads the same data folder and therefore still
    // trusts the practice.
    service = makeService();
    // The request's own limit, or none: then the transport's.
    for (const std::optional<qint64> given : {std::optional<qint64>(1000), std::optional<qint64>()}) {
        // The first round uses 1000 bytes, the second the transport's 128 * 1024 = 131072. The
        // same cases run at both, so 1000 and 131072 bytes pass while 1001 and 131073 fail.
        const qint64 limit = given.value_or(limits.response);
        struct Case {
            const char *name;
            qsizetype bodySize;
            // Whether the answer carries a Content-Length header. With it the size is known from
            // the head; without it the excess shows only as the body's bytes come in, so both ways
            // need the limit.
            bool announced;
            bool accepted;
        };
        const QList<Case> cases = {
            {"announced, at the limit", limit, true, true},
            {"announced, one above", limit + 1, true, false},
            {"unannounced, at the limit", limit, false, true},
            {"unannounced, one above", limit + 1, false, false},
            {"unannounced, far above", limit + 300000, false, false},
        };
        for (const Case &c : cases) {
            // The handler refers to the current case, so it is set anew in each round before the
            // request goes out.
            practice.setHandler([&c](const HttpRequest &) {
                HttpResponse response = jsonAnswer(QByteArray(c.bodySize, 'x'));
                response.omitContentLength = !c.announced;
                return response;
            });
            FhirRequest request;
            request.url = baseUrl() + u"/Binary/1"_s;
            request.maxResponseBytes = given;
            if (c.accepted) {
                EXPECT_EQ(awaitTask(service->request(request)).bytes.size(), c.bodySize) << c.name << ", " << limit;
                continue;
            }
            const auto error = expectThrows<FhirError>([&] { awaitTask(service->request(request)); });
            EXPECT_EQ(error.textForm(), u"FormatException: Die Antwort des FHIR-Servers ist zu groß"_s)
                << c.name << ", " << limit;
        }
    }
}

// A document whose connection ends before its announced length would be taken with its end
// missing.
TEST_F(TrustedTransportTest, AnAnswerCutOffBeforeItsAnnouncedLengthIsAFailure)
{
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response = jsonAnswer("%PDF-1.7 und nicht mehr");
        // The server's own Content-Length is switched off so that a wrong one can take its place.
        // The body has 23 bytes and the header announces 24, so the connection closes one byte
        // short.
        response.omitContentLength = true;
        response.headers.insert("Content-Length", QByteArray::number(response.body.size() + 1));
        return response;
    });
    FhirRequest request;
    request.url = baseUrl() + u"/Binary/1"_s;
    const auto error = expectThrows<FhirError>([&] { awaitTask(service->request(request)); });
    EXPECT_EQ(error.textForm(),
              u"Verbindung unterbrochen: Der FHIR-Server hat die Verbindung vor dem Ende seiner Antwort geschlossen"_s);
}

TEST_F(TrustedTransportTest, EachStageHasItsOwnTimeOut)
{
    struct Case {
        const char *name;
        // The server waits this long before it sends the status and headers; bodyDelayMs is the
        // wait between them and the body.
        int headDelayMs;
        int bodyDelayMs;
        // Replaces the service's read time for this request; without a value the 250 ms set below
        // apply.
        std::optional<std::chrono::milliseconds> readTimeout;
        bool succeeds;
    };
    // The connection gets 250 ms and the head 500 ms: a head after 375 ms arrives in time only
    // because the head's stage starts once the request is out.
    timeouts = {250ms, 500ms, 250ms};
    // Time-outs are passed to the constructor like the limits, so a new service is needed for them
    // to count.
    service = makeService();
    // Worked through: 375 ms is below the head's 500 and 750 above it. A body after 560 ms misses
    // the 250 ms read time but fits into the 950 ms that the last case asks for.
    const QList<Case> cases = {
        {"head within its own time", 375, 0, std::nullopt, true},
        {"head too late", 750, 0, std::nullopt, false},
        {"body too late", 0, 560, std::nullopt, false},
        {"body within a longer read time", 0, 560, 950ms, true},
    };
    for (const Case &c : cases) {
        practice.setHandler([&c](const HttpRequest &) {
            HttpResponse response = jsonAnswer("{\"ok\":true}");
            response.delayMs = c.headDelayMs;
            response.bodyDelayMs = c.bodyDelayMs;
            return response;
        });
        FhirRequest request;
        request.url = baseUrl() + u"/metadata"_s;
        request.readTimeout = c.readTimeout;
        if (c.succeeds) {
            EXPECT_EQ(awaitTask(service->requestJson(request)).statusCode, 200) << c.name;
            continue;
        }
        const auto error = expectThrows<FhirError>([&] { awaitTask(service->requestJson(request)); });
        // Only the kind is checked, since both the late head and the late body have to count as
        // network failures.
        EXPECT_EQ(error.kind(), FhirError::Kind::network) << c.name;
    }
}

TEST_F(TrustedTransportTest, JsonIsKeptOnlyForAnObjectAndTheRawTextAlways)
{
    struct Case {
        const char *name;
        QByteArray body;
        bool object;
    };
    const QList<Case> cases = {
        {"empty", "", false},
        {"whitespace", " \n\t ", false},
        {"array", "[1,2]", false},
        {"unparsable", "{oops", false},
        {"object", "{\"resourceType\":\"Bundle\"}", true},
    };
    for (const Case &c : cases) {
        // The status is 404 throughout, which shows that the body is parsed regardless of success
        // and that an unusable body does not raise here. Judging the answer is left to
        // requireSuccess.
        practice.setHandler([&c](const HttpRequest &) { return jsonAnswer(c.body, 404); });
        const FhirJsonResponse response = get(baseUrl() + u"/Patient/1"_s);
        EXPECT_EQ(response.statusCode, 404) << c.name;
        EXPECT_EQ(response.json.has_value(), c.object) << c.name;
        EXPECT_EQ(response.raw, QString::fromUtf8(c.body)) << c.name;
    }

    // These two bytes can't occur in UTF-8. Such a body raises a format failure, rather than
    // reaching the caller as text with replaced characters in a patient's data.
    practice.setHandler([](const HttpRequest &) { return jsonAnswer("{\"a\":\"\xff\xfe\"}"); });
    const auto error = expectThrows<FhirError>([&] { get(baseUrl() + u"/Patient/1"_s); });
    EXPECT_EQ(error.kind(), FhirError::Kind::format);
}

TEST_F(TrustedTransportTest, HeadersGoOutInOrderAndLocationAndContentTypeComeBack)
{
    practice.setHandler([](const HttpRequest &) {
        HttpResponse response = jsonAnswer("{}", 201);
        response.contentType = "application/fhir+json";
        response.headers.insert("Location", "Encounter/77/_history/1");
        return response;
    });
    FhirRequest request;
    request.url = baseUrl() + u"/Encounter"_s;
    request.method = u"POST"_s;
    // The body holds letters outside ASCII on purpose: the last word has five characters but seven
    // bytes in UTF-8, so a length counted in characters would cut the request short.
    request.body = u"{\"resourceType\":\"Encounter\",\"note\":\"Grüße\"}"_s;
    request.headers = {{u"Content-Type"_s, u"application/fhir+json"_s}, {u"X-Custom"_s, u"one"_s}};

    const FhirHttpResponse response = awaitTask(service->request(request));

    EXPECT_EQ(response.statusCode, 201);
    // The relative Location comes back exactly as sent, so resolving it is up to the caller.
    EXPECT_EQ(response.location, u"Encounter/77/_history/1"_s);
    EXPECT_EQ(response.contentType, u"application/fhir+json"_s);
    ASSERT_EQ(practice.requests().size(), 1);
    const HttpRequest &sent = practice.requests().first();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, request.body->toUtf8());
    EXPECT_EQ(sent.header("content-length"), QByteArray::number(request.body->toUtf8().size()));
    EXPECT_LT(sent.raw.indexOf("Content-Type: application/fhir+json"), sent.raw.indexOf("X-Custom: one"));
}

// ---- Success check, error texts and ids -----------------------------------------------------

TEST(FhirErrorTextTest, ErrorResponsesAreDescribedInGerman)
{
    // Builds an outcome with one issue. The text is pasted into the JSON source unescaped, so it
    // must not contain quotes or backslashes; otherwise parsing yields an empty object.
    const auto outcome = [](const char *diagnostics) {
        return QJsonDocument::fromJson(QByteArray("{\"resourceType\":\"OperationOutcome\",\"issue\":[{\"diagnostics\":\"")
                   + diagnostics + "\"}]}")
            .object();
    };
    struct Case {
        int status;
        std::optional<QJsonObject> json;
        QString text;
    };
    // Diagnostics from the server take precedence over the fixed text for a status. An empty issue
    // list and an issue that is not an object both count as no diagnostics and fall back to the
    // general text instead of failing.
    const QList<Case> cases = {
        {401, std::nullopt, u"Zugriffstoken abgelaufen oder ungültig (401) — bitte erneut anmelden"_s},
        {401, outcome("Token revoked"), u"Zugriffstoken abgelehnt (401): Token revoked"_s},
        {403, std::nullopt,
            u"Zugriff verweigert (403) — API-Key ungültig, oder Demo-/Test-Key-Limit von 100 Aufrufen pro Serverprozess erreicht"_s},
        {403, outcome("Key limit"), u"Zugriff verweigert (403): Key limit"_s},
        {500, std::nullopt, u"HTTP 500 — unerwartete Antwort vom FHIR-Server"_s},
        {500, QJsonObject {{u"issue"_s, QJsonArray()}}, u"HTTP 500 — unerwartete Antwort vom FHIR-Server"_s},
        {500, QJsonObject {{u"issue"_s, QJsonArray {u"text"_s}}}, u"HTTP 500 — unerwartete Antwort vom FHIR-Server"_s},
        {422, outcome("Pflichtfeld fehlt"), u"HTTP 422: Pflichtfeld fehlt"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FhirChecks::describeErrorResponse(c.status, c.json), c.text) << c.status;

    FhirJsonResponse ok;
    ok.statusCode = 200;
    const auto missingJson = expectThrows<FhirError>([&] { FhirChecks::requireSuccess(ok); });
    EXPECT_EQ(missingJson.textForm(), u"FormatException: Ungültige FHIR-Antwort vom Server"_s);
    // An empty object is enough: the check asks for a success status and a JSON object, not for
    // particular content.
    ok.json = QJsonObject();
    EXPECT_NO_THROW(FhirChecks::requireSuccess(ok));
    FhirJsonResponse forbidden;
    forbidden.statusCode = 403;
    forbidden.json = outcome("Key limit");
    const auto refused = expectThrows<FhirError>([&] { FhirChecks::requireSuccess(forbidden); });
    // A refused status raises a state failure carrying the described text, whereas the missing
    // JSON above is a format failure, so callers can tell the two apart.
    EXPECT_EQ(refused.textForm(), u"Bad state: Zugriff verweigert (403): Key limit"_s);
}

TEST(FhirErrorTextTest, TheIdCheckAcceptsPlainIdsOnly)
{
    // Sixty-four characters is the longest id accepted; the list below starts with sixty-five.
    const QString longest(64, u'a');
    for (const QString &id : {u"abc"_s, u"A-1.b"_s, u"0"_s, u"a.b"_s, longest})
        EXPECT_EQ(FhirChecks::requireFhirId(id, u"Dokument-ID"_s), id) << id.toStdString();

    // Dots are allowed within an id but not alone, since "." and ".." are relative segments in a
    // URL path. The trailing newline is listed because a pattern ending in $ can match before it.
    // A number, null and a boolean are refused too, not converted to text.
    const QList<QJsonValue> rejected = {QString(65, u'a'), u""_s, u"a/b"_s, u"a b"_s, u"."_s, u".."_s, u"...."_s,
        u"abc\n"_s, u"ä"_s, 42, QJsonValue(), true};
    for (const QJsonValue &value : rejected) {
        const auto error = expectThrows<FhirError>([&] { FhirChecks::requireFhirId(value, u"Dokument-ID"_s); });
        EXPECT_EQ(error.textForm(), u"FormatException: Ungültige oder fehlende Dokument-ID"_s)
            << value.toVariant().toString().toStdString();
    }
}

// ---- Credentials, redirects and refresh ------------------------------------------------------

TEST_F(TrustedTransportTest, ARedirectIsFollowedWithinTheOriginOnly)
{
    FakePracticeServer other;
    ASSERT_TRUE(other.listenOnOwnAddress(0));
    // The other server is trusted as well, so a redirect that was wrongly followed would reach it
    // and be recorded. Without trust the handshake would stop it and hide the mistake.
    awaitTask(service->trustCertificate(other.certificate().fingerprint(), other.host(), other.port()));
    LocalHttpServer plain;
    ASSERT_TRUE(plain.listen());
    const QString path = u"/aps/fhir/api/r4/Practitioner"_s;

    struct Case {
        const char *name;
        QString location;
        int expectedStatus;
        int requestsAtPractice;
    };
    // An origin is scheme, host and port together, so each of the last three cases differs in at
    // least one of them. There the caller gets the 302 itself back; the relative address leads to
    // a second request and its 200.
    const QList<Case> cases = {
        {"same origin, relative", u"/aps/fhir/api/r4/Practitioner?page=2"_s, 200, 2},
        {"other https host", other.url(path), 302, 1},
        {"same host, other port", QString(u"https://"_s + practice.host() + u":1/x"_s), 302, 1},
        {"plain http", plain.baseUrl().toString() + path, 302, 1},
    };
    for (const Case &c : cases) {
        // The count of requests is checked per case, so the record starts empty each time.
        practice.clearRequests();
        practice.setHandler([&c](const HttpRequest &request) {
            if (request.target.contains("page=2"))
                return bundleOf(1);
            HttpResponse response = jsonAnswer("{}", 302);
            response.headers.insert("Location", c.location.toUtf8());
            return response;
        });
        const FhirJsonResponse response = get(practice.url(path),
            {{u"Authorization"_s, u"Bearer secret-token"_s}, {u"X-API-Key"_s, u"api-key-1"_s}});

        EXPECT_EQ(response.statusCode, c.expectedStatus) << c.name;
        ASSERT_EQ(practice.requests().size(), c.requestsAtPractice) << c.name;
        // In the first case the last request is the followed one, which shows that credentials
        // travel along within the origin. In the others it is the only request.
        EXPECT_EQ(practice.requests().last().header("authorization"), "Bearer secret-token") << c.name;
    }
    EXPECT_TRUE(other.requests().isEmpty()) << "credentials went to another origin";
    EXPECT_TRUE(plain.requests().isEmpty()) << "credentials went to another origin";
}

TEST_F(TrustedTransportTest, AWriteFollowsNoRedirect)
{
    practice.setHandler([](const HttpRequest &request) {
        if (request.path().endsWith(u"/moved"_s))
            return jsonAnswer("{}");
        // Status 307 asks the client to repeat the same method and body at the new address, so
        // this is the redirect most likely to send a write twice. The target would answer 200,
        // which makes following it visible in both the status and the count.
        HttpResponse response = jsonAnswer("{}", 307);
        response.headers.insert("Location", "/aps/fhir/api/r4/moved");
        return response;
    });
    FhirRequest request;
    request.url = baseUrl();
    request.method = u"POST"_s;
    request.body = u"{\"resourceType\":\"Bundle\"}"_s;

    EXPECT_EQ(awaitTask(service->requestJson(request)).statusCode, 307);
    EXPECT_EQ(practice.requests().size(), 1);
}

TEST_F(TrustedTransportTest, CredentialsAreNeverSentOverPlainHttp)
{
    LocalHttpServer plain([](const HttpRequest &) { return bundleOf(0); });
    ASSERT_TRUE(plain.listen());
    const QString url = plain.baseUrl().toString() + u"/fhir/Practitioner"_s;

    struct Case {
        const char *name;
        FhirHeaders headers;
        // Marks a body that holds a token. The transport goes by this flag and not by the content:
        // the request built below has no body at all and is still refused.
        bool bodyCarriesSecret;
    };
    // The second header name is in lower case, because header names ignore case and the check for
    // credentials has to do so too.
    const QList<Case> cases = {
        {"bearer token", {{u"Authorization"_s, u"Bearer secret-token"_s}}, false},
        {"basic client secret", {{u"authorization"_s, u"Basic a29ydmFudGE6cw=="_s}}, false},
        {"api key", {{u"X-API-Key"_s, u"api-key-1"_s}}, false},
        {"token in the body", {}, true},
    };
    for (const Case &c : cases) {
        FhirRequest request;
        request.url = url;
        request.headers = c.headers;
        request.bodyCarriesSecret = c.bodyCarriesSecret;
        const auto error = expectThrows<FhirError>([&] { awaitTask(service->request(request)); });
        EXPECT_EQ(error.textForm(),
            u"FormatException: Die FHIR-Basis-URL muss eine https-Adresse sein, z. B. https://127.0.0.1:16596/aps/fhir/api/r4"_s)
            << c.name;
    }
    EXPECT_TRUE(plain.requests().isEmpty());

    // The counter-check: the same address answers once no credentials are involved, so the empty
    // record above comes from the refusal and not from a server out of reach.
    EXPECT_EQ(get(url).statusCode, 200) << "a request without credentials may use http";
}

// A practice system whose FHIR endpoints want the current access token and whose token
// endpoint swaps a refresh token for a new pair, each refresh token once.
struct TokenServer {
    // What a refresh hands out, kept apart from validToken, which the FHIR endpoints accept.
    // Giving them different values yields a refresh that succeeds but doesn't help.
    QString issuedToken = u"access-new"_s;
    QString validToken = u"access-new"_s;
    QSet<QString> refreshTokens {u"refresh-old"_s};
    int refreshDelayMs = 0;
    // The refresh tokens received, in order, including those refused, so that a second use of the
    // same one is visible.
    QStringList spentRefreshTokens;

    HttpResponse answer(const HttpRequest &request)
    {
        if (request.path().endsWith(u"/oauth2/token"_s)) {
            const QString token = QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(u"refresh_token"_s);
            spentRefreshTokens.append(token);
            // Removing the token is what makes it valid once: the first use succeeds, a second
            // finds nothing and gets 400. The issued refresh-new is not added to the set, so a
            // test that wants it accepted has to list it.
            if (!refreshTokens.remove(token))
                return jsonAnswer("{\"error\":\"invalid_grant\"}", 400);
            HttpResponse response = jsonAnswer(
                "{\"access_token\":\"" + issuedToken.toUtf8() + "\",\"refresh_token\":\"refresh-new\"}");
            response.delayMs = refreshDelayMs;
            return response;
        }
        if (request.header("authorization") != "Bearer " + validToken.toUtf8())
            return jsonAnswer("{\"resourceType\":\"OperationOutcome\"}", 401);
        return bundleOf(1);
    }
};

class RefreshTest : public TrustedTransportTest {
protected:
    void SetUp() override
    {
        TrustedTransportTest::SetUp();
        practice.setHandler([this](const HttpRequest &request) { return tokens.answer(request); });
        // With this refresh token stored and an access token the server refuses, the first
        // authenticated request of a test meets a 401 and has what it needs to refresh.
        awaitTask(secrets->saveFhirRefreshToken(u"refresh-old"_s));
        connectManually(u"access-old"_s);
    }

    // The path is taken by value because the coroutine suspends while the caller's temporary
    // string is already gone; a reference would then point to nothing.
    QCoro::Task<FhirJsonResponse> authenticatedGet(QString path)
    {
        const FhirAuthenticatedBase base = co_await service->authenticatedFhir();
        FhirRequest request;
        request.url = base.baseUrl + path;
        request.headers = base.headers;
        co_return co_await service->requestJson(request);
    }

    TokenServer tokens;
};

TEST_F(RefreshTest, A401RefreshesOnceAndRepeatsWithTheNewToken)
{
    const FhirJsonResponse response = awaitTask(authenticatedGet(u"/Practitioner"_s));

    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(tokens.spentRefreshTokens, QStringList {u"refresh-old"_s});
    EXPECT_EQ(secrets->getFhirAccessToken(), u"access-new"_s);
    EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-new"_s);
    // The recorded order is the refused request, the refresh and the repeat, which is why the
    // refresh is looked up at index 1 and the repeat at the end.
    const HttpRequest &repeat = practice.requests().last();
    EXPECT_EQ(repeat.header("authorization"), "Bearer access-new");
    const HttpRequest &refresh = practice.requests().at(1);
    EXPECT_EQ(refresh.path(), u"/oauth2/token"_s);
    EXPECT_EQ(refresh.body, "grant_type=refresh_token&refresh_token=refresh-old&client_id=korvanta");
    EXPECT_EQ(refresh.header("accept"), QByteArray()) << "OAuth requests carry no Accept header";
}

TEST_F(RefreshTest, TwoRequestsThatMeetA401ShareOneRefresh)
{
    // The delay keeps the first refresh running while the second request meets its 401. Without it
    // the first could finish early and the two would not overlap.
    tokens.refreshDelayMs = 300;
    const auto both = [this]() -> QCoro::Task<std::pair<int, int>> {
        // Both tasks are started before either is awaited, since a QCoro task runs at once up to
        // its first suspension. Awaiting each call directly would send them one after the other.
        auto first = authenticatedGet(u"/Practitioner"_s);
        auto second = authenticatedGet(u"/Organization"_s);
        const int a = (co_await std::move(first)).statusCode;
        const int b = (co_await std::move(second)).statusCode;
        co_return std::pair {a, b};
    };

    // The lambda is a named variable because its coroutine reads the captured this from the
    // closure, which therefore has to exist until the task is done.
    const auto [first, second] = awaitTask(both());

    EXPECT_EQ(first, 200);
    EXPECT_EQ(second, 200);
    EXPECT_EQ(tokens.spentRefreshTokens, QStringList {u"refresh-old"_s}) << "the refresh token was spent twice";
    EXPECT_EQ(countPath(practice.requests(), u"/oauth2/token"_s), 1);
}

TEST_F(RefreshTest, ARepeatThatMeets401AgainIsNotRepeatedFurther)
{
    tokens.issuedToken = u"access-also-refused"_s;
    // The second refresh token would be accepted too, so a client that went on refreshing would
    // not be stopped by the server and the counts would show it.
    tokens.refreshTokens = {u"refresh-old"_s, u"refresh-new"_s};

    const FhirJsonResponse response = awaitTask(authenticatedGet(u"/Practitioner"_s));

    EXPECT_EQ(response.statusCode, 401);
    EXPECT_EQ(countPath(practice.requests(), u"/aps/fhir/api/r4/Practitioner"_s), 2);
    EXPECT_EQ(countPath(practice.requests(), u"/oauth2/token"_s), 1);
}

TEST_F(RefreshTest, AnAnswerArrivingAfterTheServiceClosedResumesNothing)
{
    // The 401 arrives once the service is gone: the request neither refreshes nor finishes.
    FhirRequest request;
    request.url = baseUrl() + u"/Practitioner"_s;
    request.headers = {{u"Authorization"_s, u"Bearer access-old"_s}};
    const auto outcome = testsupport::startTask(service->requestJson(request));
    // The service goes away while its request is still under way, which leaves a suspended
    // coroutine whose answer is yet to come.
    service.reset();

    // A whole exchange of a new service runs after the old answer has come in.
    service = makeService();
    // Sent without an Authorization header, so its own 401 starts no refresh and the spent tokens
    // stay empty. The count of two below confirms that the earlier request did reach the server.
    EXPECT_EQ(get(baseUrl() + u"/Practitioner"_s).statusCode, 401);
    EXPECT_EQ(countPath(practice.requests(), u"/aps/fhir/api/r4/Practitioner"_s), 2);
    // The abandoned task stays unfinished for good: it neither returns the 401 nor raises, since
    // resuming it would touch the destroyed service.
    EXPECT_FALSE(outcome->done);
    EXPECT_TRUE(tokens.spentRefreshTokens.isEmpty());
}

TEST_F(RefreshTest, A401FromTheTokenEndpointIsReturnedWithoutRefresh)
{
    // Every path answers 401 and a refresh token is stored, so a refresh attempt would be possible
    // and would show as a further request. Refreshing on the token endpoint's own 401 could repeat
    // without end.
    practice.setHandler([](const HttpRequest &) { return jsonAnswer("{}", 401); });
    FhirRequest request;
    request.url = practice.url(u"/aps/oauth2/token"_s);
    request.method = u"POST"_s;
    request.body = u"grant_type=x"_s;

    EXPECT_EQ(awaitTask(service->requestJson(request)).statusCode, 401);
    EXPECT_EQ(practice.requests().size(), 1);
}

TEST_F(RefreshTest, TheApiKeyIsSentOnlyWhenItIsSet)
{
    // The stored access token is made valid, so no refresh comes in between and the last request
    // is the authenticated one.
    tokens.validToken = u"access-old"_s;
    awaitTask(authenticatedGet(u"/Practitioner"_s));
    EXPECT_FALSE(practice.requests().last().headers.contains("x-api-key"));
    EXPECT_TRUE(service->apiKeyHeader().isEmpty());

    // The service and the secret storage already exist at this point, so the key has to be looked
    // up when the headers are built and not remembered from the start.
    environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"key-from-environment"_s);
    const FhirAuthenticatedBase base = awaitTask(service->authenticatedFhir());
    // This check ends the test on failure, because the headers are then read by position.
    ASSERT_EQ(base.headers.size(), 3);
    EXPECT_EQ(base.headers[0], std::pair(u"Authorization"_s, u"Bearer access-old"_s));
    EXPECT_EQ(base.headers[1], std::pair(u"Accept"_s, u"application/fhir+json"_s));
    EXPECT_EQ(base.headers[2], std::pair(u"X-API-Key"_s, u"key-from-environment"_s));
    EXPECT_EQ(base.baseUrl, baseUrl());
}

TEST_F(FhirServiceTest, AnAuthenticatedCallNeedsAConnectionAndAUsableBaseUrl)
{
    const auto notConnected = expectThrows<FhirError>([&] { awaitTask(service->authenticatedFhir()); });
    EXPECT_EQ(notConnected.textForm(), u"Bad state: Nicht mit t2med verbunden"_s);

    // The file and the token are in place before the new service is made, so it counts as
    // connected and gets as far as the base URL, which it refuses with a format failure instead of
    // the state failure above.
    writeContextFile(u"connection.json"_s, R"({"fhirBaseUrl": "no address", "kontextId": ""})");
    awaitTask(secrets->saveFhirAccessToken(u"token"_s));
    service = makeService();
    const auto badUrl = expectThrows<FhirError>([&] { awaitTask(service->authenticatedFhir()); });
    EXPECT_EQ(badUrl.textForm(), u"FormatException: Ungültige FHIR-Basis-URL"_s);
}

} // namespace
} // namespace fhirtest
