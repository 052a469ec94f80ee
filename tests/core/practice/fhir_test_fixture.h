#pragma once

#include "core/platform/secret_storage_service.h"
#include "core/practice/context/fhir_context_service.h"
#include "core/practice/record/fhir_eakte_service.h"
#include "core/settings/fhir_config.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/servers/fake_practice_server.h"
#include "support/servers/fake_record_server.h"
#include "support/temp_app_data.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace fhirtest {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::FakeFhirRecords;
using testsupport::FakePracticeServer;
using testsupport::HttpRequest;
using testsupport::HttpResponse;

// The preference of the settings store that holds the configured base URL.
struct FakeBaseUrlPreference {
    QString value = FhirConfig::defaultBaseUrl();
    bool stored = false;
    int storeCalls = 0;

    FhirContextService::BaseUrlPreference bind()
    {
        return {
            [this] { return value; },
            [this] { return stored; },
            [this](QString url) -> QCoro::Task<> {
                value = url;
                stored = true;
                ++storeCalls;
                co_return;
            },
        };
    }
};

// The exception the call raises; a call that raises none fails the test.
template <typename Exception, typename Call>
Exception expectThrows(Call &&call)
{
    try {
        call();
    } catch (const Exception &error) {
        return error;
    }
    ADD_FAILURE() << "expected an exception";
    throw std::runtime_error("no exception");
}

// The text form of the practice-system failure that the call raises.
template <typename Call>
QString failureText(Call &&call)
{
    return expectThrows<FhirError>(std::forward<Call>(call)).textForm();
}

// Limits a test reaches in a few round trips, where the program's take tens of megabytes over TLS.
// As with the program's, a document in Base64 fits an answer with room to spare, and the document
// limit leaves a remainder of one by three, so that its Base64 ends in padding.
inline constexpr FhirConfig::Limits smallLimits {.response = 128 * 1024, .document = 64 * 1024, .record = 160 * 1024};
static_assert(smallLimits.document % 3 == FhirConfig::Limits {}.document % 3);
static_assert(smallLimits.document * 4 / 3 + 1024 < smallLimits.response);

inline HttpResponse jsonAnswer(const QByteArray &body, int status = 200)
{
    return HttpResponse::json(body, status);
}

inline HttpResponse bundleOf(int entries)
{
    QByteArray list;
    for (int i = 0; i < entries; ++i)
        list += QByteArray(i ? "," : "") + "{\"resource\":{\"id\":\"" + QByteArray::number(i) + "\"}}";
    return jsonAnswer("{\"resourceType\":\"Bundle\",\"entry\":[" + list + "]}");
}

inline int countPath(const QList<HttpRequest> &requests, const QString &path)
{
    return int(std::count_if(
        requests.cbegin(), requests.cend(), [&path](const HttpRequest &request) { return request.path() == path; }));
}

// An access token "token-1" that the practice system takes for the given number of requests and
// refuses with 401 from then on; the token endpoint then issues "token-2", which it always takes.
// The test stores a refresh token and connects with "token-1".
struct ExpiringToken {
    int requestsLeft = 1;

    // The 401 or the token endpoint's answer; none where the request is to be served.
    std::optional<HttpResponse> answer(const HttpRequest &request)
    {
        if (request.path().endsWith(u"/oauth2/token"_s))
            return jsonAnswer(R"({"access_token":"token-2","refresh_token":"refresh-2"})");
        if (request.header("authorization") != "Bearer token-1" || requestsLeft-- > 0)
            return std::nullopt;
        return jsonAnswer(R"({"resourceType":"OperationOutcome"})", 401);
    }

    // The requests sent with the given access token.
    static int sentWith(const QList<HttpRequest> &requests, const QByteArray &token)
    {
        return int(std::count_if(requests.cbegin(), requests.cend(),
            [&token](const HttpRequest &request) { return request.header("authorization") == "Bearer " + token; }));
    }
};

// A practice system on a loopback address of its own, its OAuth port being the fixed one, with a
// fresh application data folder, secret storage, preference and a clock the test moves.
class FhirServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(practice.listenOnOwnAddress(FhirConfig::oauthPort));
        secrets = std::make_unique<SecretStorageService>(
            appData.path(), [this](const QString &name) { return environment.value(name); });
        awaitTask(secrets->init());
        service = makeService();
    }

    std::unique_ptr<FhirContextService> makeService()
    {
        return std::make_unique<FhirContextService>(
            appData.path(), *secrets, preference.bind(), timeouts, clock, limits);
    }

    // The record service over the client's transport, connection and trust store.
    std::unique_ptr<FhirEAkteService> makeRecords(LocalAddresses localAddresses = LocalAddresses::system())
    {
        return std::make_unique<FhirEAkteService>(
            service->transport(), service->connection(), service->trustStore(), std::move(localAddresses));
    }

    QString baseUrl() const { return practice.url(u"/aps/fhir/api/r4"_s); }

    void trustPractice()
    {
        awaitTask(service->trustCertificate(practice.certificate().fingerprint(), practice.host(), practice.port()));
    }

    void connectManually(const QString &token) { awaitTask(service->setManualConnection(token, baseUrl())); }

    FhirJsonResponse get(const QString &url, FhirHeaders headers = {})
    {
        FhirRequest request;
        request.url = url;
        request.headers = std::move(headers);
        return awaitTask(service->requestJson(request));
    }

    QString contextFile(const QString &name) const
    {
        return QDir(appData.path()).filePath(u"fhir-context/"_s + name);
    }

    QByteArray readContextFile(const QString &name) const
    {
        QFile file(contextFile(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void writeContextFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(contextFile(name)).path());
        QFile file(contextFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QJsonObject connectionFile() const { return QJsonDocument::fromJson(readContextFile(u"connection.json"_s)).object(); }

    testsupport::TempAppData appData;
    QHash<QString, QString> environment;
    FakeBaseUrlPreference preference;
    FhirConfig::Timeouts timeouts {2000ms, 2000ms, 2000ms};
    FhirConfig::Limits limits;
    ManualClock clock;
    FakePracticeServer practice;
    std::unique_ptr<SecretStorageService> secrets;
    std::unique_ptr<FhirContextService> service;
};

// A trusted, connected practice system whose record side the test scripts.
class RecordServiceTest : public FhirServiceTest {
protected:
    void SetUp() override
    {
        timeouts = {10000ms, 10000ms, 10000ms};
        FhirServiceTest::SetUp();
        records = makeRecords();
        trustPractice();
        connectManually(u"token-1"_s);
        practice.setHandler([this](const HttpRequest &request) {
            return record.answer(request).value_or(HttpResponse::json("{}", 404));
        });
    }

    testsupport::FakeRecordServer record {u"/aps/fhir/api/r4"_s};
    std::unique_ptr<FhirEAkteService> records;
};

inline const QByteArray deviceAnswer = R"({"device_code":"dev-1","user_code":"ABCD-EFGH",)"
                                       R"("verification_uri":"https://t2med.example/verify",)"
                                       R"("verification_uri_complete":"https://t2med.example/verify?code=ABCD-EFGH",)"
                                       R"("expires_in":600,"interval":5})";

// The OAuth side of the practice system: the device authorisation answers at one of the three
// paths, and token requests get the scripted answers in turn (the last one repeats).
struct OAuthServer {
    QString devicePath = u"/oauth2/device_authorization"_s;
    HttpResponse deviceResponse = jsonAnswer(deviceAnswer);
    QList<HttpResponse> tokenAnswers {jsonAnswer(R"({"access_token":"access-1","refresh_token":"refresh-1"})")};
    int tokenRequests = 0;

    HttpResponse answer(const HttpRequest &request)
    {
        const QString path = request.path();
        if (path.endsWith(u"/device_authorization"_s))
            return path == devicePath ? deviceResponse : jsonAnswer("{}", 404);
        if (path.endsWith(u"/token"_s))
            return tokenAnswers.at(std::min<qsizetype>(tokenRequests++, tokenAnswers.size() - 1));
        return bundleOf(1);
    }
};

// A trusted practice system whose OAuth side the test scripts.
class ConnectionTest : public FhirServiceTest {
protected:
    void SetUp() override
    {
        FhirServiceTest::SetUp();
        trustPractice();
        practice.setHandler([this](const HttpRequest &request) { return oauth.answer(request); });
    }

    FhirDeviceFlowStartResult start() { return awaitTask(service->startDeviceFlow(baseUrl())); }
    // Polls once the time a server may ask to wait between polls has passed.
    FhirDeviceFlowPollResult poll(const QString &flowId)
    {
        clock.advance(std::chrono::minutes(1));
        return pollNow(flowId);
    }
    FhirDeviceFlowPollResult pollNow(const QString &flowId) { return awaitTask(service->pollDeviceFlow(flowId)); }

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

} // namespace fhirtest
