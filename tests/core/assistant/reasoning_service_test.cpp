#include "core/assistant/reasoning_service_fixture.h"

#include "core/platform/prompts.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::FakeOllamaServer;
using testsupport::HttpResponse;
using Json = nlohmann::ordered_json;

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

HttpResponse raw(const QByteArray &body, int status = 200)
{
    return HttpResponse::json(body, status);
}

HttpResponse delayed(HttpResponse response, int delayMs)
{
    response.delayMs = delayMs;
    return response;
}

HttpResponse heldUntil(HttpResponse response, std::function<bool()> released)
{
    response.heldUntil = std::move(released);
    return response;
}

Json tags(std::initializer_list<const char *> names)
{
    Json models = Json::array();
    for (const char *name : names)
        models.push_back(Json {{"name", name}, {"size", 1000000}});
    return Json {{"models", models}};
}

// ---- The chat request ------------------------------------------------------------------------

TEST_F(ReasoningServiceTest, CleanUpRequestHasTheFixedKeysInOrder)
{
    values.customDictionary = {u"Halvix"_s, u"MRT"_s};
    server.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(u"Befund unauffällig."_s));

    EXPECT_EQ(awaitTask(service->processText(u"  befund unauffällig  "_s)), u"Befund unauffällig."_s);

    const QList<testsupport::HttpRequest> requests = server.requests(u"/api/chat"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().method, "POST");
    EXPECT_EQ(requests.first().header("content-type"), "application/json");
    const Json expected {
        {"model", "gemma4:latest"},
        {"messages",
            Json::array({
                Json {{"role", "system"},
                    {"content", utf8(PromptConfig::resolvePrompt(texts, PromptKind::cleanup, u"Halvix"_s, values.customDictionary, u"de"_s, u"de"_s))}},
                Json {{"role", "user"}, {"content", "befund unauffällig"}},
            })},
        {"stream", false},
        {"keep_alive", "15m"},
        {"think", false},
        {"options", {{"temperature", 0.3}, {"num_predict", 4096}}},
    };
    EXPECT_EQ(requests.first().body.toStdString(), expected.dump());
}

TEST_F(ReasoningServiceTest, OptionsPerCaller)
{
    values.chatContextTokens = 8192;
    values.dictationAgentModel = u"diktat:7b"_s;
    values.chatIntelligenceModel = u"agent:27b"_s;
    values.preferredLanguage = u"en"_s;

    ReasoningConfig precise;
    precise.temperature = 0;
    precise.numPredict = 100;
    precise.systemPrompt = u"Eigene Regeln"_s;

    struct Case {
        const char *caller;
        std::function<QCoro::Task<QString>()> run;
        const char *model;
        const char *options;
        QString systemPrompt;
    };
    const Case cases[] = {
        {"clean-up", [&] { return service->processText(u"text"_s); }, "diktat:7b", R"({"temperature":0.3,"num_predict":4096})",
            PromptConfig::resolvePrompt(texts, PromptKind::cleanup, u"Halvix"_s, {u"Halvix"_s}, u"de"_s, u"en"_s)},
        {"clean-up with the caller's config", [&] { return service->processText(u"text"_s, std::nullopt, precise); },
            "diktat:7b", R"({"temperature":0.0,"num_predict":100})", u"Eigene Regeln"_s},
        {"instruction", [&] { return service->processText(u"Hey Nova, schreib"_s, u"Nova"_s); }, "diktat:7b",
            R"({"temperature":0.3,"num_predict":4096})",
            PromptConfig::resolvePrompt(texts, PromptKind::dictationAgent, u"Nova"_s, {u"Halvix"_s}, u"de"_s, u"en"_s)},
        {"agent chat", [&] { return service->chat(u"  Frage  "_s); }, "agent:27b",
            R"({"temperature":0.3,"num_predict":4096,"num_ctx":8192})",
            PromptConfig::resolvePrompt(texts, PromptKind::chat, u"Halvix"_s, {u"Halvix"_s}, u"de"_s)},
    };
    for (const Case &c : cases) {
        awaitTask(c.run());
        const Json body = lastChat();
        EXPECT_EQ(body["model"], c.model) << c.caller;
        EXPECT_EQ(body["options"].dump(), c.options) << c.caller;
        EXPECT_EQ(body["messages"][0]["content"], utf8(c.systemPrompt)) << c.caller;
        EXPECT_FALSE(body.contains("format")) << c.caller;
    }
    EXPECT_EQ(lastChat()["messages"][1]["content"], "Frage");
}

TEST_F(ReasoningServiceTest, InstructionSendsTheTextWithoutTheAddress)
{
    server.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(u"Sehr geehrte Frau Weber, ..."_s));
    EXPECT_EQ(awaitTask(service->processText(u"Hey Halvix, schreib einen Brief"_s, u"Halvix"_s)),
        u"Sehr geehrte Frau Weber, ..."_s);
    EXPECT_EQ(lastChat()["messages"][1]["content"], "schreib einen Brief");
}

TEST_F(ReasoningServiceTest, HistoryIsTheLastTwentyChatMessagesWithContent)
{
    QList<ReasoningMessage> history;
    for (int i = 0; i < 22; ++i)
        history.append(ReasoningMessage(i % 2 ? u"assistant"_s : u"user"_s, u"  m"_s + QString::number(i)));
    history[10] = ReasoningMessage(u"user"_s, u"   "_s);
    for (int i = 0; i < 3; ++i)
        history.append(ReasoningMessage(u"system"_s, u"alt"_s));

    awaitTask(service->chat(u"neu"_s, history, {u"aW1hZ2U="_s}));

    const Json messages = lastChat()["messages"];
    // 25 messages: the last 20 are m5..m21 and three system messages; m10 is blank.
    ASSERT_EQ(messages.size(), 1 + 16 + 1);
    EXPECT_EQ(messages[1].dump(), R"({"role":"assistant","content":"  m5"})");
    EXPECT_EQ(messages[16]["content"], "  m21");
    EXPECT_EQ(messages[17].dump(), R"({"role":"user","content":"neu","images":["aW1hZ2U="]})");
}

TEST_F(ReasoningServiceTest, FormatAndFollowUpKeepTheirPlaces)
{
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    call.model = u"m"_s;
    call.systemPrompt = u"s"_s;
    call.userContent = u"u"_s;
    call.config.temperature = 0.1;
    call.config.numPredict = 8192;
    call.contextWindow = 4096;
    call.responseFormat = Json {{"type", "object"}, {"required", {"text"}}};
    call.followUp = {Json {{"role", "assistant"}, {"content", "{}"}}, Json {{"role", "user"}, {"content", "Result"}}};

    awaitTask(service->callOllamaChat(call));

    EXPECT_EQ(lastChat().dump(),
        R"({"model":"m","messages":[{"role":"system","content":"s"},{"role":"user","content":"u"},)"
        R"({"role":"assistant","content":"{}"},{"role":"user","content":"Result"}],"stream":false,"keep_alive":"15m",)"
        R"("format":{"type":"object","required":["text"]},"think":false,)"
        R"("options":{"temperature":0.1,"num_predict":8192,"num_ctx":4096}})");
}

// ---- Answers of the server -------------------------------------------------------------------

TEST_F(ReasoningServiceTest, AnswersAndFailuresOfTheChatCall)
{
    const QString tokenLimit = u"Ollama hat die Antwort am Tokenlimit abgeschnitten. Bitte Kontextgröße und "
                               u"Ausgabelimit prüfen oder die Anfrage aufteilen."_s;
    struct Case {
        const char *name;
        HttpResponse answer;
        QString reply; // empty when the call fails
        QString failure;
    };
    const Case cases[] = {
        {"message content, thinking removed", FakeOllamaServer::chatAnswer(u"<THINK>plan</THINK> Hallo "_s), u"Hallo"_s, {}},
        {"choices shape", raw(R"({"choices":[{"message":{"role":"assistant","content":"Aus choices"}}]})"), u"Aus choices"_s, {}},
        {"error status with error text", raw(R"({"error":"  model 'x' not found "})", 404), {},
            u"Ollama antwortete mit 404: model 'x' not found"_s},
        {"error status with blank error", raw(R"({"error":"  "})", 500), {}, u"Ollama antwortete mit 500"_s},
        {"error status with plain text", raw("Bad Gateway", 502), {}, u"Ollama antwortete mit 502"_s},
        {"cut at the token limit", FakeOllamaServer::chatAnswer(u"halbe Antwort"_s, u"length"_s), {}, tokenLimit},
        {"content that is no text", raw(R"({"message":{"content":5}})"), {}, u"Leere Antwort von Ollama"_s},
        {"empty choices", raw(R"({"choices":[]})"), {}, u"Leere Antwort von Ollama"_s},
        {"not an object", raw("[1,2]"), {}, u"Leere Antwort von Ollama"_s},
    };
    for (const Case &c : cases) {
        server.enqueue(u"/api/chat"_s, c.answer);
        OllamaChatCall call;
        call.baseUrl = server.baseUrl();
        if (c.failure.isEmpty())
            EXPECT_EQ(awaitTask(service->callOllamaChat(call)), c.reply) << c.name;
        else
            EXPECT_EQ(failureOf(service->callOllamaChat(call)), c.failure) << c.name;
    }
}

TEST_F(ReasoningServiceTest, MalformedJsonFailsWithTheDecodersText)
{
    server.enqueue(u"/api/chat"_s, raw("{\"message\": {"));
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    EXPECT_TRUE(failureOf(service->callOllamaChat(call)).contains(u"parse error"_s));

    // A reply cut off mid-way: the failure, which the clean-up fallback logs, keeps the reply's
    // words out.
    for (const char *cut : {R"({"message":{"content":"Herr Müller, Diabetes)", R"({"message":{"content":"Herr Müller"} x)"}) {
        server.enqueue(u"/api/chat"_s, raw(cut));
        const QString failure = failureOf(service->callOllamaChat(call));
        EXPECT_TRUE(failure.contains(u"parse error"_s)) << failure.toStdString();
        EXPECT_FALSE(failure.contains(u"Müller"_s)) << failure.toStdString();
    }
}

// 100,000 levels are a 200 KB answer; the JSON library would recurse once per level.
TEST_F(ReasoningServiceTest, DeeplyNestedAnswersAreRefusedWithTheReason)
{
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    server.enqueue(u"/api/chat"_s, raw(R"({"message":{"content":"Hallo"},"x":)" + deep + "}"));
    EXPECT_EQ(failureOf(service->callOllamaChat(call)), u"JSON ist tiefer als 256 Ebenen verschachtelt"_s);

    server.enqueue(u"/api/tags"_s, raw(R"({"models":[{"name":"a","x":)" + deep + "}]}"));
    EXPECT_TRUE(awaitTask(service->fetchOllamaModels()).isEmpty());
    EXPECT_FALSE(service->isConnected());

    server.enqueue(u"/api/show"_s, raw(R"({"capabilities":["vision"],"x":)" + deep + "}"));
    EXPECT_TRUE(awaitTask(service->showOllamaModel(u"gemma4:latest"_s)).is_discarded());
}

TEST_F(ReasoningServiceTest, ThinkingOnlyReplyIsReturnedEmptyButChatRejectsIt)
{
    server.setDefault(u"/api/chat"_s, FakeOllamaServer::chatAnswer(u"<think>unfinished"_s));
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    EXPECT_EQ(awaitTask(service->callOllamaChat(call)), u""_s);
    EXPECT_EQ(failureOf(service->chat(u"Frage"_s)), u"Empty response from Ollama"_s);
}

TEST_F(ReasoningServiceTest, BlankChatMessageIsRejectedBeforeAnyRequest)
{
    EXPECT_THROW(awaitTask(service->chat(u"  \n "_s)), std::invalid_argument);
    EXPECT_TRUE(server.requests(u"/api/chat"_s).isEmpty());
}

// ---- Dictation fallbacks ---------------------------------------------------------------------

TEST_F(ReasoningServiceTest, FailedCleanUpFallsBackToTheOfflineRules)
{
    values.customDictionary = {u"MRT"_s};
    server.enqueue(u"/api/chat"_s, raw(R"({"error":"busy"})", 503));
    EXPECT_EQ(awaitTask(service->processText(u"  ähm, mrt heute  "_s)), u"MRT heute."_s);

    values.ollamaBaseUrl = refused.httpUrl();
    EXPECT_EQ(awaitTask(service->processText(u"  ähm, das ist ein test  "_s)), u"Das ist ein test."_s);
}

TEST_F(ReasoningServiceTest, FailedInstructionReportsItsFailureInsteadOfAnAnswer)
{
    server.enqueue(u"/api/chat"_s, raw(R"({"error":"model not loaded"})", 500));
    EXPECT_EQ(failureOf(service->processText(u"Halvix, fasse den Befund zusammen"_s, u"Halvix"_s)),
        u"Ollama antwortete mit 500: model not loaded"_s);

    values.ollamaBaseUrl = refused.httpUrl();
    EXPECT_THROW(awaitTask(service->processText(u"Hey Halvix, neuer Termin"_s, u"Halvix"_s)), ReasoningError);
}

TEST_F(ReasoningServiceTest, TextWithoutTheAddressIsACleanUpEvenWithAnAgentName)
{
    values.ollamaBaseUrl = refused.httpUrl();
    EXPECT_EQ(awaitTask(service->processText(u"hallo zusammen, Halvix"_s, u"Halvix"_s)), u"Hallo zusammen, Halvix."_s);
}

// ---- Deadlines -------------------------------------------------------------------------------

// Sends the status line and headers at once, then the body one byte at a time: every gap is
// short, but the whole answer takes long.
class TricklingServer final : public QObject {
public:
    TricklingServer(QByteArray body, int gapMs)
        : m_body(std::move(body))
        , m_gapMs(gapMs)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRequest(socket); });
        });
    }

    QString baseUrl() const { return u"http://127.0.0.1:"_s + QString::number(m_server.serverPort()); }

private:
    void onRequest(QTcpSocket *socket)
    {
        if (socket->property("answering").toBool())
            return;
        socket->setProperty("answering", true);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
            + QByteArray::number(m_body.size()) + "\r\n\r\n");
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
            if (*sent >= m_body.size()) {
                timer->stop();
                return;
            }
            socket->write(m_body.mid((*sent)++, 1));
        });
        timer->start(m_gapMs);
    }

    QTcpServer m_server;
    QByteArray m_body;
    int m_gapMs;
};

TEST_F(ReasoningServiceTest, AnswerSlowerThanTheDeadlineFails)
{
    ReasoningTimeouts timeouts;
    timeouts.dictation = 300ms;
    service = make(timeouts);
    server.enqueue(u"/api/chat"_s, delayed(FakeOllamaServer::chatAnswer(u"zu spät"_s), 2000));

    QElapsedTimer clock;
    clock.start();
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    EXPECT_TRUE(failureOf(service->callOllamaChat(call)).startsWith(u"Zeitüberschreitung"_s));
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(ReasoningServiceTest, DeadlineCoversTheWholeExchangeNotJustSilence)
{
    ReasoningTimeouts timeouts;
    timeouts.agent = 500ms;
    service = make(timeouts);
    TricklingServer slow(QByteArray::fromStdString(Json {{"message", {{"content", "langsam"}}}}.dump()), 60);
    values.ollamaBaseUrl = slow.baseUrl();

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(failureOf(service->chat(u"Frage"_s)).startsWith(u"Zeitüberschreitung"_s));
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST_F(ReasoningServiceTest, SlowCleanUpFallsBackOfflineAtItsDeadline)
{
    ReasoningTimeouts timeouts;
    timeouts.dictation = 200ms;
    service = make(timeouts);
    server.enqueue(u"/api/chat"_s, delayed(FakeOllamaServer::chatAnswer(u"zu spät"_s), 2000));
    EXPECT_EQ(awaitTask(service->processText(u"befund folgt"_s)), u"Befund folgt."_s);
}

// ---- Only the configured server answers, and never with more than the cap --------------------

TEST_F(ReasoningServiceTest, RedirectsAreAnsweredAsTheirStatusAndNothingReachesTheOtherServer)
{
    testsupport::LocalHttpServer elsewhere([](const testsupport::HttpRequest &request) {
        return request.path() == u"/api/tags"_s ? FakeOllamaServer::jsonAnswer(tags({"fremd"}))
                                                : FakeOllamaServer::chatAnswer(u"Antwort von anderswo"_s);
    });
    ASSERT_TRUE(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
    const auto to = [&](const QString &path) { return elsewhere.baseUrl().resolved(QUrl(path)); };
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    call.userContent = u"Herr Müller, Diabetes Typ 2"_s;

    for (const int status : {301, 302, 303, 307, 308}) {
        server.enqueue(u"/api/chat"_s, HttpResponse::redirect(status, to(u"/api/chat"_s)));
        EXPECT_EQ(failureOf(service->callOllamaChat(call)), u"Ollama antwortete mit "_s + QString::number(status));
        server.enqueue(u"/api/chat"_s, HttpResponse::redirect(status, to(u"/api/chat"_s)));
        EXPECT_EQ(awaitTask(service->processText(u"befund folgt"_s)), u"Befund folgt."_s) << status;
    }
    server.enqueue(u"/api/tags"_s, HttpResponse::redirect(307, to(u"/api/tags"_s)));
    EXPECT_TRUE(awaitTask(service->fetchOllamaModels()).isEmpty());
    EXPECT_EQ(service->connectionError(), u"Ollama unter "_s + server.baseUrl() + u" nicht erreichbar"_s);
    server.enqueue(u"/api/show"_s, HttpResponse::redirect(308, to(u"/api/show"_s)));
    EXPECT_EQ(failureOf(service->showOllamaModel(u"gemma4:latest"_s)), u"Ollama-Modellprüfung fehlgeschlagen (308)"_s);

    EXPECT_EQ(elsewhere.requests().size(), 0) << elsewhere.requests().first().raw.toStdString();
}

TEST_F(ReasoningServiceTest, AnswersAreTakenUpToTheCapAndNoFurther)
{
    answerCap = 200;
    service = make();
    const QString tooLarge = u"Ollama lieferte eine zu große Antwort (mehr als 200 Bytes)"_s;
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    const QByteArray before = R"({"message":{"content":")";
    const QByteArray after = R"("}})";
    for (const testsupport::SizedAnswer &c : testsupport::answersAroundLimit(200, before, after)) {
        server.enqueue(u"/api/chat"_s, c.answer);
        if (c.accepted)
            EXPECT_EQ(awaitTask(service->callOllamaChat(call)).size(), c.answer.body.size() - before.size() - after.size())
                << c.name;
        else
            EXPECT_EQ(failureOf(service->callOllamaChat(call)), tooLarge) << c.name;
    }

    server.enqueue(u"/api/tags"_s, HttpResponse::paddedJson(R"({"models":[{"name":")", R"("}]})", 201));
    EXPECT_TRUE(awaitTask(service->fetchOllamaModels()).isEmpty());
    EXPECT_FALSE(service->isConnected());
    server.enqueue(u"/api/show"_s, HttpResponse::paddedJson(R"({"license":")", R"("})", 201));
    EXPECT_EQ(failureOf(service->showOllamaModel(u"gemma4:latest"_s)), tooLarge);
}

TEST_F(ReasoningServiceTest, AnAnnouncedHugeAnswerIsRefusedByItsHeadAlone)
{
    HttpResponse huge = FakeOllamaServer::chatAnswer(u"klein"_s);
    huge.omitContentLength = true;
    huge.headers.insert("Content-Length", QByteArray::number(300LL * 1024 * 1024));
    huge.bodyDelayMs = 60000; // the body would come only after the deadline
    ReasoningTimeouts timeouts;
    timeouts.dictation = 10s;
    service = make(timeouts);
    server.enqueue(u"/api/chat"_s, huge);
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    EXPECT_EQ(failureOf(service->callOllamaChat(call)), u"Ollama lieferte eine zu große Antwort (mehr als 16 MB)"_s);
}

// A body whose connection ends before the announced length is no answer, though what came is
// whole JSON: the content would reach the doctor with its end missing.
TEST_F(ReasoningServiceTest, AnAnswerCutOffBeforeItsAnnouncedLengthIsAFailure)
{
    HttpResponse cut = FakeOllamaServer::chatAnswer(u"Blutdruck 120"_s);
    cut.omitContentLength = true;
    cut.headers.insert("Content-Length", QByteArray::number(cut.body.size() + 40));
    server.enqueue(u"/api/chat"_s, cut);
    OllamaChatCall call;
    call.baseUrl = server.baseUrl();
    EXPECT_EQ(failureOf(service->callOllamaChat(call)),
              u"Verbindung unterbrochen: Ollama hat die Verbindung vor dem Ende seiner Antwort geschlossen"_s);
}

// ---- Model list ------------------------------------------------------------------------------

TEST_F(ReasoningServiceTest, ListingSucceedsAndReportsToTheSettings)
{
    server.enqueue(u"/api/tags"_s, FakeOllamaServer::jsonAnswer(Json {{"models",
        {Json {{"name", "gemma4:latest"}, {"size", 5046586573LL}}, Json {{"model", " llama3 "}, {"size", 0}}}}}));
    QSignalSpy changed(service.get(), &ReasoningService::changed);

    const QList<AiModelOption> models = awaitTask(service->fetchOllamaModels());

    const QList<AiModelOption> expected {{u"gemma4:latest"_s, u"gemma4:latest"_s, u"4.7 GB"_s}, {u"llama3"_s, u"llama3"_s, std::nullopt}};
    EXPECT_EQ(models, expected);
    EXPECT_EQ(service->ollamaModels(), expected);
    EXPECT_TRUE(service->isConnected());
    EXPECT_FALSE(service->isLoading());
    EXPECT_FALSE(service->connectionError());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(listings, QList<QList<AiModelOption>> {expected});
    const testsupport::HttpRequest request = server.requests(u"/api/tags"_s).value(0);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("accept"), "application/json");
}

TEST_F(ReasoningServiceTest, FailedListingEmptiesTheListAndNamesTheServer)
{
    server.enqueue(u"/api/tags"_s, FakeOllamaServer::jsonAnswer(tags({"a"})));
    awaitTask(service->fetchOllamaModels());
    ASSERT_EQ(service->ollamaModels().size(), 1);

    const HttpResponse failures[] = {raw("{}", 500), raw("{\"models\": ["), raw(R"({"models":{"a":1}})"),
        raw(R"({"models":[{"name":"a","capabilities":"completion"}]})"), raw(R"({"models":[{"name":"a","size":"4 GB"}]})")};
    for (const HttpResponse &failure : failures) {
        server.enqueue(u"/api/tags"_s, failure);
        EXPECT_TRUE(awaitTask(service->fetchOllamaModels()).isEmpty()) << failure.body.toStdString();
        EXPECT_FALSE(service->isConnected());
        EXPECT_EQ(service->connectionError(), u"Ollama unter "_s + server.baseUrl() + u" nicht erreichbar"_s);
    }
    EXPECT_EQ(listings.size(), 1);
}

TEST_F(ReasoningServiceTest, ListingBodiesWithoutAListSucceedEmpty)
{
    for (const QByteArray &body : {QByteArray("[1]"), QByteArray("{}"), QByteArray(R"({"models":null})")}) {
        server.enqueue(u"/api/tags"_s, raw(body));
        EXPECT_TRUE(awaitTask(service->fetchOllamaModels()).isEmpty());
        EXPECT_TRUE(service->isConnected()) << body.toStdString();
    }
}

TEST_F(ReasoningServiceTest, ListingOutlastingItsDeadlineFails)
{
    ReasoningTimeouts timeouts;
    timeouts.modelList = 200ms;
    service = make(timeouts);
    server.enqueue(u"/api/tags"_s, delayed(FakeOllamaServer::jsonAnswer(tags({"a"})), 2000));
    EXPECT_TRUE(awaitTask(service->fetchOllamaModels()).isEmpty());
    EXPECT_FALSE(service->isConnected());
}

TEST_F(ReasoningServiceTest, OlderListingAnsweringLastIsDropped)
{
    bool secondAnswered = false;
    server.enqueue(u"/api/tags"_s, heldUntil(FakeOllamaServer::jsonAnswer(tags({"alt"})), [&] { return secondAnswered; }));
    server.enqueue(u"/api/tags"_s, FakeOllamaServer::jsonAnswer(tags({"neu"})));
    QSignalSpy changed(service.get(), &ReasoningService::changed);

    auto first = service->fetchOllamaModels();
    // the first request reaches the server first
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.requests(u"/api/tags"_s).size() == 1; }));
    const QList<AiModelOption> second = awaitTask(service->fetchOllamaModels());
    secondAnswered = true;
    const int afterSecond = changed.count();
    const QList<AiModelOption> firstResult = awaitTask(std::move(first));

    EXPECT_EQ(second.value(0).id, u"neu"_s);
    EXPECT_EQ(firstResult, second);
    EXPECT_EQ(service->ollamaModels(), second);
    EXPECT_EQ(changed.count(), afterSecond);
    EXPECT_EQ(listings.size(), 1);
}

TEST_F(ReasoningServiceTest, OlderListingAnsweringFirstKeepsLoadingUntilTheNewest)
{
    // The first answer comes once the second request has arrived, the second once the first
    // listing is done.
    bool firstDone = false;
    server.enqueue(u"/api/tags"_s, heldUntil(FakeOllamaServer::jsonAnswer(tags({"alt"})),
                                             [this] { return server.requests(u"/api/tags"_s).size() == 2; }));
    server.enqueue(u"/api/tags"_s, heldUntil(FakeOllamaServer::jsonAnswer(tags({"neu"})), [&] { return firstDone; }));

    auto first = service->fetchOllamaModels();
    ASSERT_TRUE(QTest::qWaitFor([this] { return server.requests(u"/api/tags"_s).size() == 1; }));
    auto second = service->fetchOllamaModels();
    const QList<AiModelOption> firstResult = awaitTask(std::move(first));
    firstDone = true;
    EXPECT_TRUE(firstResult.isEmpty());
    EXPECT_TRUE(service->isLoading());
    EXPECT_TRUE(service->ollamaModels().isEmpty());

    EXPECT_EQ(awaitTask(std::move(second)).value(0).id, u"neu"_s);
    EXPECT_FALSE(service->isLoading());
}

TEST_F(ReasoningServiceTest, ModelChoiceFollowsTheListing)
{
    struct Case {
        QString configured;
        QString withoutList;
        QString withList; // listed: "a", "b"
    };
    const Case cases[] = {
        {u""_s, u"gemma4:latest"_s, u"a"_s},
        {u"  "_s, u"gemma4:latest"_s, u"a"_s},
        {u" b "_s, u"b"_s, u"b"_s},
        {u"c"_s, u"c"_s, u"a"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(service->resolveOllamaModel(c.configured), c.withoutList) << c.configured.toStdString();
    server.enqueue(u"/api/tags"_s, FakeOllamaServer::jsonAnswer(tags({"a", "b"})));
    awaitTask(service->fetchOllamaModels());
    for (const Case &c : cases)
        EXPECT_EQ(service->resolveOllamaModel(c.configured), c.withList) << c.configured.toStdString();
}

// ---- Credentials in the base address ---------------------------------------------------------

QStringList *capturedLog = nullptr;

void captureLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (capturedLog)
        capturedLog->append(message);
}

TEST_F(ReasoningServiceTest, CredentialsInTheAddressNeverShowNorTravel)
{
    QStringList log;
    capturedLog = &log;
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    const auto identity = [](const QString &text) { return text; };
    const QString deadBase = u"http://arzt:geheim@127.0.0.1:"_s + QString::number(refused.port());
    const QString liveBase = QString(server.baseUrl()).replace(u"http://"_s, u"http://arzt:geheim@"_s);

    for (bool ownNormalizer : {false, true}) {
        service = ownNormalizer ? make({}, identity) : make();
        awaitTask(service->fetchOllamaModels(deadBase));
        ASSERT_TRUE(service->connectionError());
        EXPECT_FALSE(service->connectionError()->contains(u"geheim"_s)) << service->connectionError()->toStdString();
        EXPECT_FALSE(service->connectionError()->contains(u"arzt"_s));

        values.ollamaBaseUrl = liveBase;
        awaitTask(service->processText(u"text"_s));
        values.ollamaBaseUrl = deadBase;
        awaitTask(service->processText(u"text"_s));
    }
    qInstallMessageHandler(previous);
    capturedLog = nullptr;

    EXPECT_FALSE(log.isEmpty());
    for (const QString &line : log)
        EXPECT_FALSE(line.contains(u"geheim"_s) || line.contains(u"arzt"_s)) << line.toStdString();
    for (const testsupport::HttpRequest &request : server.http().requests())
        EXPECT_TRUE(request.header("authorization").isEmpty());
    EXPECT_EQ(server.requests(u"/api/chat"_s).size(), 2);
}

// ---- Model description -----------------------------------------------------------------------

TEST_F(ReasoningServiceTest, ShowModelPostsTheNameAndChecksTheStatus)
{
    server.enqueue(u"/api/show"_s, FakeOllamaServer::jsonAnswer(Json {{"capabilities", {"completion", "vision"}}}));
    const Json description = awaitTask(service->showOllamaModel(u"gemma4:latest"_s));
    EXPECT_EQ(description["capabilities"][1], "vision");
    EXPECT_EQ(server.requests(u"/api/show"_s).value(0).body, R"({"model":"gemma4:latest"})");

    server.enqueue(u"/api/show"_s, raw(R"({"error":"not found"})", 404));
    EXPECT_EQ(failureOf(service->showOllamaModel(u"x"_s)), u"Ollama-Modellprüfung fehlgeschlagen (404)"_s);
}

} // namespace
