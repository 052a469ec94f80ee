/*
 * Checks that a credential with a line break in it is refused when it is stored, when it is read
 * back from the environment or a file, and when a header is built. Each test plants the same
 * injected text in a different place, compares the refusal with the text from refusal(), and looks
 * at the fake server's recorded requests to see that nothing of it arrived.
 */
#include "core/practice/fhir_test_fixture.h"

#include <gtest/gtest.h>

namespace fhirtest {
namespace {

// A line break inside a credential, followed by a header and a whole request of its own.
const QString injection = u"\r\nX-Injected: 1\r\n\r\nDELETE /aps/fhir/api/r4/Patient/1 HTTP/1.1\r\nX-Injected: 2"_s;
// In a raw string the backslashes stay as they are, so the JSON parser is what turns them into
// line breaks. Real line breaks inside a JSON string would make the answer invalid and test
// something else.
const QByteArray injectionInJson = R"(\r\nX-Injected: 1\r\n\r\nDELETE /aps/fhir/api/r4/Patient/1 HTTP/1.1)";

// Gives the text with its exception prefix. A poll result carries the message without it, so those
// cases cut at the first ": " with section().
QString refusal(const QString &credential)
{
    return u"FormatException: "_s + credential + u" enthält unzulässige Steuerzeichen (z. B. einen Zeilenumbruch)"_s;
}

class CredentialTest : public ConnectionTest {
protected:
    // An injected header would show in the raw bytes of a request, while a split-off request would
    // be recorded on its own as a DELETE; hence both checks.
    void expectNothingInjected() const
    {
        for (const HttpRequest &request : practice.requests()) {
            EXPECT_FALSE(request.raw.contains("X-Injected")) << request.raw.toStdString();
            EXPECT_NE(request.method, "DELETE");
        }
    }
};

TEST_F(CredentialTest, ATokenWithALineBreakIsNeverStored)
{
    EXPECT_EQ(failureText([&] { awaitTask(service->setManualConnection(u"token-1"_s + injection, baseUrl())); }),
        refusal(u"Das Zugriffstoken"_s));
    EXPECT_TRUE(secrets->getFhirAccessToken().isEmpty());
    EXPECT_FALSE(QFile::exists(contextFile(u"connection.json"_s)));

    struct Case {
        const char *name;
        QByteArray tokenAnswer;
        QString message;
    };
    const QList<Case> cases = {
        {"access token", R"({"access_token":"access-1)" + injectionInJson + R"(","refresh_token":"refresh-1"})",
            refusal(u"Das Zugriffstoken"_s).section(u": "_s, 1)},
        {"refresh token", R"({"access_token":"access-1","refresh_token":"refresh-1)" + injectionInJson + R"("})",
            refusal(u"Das Aktualisierungstoken"_s).section(u": "_s, 1)},
    };
    for (const Case &c : cases) {
        // This one answer serves the pairing poll and also the refresh attempted further down.
        oauth.tokenAnswers = {jsonAnswer(c.tokenAnswer)};
        const QString flowId = *start().flowId;
        const FhirDeviceFlowPollResult paired = poll(flowId);
        EXPECT_EQ(paired.state, u"error"_s) << c.name;
        EXPECT_EQ(paired.message, c.message) << c.name;
        EXPECT_EQ(poll(flowId).state, u"cancelled"_s) << c.name;
        EXPECT_FALSE(awaitTask(service->getConnection()).connected) << c.name;

        // Known tokens go in first, so that a refused refresh can be seen to leave both alone. In
        // the second case the new access token is fine by itself, yet access-0 must stay: an
        // answer is taken whole or not at all.
        connectManually(u"access-0"_s);
        awaitTask(secrets->saveFhirRefreshToken(u"refresh-0"_s));
        EXPECT_FALSE(awaitTask(service->refreshAccessToken())) << c.name;
        EXPECT_EQ(secrets->getFhirAccessToken(), u"access-0"_s) << c.name;
        EXPECT_EQ(secrets->getFhirRefreshToken(), u"refresh-0"_s) << c.name;
        // Without this the next case would still be connected when it expects its failed pairing
        // to leave no connection.
        awaitTask(service->disconnect());
    }
    expectNothingInjected();
}

TEST_F(CredentialTest, ACredentialWithALineBreakNeverReachesAHeader)
{
    const QByteArray connection = R"({"fhirBaseUrl": ")" + baseUrl().toUtf8() + R"(", "kontextId": ""})";
    const QByteArray olderConnection = R"({"fhirBaseUrl": ")" + baseUrl().toUtf8()
        + R"(", "kontextId": "", "accessToken": "token-1)" + injectionInJson + R"("})";
    struct Case {
        const char *name;
        QByteArray connectionFile;
        QHash<QString, QString> environment;
        QString credential;
    };
    const QList<Case> cases = {
        {"access token from the environment", connection,
            {{u"HALVIX_FHIR_ACCESS_TOKEN"_s, u"token-1"_s + injection}}, u"Das Zugriffstoken"_s},
        {"access token of an older connection file", olderConnection, {}, u"Das Zugriffstoken"_s},
        {"API key", connection,
            {{u"HALVIX_FHIR_ACCESS_TOKEN"_s, u"token-1"_s}, {u"HALVIX_FHIR_API_KEY"_s, u"key-1"_s + injection}},
            u"Der X-API-Key"_s},
    };
    for (const Case &c : cases) {
        // The credential comes in through the file or the environment and so bypasses the check in
        // setManualConnection(); it has to be caught when it is used.
        writeContextFile(u"connection.json"_s, c.connectionFile);
        environment = c.environment;
        service = makeService();

        EXPECT_EQ(failureText([&] { awaitTask(service->authenticatedFhir()); }), refusal(c.credential)) << c.name;
        const FhirConnectionTestResult test = awaitTask(service->testConnection());
        EXPECT_FALSE(test.success) << c.name;
        EXPECT_EQ(test.message, refusal(c.credential)) << c.name;
        EXPECT_TRUE(practice.requests().isEmpty()) << c.name;
    }

    environment.clear();
    // Saving the secret raises nothing here. The refusal comes from start(), before a request goes
    // out.
    awaitTask(secrets->saveFhirClientSecret(u"s3cret"_s + injection));
    EXPECT_EQ(failureText([&] { start(); }), refusal(u"Das OAuth Client-Secret"_s));
    EXPECT_TRUE(practice.requests().isEmpty());
}

TEST_F(CredentialTest, TheTransportSendsNoHeaderWithAControlCharacter)
{
    // The tab is refused too, although HTTP itself allows it inside a header value.
    const QStringList values
        = {QString(u"Bearer a"_s + injection), u"a\nb"_s, u"a\rb"_s, u"a\tb"_s, QString(u"a"_s + QChar(0) + u"b"_s)};
    for (const QString &value : values) {
        EXPECT_EQ(failureText([&] { get(baseUrl() + u"/Practitioner"_s, {{u"Authorization"_s, value}}); }),
            u"FormatException: Eine Kopfzeile der FHIR-Anfrage enthält unzulässige Steuerzeichen"_s)
            << value.toStdString();
    }
    EXPECT_TRUE(practice.requests().isEmpty());
    // The same request with a plain value goes through, so the refusals above are due to the
    // characters and not to the address or the server.
    EXPECT_EQ(get(baseUrl() + u"/Practitioner"_s, {{u"Authorization"_s, u"Bearer a"_s}}).statusCode, 200);
}

} // namespace
} // namespace fhirtest
