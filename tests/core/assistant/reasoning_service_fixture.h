#pragma once

#include "core/assistant/language_model/reasoning_service.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/servers/fake_ollama_server.h"
#include "support/servers/refused_port.h"

#include <gtest/gtest.h>

#include <memory>

// A reasoning service on a fake language-model server, with settings the test changes at will.
class ReasoningServiceTest : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;

    void SetUp() override
    {
        values.ollamaBaseUrl = server.baseUrl();
        service = make();
    }

    std::unique_ptr<ReasoningService> make(ReasoningTimeouts timeouts = {},
        std::function<QString(const QString &)> normalizer = {})
    {
        ReasoningService::Dependencies dependencies;
        dependencies.client.settings = [this] { return values; };
        dependencies.client.normalizeBaseUrl = std::move(normalizer);
        dependencies.client.modelsListed = [this](const QList<AiModelOption> &models) { listings.append(models); };
        dependencies.client.timeouts = timeouts;
        dependencies.client.maxAnswerBytes = answerCap;
        dependencies.clock = clock;
        return std::make_unique<ReasoningService>(texts, std::move(dependencies));
    }

    Json lastChat() const
    {
        const QList<Json> bodies = server.bodies(QStringLiteral("/api/chat"));
        return bodies.isEmpty() ? Json() : bodies.last();
    }

    I18nService texts {AppPaths::assetsDir()};
    testsupport::FakeOllamaServer server;
    testsupport::RefusedPort refused; // where nothing listens
    ManualClock clock;
    qint64 answerCap = LanguageModelClient::Dependencies {}.maxAnswerBytes;
    ReasoningSettings values;
    QList<QList<AiModelOption>> listings;
    std::unique_ptr<ReasoningService> service;
};

// The same, for the agent's requests: its own model and context window.
class AgentRequestTest : public ReasoningServiceTest {
protected:
    void SetUp() override
    {
        ReasoningServiceTest::SetUp();
        values.chatIntelligenceModel = QStringLiteral("agent-model");
        values.chatContextTokens = 16384;
    }
};

// The text of a ReasoningError the task ends with, or "<no failure>".
template <typename T>
QString failureOf(QCoro::Task<T> task)
{
    try {
        testsupport::awaitTask(std::move(task));
    } catch (const ReasoningError &error) {
        return error.message();
    }
    return QStringLiteral("<no failure>");
}
