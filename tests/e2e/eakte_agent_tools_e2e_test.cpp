// The agent's record tools on the whole road: the agent turn goes to the fake language-model
// server, whose model lists the selected patient's record and reads an entry and a document of
// it from the practice system (TLS, over its FHIR interface); the answer cites what was read.
#include "core/assistant/language_model/reasoning_service.h"
#include "core/pdf/pdf_engine.h"
#include "core/platform/i18n_service.h"
#include "core/practice/record/eakte_document_cache.h"
#include "core/practice/record/fhir_eakte_record_source.h"
#include "foundation/app_paths.h"
#include "ui/assistant/ai_agent_adapters.h"

#include "core/practice/fhir_test_fixture.h"
#include "support/servers/fake_ollama_server.h"
#include "support/servers/fake_record_server.h"

namespace {

using namespace fhirtest;
using testsupport::FakeOllamaServer;
using testsupport::FakeRecordServer;
using Json = nlohmann::ordered_json;

// Drives one agent turn in which the model's replies are scripted and the record is served by a
// fake practice system. A reply that names a tool makes the chat run it and send the result in its
// next request; a reply with a null tool ends the turn. The fixture lays out the record and the
// settings first, and the test then checks the answer, its sources, the three model requests and
// the paths asked of the practice system.
const QString basePath = u"/aps/fhir/api/r4"_s;
// This text is found only in the document's attachment, not in the entry, so seeing it in a model
// request proves that the document itself was read.
const QString findings = u"Kalium 4,2 mmol/l, Natrium 139 mmol/l"_s;

// Builds a reply that asks for a tool, for example
// {"tool":{"name":"list_eakte","arguments":{}},"message":""}. The message stays empty because the
// turn is not finished yet.
Json toolCall(const char *name, const Json &arguments)
{
    return Json {{"tool", {{"name", name}, {"arguments", arguments}}}, {"message", ""}};
}

// A connected practice system whose record holds one laboratory entry with one document.
class EAkteAgentToolsE2eTest : public RecordServiceTest {
protected:
    void SetUp() override
    {
        RecordServiceTest::SetUp();
        // The entry refers to d1, which comes along in the same bundle with its content type but
        // without data. Listing can therefore name the document, while its text takes a separate
        // request.
        record.setPages({HttpResponse::json(FakeRecordServer::bundle({
            R"({"resourceType":"Composition","id":"c1","date":"2025-02-03T09:30:00","title":"Laborbefund",)"
            R"("section":[{"text":{"div":"<div>Elektrolyte kontrolliert</div>"},)"
            R"("entry":[{"reference":"DocumentReference/d1"}]}]})",
            R"({"resourceType":"DocumentReference","id":"d1","description":"Laborwerte",)"
            R"("content":[{"attachment":{"contentType":"text/plain"}}]})",
        }))});
        // FHIR attachments carry their data as Base64, here over the UTF-8 bytes of the findings.
        const QByteArray attachment = R"({"contentType":"text/plain","data":")" + findings.toUtf8().toBase64() + "\"}";
        record.setDocumentReference(
            u"d1"_s, HttpResponse::json(FakeRecordServer::documentReference(u"d1"_s, attachment, u"Laborwerte"_s)));
        settings.ollamaBaseUrl = ollama.baseUrl();
        settings.chatIntelligenceModel = u"agent-model"_s;
        settings.chatContextTokens = 16384;
        ReasoningService::Dependencies dependencies;
        // Returns a copy of the fixture's settings at each call, so a test may still change them
        // after the service is built.
        dependencies.client.settings = [this] { return settings; };
        dependencies.clock = clock;
        reasoning = std::make_unique<ReasoningService>(texts, std::move(dependencies));
    }

    FakeOllamaServer ollama;
    I18nService texts {AppPaths::assetsDir()};
    ReasoningSettings settings;
    // Declared after the texts and settings it uses, so it is destroyed before them.
    std::unique_ptr<ReasoningService> reasoning;
    PdfEngine engine;
};

TEST_F(EAkteAgentToolsE2eTest, TheModelListsAndReadsTheRecordAndTheAnswerCitesIt)
{
    const Json answer {{"tool", nullptr}, {"message", "Kalium 4,2 mmol/l im Laborbefund vom 03.02.2025."}};
    // E1 and D1 are the labels the listing gives to the first entry and the first document, not
    // the FHIR ids c1 and d1. The replies are used in this order, one for each request.
    ollama.enqueueChatReplies({toolCall("list_eakte", Json::object()),
        toolCall("read_eakte", {{"entries", {"E1"}}, {"documents", {"D1"}}}), answer});

    FhirEAkteRecordSource source(*records, *service);
    ReasoningAgentChat chat(*reasoning, source, engine);
    AgentTurn turn;
    turn.content = u"Wie war das Kalium?"_s;
    turn.recordTools = true;
    auto patient = std::make_shared<FhirPatientContext>();
    patient->patientId = u"p1"_s;
    patient->patientLabel = u"Weber, Anna"_s;
    patient->fhirBaseUrl = baseUrl();
    turn.recordPatient = patient;
    // Open at the end: without an end date the request to the model has only "from", and the
    // practice system gets only a start.
    turn.recordScope = {QDate(2025, 1, 1), std::nullopt};
    turn.recordCache = std::make_shared<EAkteDocumentCache>();
    // Reports the turn as still wanted, so it runs to its end.
    turn.isCurrent = [] { return true; };
    const AgentReply reply = awaitTask(chat.chat(std::move(turn)), 60000);

    EXPECT_EQ(reply.message, u"Kalium 4,2 mmol/l im Laborbefund vom 03.02.2025."_s);
    // The entry and the document are cited separately, the document with its page and the entry it
    // belongs to. The date 2025-02-03T09:30:00 appears as 03.02.2025 09:30.
    const QStringList sources {u"03.02.2025 09:30 – Laborbefund"_s,
        u"Dokument „Laborwerte“, Seite 1 (03.02.2025 09:30 – Laborbefund)"_s};
    EXPECT_EQ(reply.sources, sources);
    EXPECT_TRUE(reply.warnings.isEmpty());

    const QList<Json> asked = ollama.bodies(u"/api/chat"_s);
    ASSERT_EQ(asked.size(), 3);
    // The message content is a string that itself holds JSON, so it is parsed a second time to
    // reach the patient and the scope.
    const Json request = Json::parse(asked[0]["messages"][1]["content"].get<std::string>());
    EXPECT_EQ(request["eAktePatient"], "Weber, Anna");
    EXPECT_EQ(request["eAkteScope"].dump(), R"({"from":"2025-01-01"})");
    const std::string listed = asked[1].dump();
    EXPECT_NE(listed.find("Elektrolyte kontrolliert"), std::string::npos) << listed;
    EXPECT_NE(listed.find("2025-01-01"), std::string::npos) << "the scope reaches the tools: " << listed;
    // The dump escapes quotation marks and line breaks; the findings contain neither, so a plain
    // search finds them.
    const std::string read = asked[2].dump();
    EXPECT_NE(read.find(findings.toStdString()), std::string::npos) << "the document's text reaches the model: " << read;

    QStringList paths;
    for (const HttpRequest &request : practice.requests())
        paths.append(QString::fromUtf8(request.target));
    // The query starts one day before the scope: a scope from 2025-01-01 asks for
    // start=2024-12-31.
    EXPECT_TRUE(paths.contains(basePath + u"/Patient/p1/$eakte?start=2024-12-31&embedEncounter=false"_s))
        << paths.join(u"\n"_s).toStdString();
    // Listing and reading together may fetch the document only once.
    EXPECT_EQ(countPath(practice.requests(), basePath + u"/DocumentReference/d1"_s), 1);
}

} // namespace
