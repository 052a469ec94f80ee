// The language-model request that proposes values for the attached PDF forms.
#include "core/assistant/language_model/reasoning_service.h"

#include "core/platform/i18n_service.h"
#include "core/platform/prompts.h"
#include "foundation/app_paths.h"

#include "support/await_task.h"
#include "support/form_documents.h"
#include "support/qt_printers.h"
#include "support/servers/fake_ollama_server.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::FakeOllamaServer;
using testsupport::formDocument;
using testsupport::textFormField;
using Json = nlohmann::ordered_json;

namespace {

// Runs the real `ReasoningService` against a fake Ollama server, so both the request sent and the
// reading of the answer are under test.
class PdfFormFillRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        values.ollamaBaseUrl = server.baseUrl();
        values.chatIntelligenceModel = u"agent-model"_s;
        values.chatContextTokens = 16384;
        ReasoningService::Dependencies dependencies;
        // Captures the fixture and returns `values` when called, so the service sees the settings
        // as they are at that moment.
        dependencies.client.settings = [this] { return values; };
        service = std::make_unique<ReasoningService>(texts, std::move(dependencies));
    }

    // Gives the text of a refusal, or a marker no error produces. It catches `PdfFormError` alone;
    // another exception would end the test as a failure.
    QString failureOf(QList<const PdfFormDocument *> pdfs, const QString &instruction)
    {
        try {
            awaitTask(service->fillPdfForms(u"Kontext"_s, {}, pdfs, instruction));
        } catch (const PdfFormError &error) {
            return error.textForm();
        }
        return u"<no failure>"_s;
    }

    // Texts, server and settings are declared ahead of the service that uses them, so they are
    // destroyed after it.
    I18nService texts {AppPaths::assetsDir()};
    FakeOllamaServer server;
    ReasoningSettings values;
    std::unique_ptr<ReasoningService> service;
};

TEST_F(PdfFormFillRequestTest, SendsTheEditableFieldsWithTheirCurrentValuesAndParsesTheAnswer)
{
    // Three forms, of which one qualifies: the second has nothing but a read-only field, and the
    // third has a writable field but is signed.
    const auto editable = formDocument(u"a"_s, {textFormField(0, u"Name"_s), textFormField(1, u"Fest"_s, true), textFormField(2, u"Ort"_s)});
    const auto readOnly = formDocument(u"b"_s, {textFormField(0, u"Fest"_s, true)});
    const auto signedForm = formDocument(u"c"_s, {textFormField(0, u"Name"_s)}, true);
    // A pending change, not yet in the file. The request must carry this value, or the model would
    // work from an outdated form.
    editable->setValue(editable->fields()[2], PdfTextValue {u"noch nicht gespeichert"_s});
    // Queued before the call, because the server needs an answer ready when the request comes in.
    server.enqueue(u"/api/chat"_s,
        FakeOllamaServer::chatAnswer(u"{\"documents\":[{\"id\":\"a\",\"fields\":{\"field_0\":\"Anna Müller\"}}]}"_s));
    const QList<ReasoningMessage> history {{u"user"_s, u"Vorher"_s}, {u"assistant"_s, u"Antwort"_s}};

    // The usable form stands in the middle of the list, so the others have to be filtered out on
    // both sides of it.
    const PdfFormSuggestions result = awaitTask(service->fillPdfForms(u"Arztbrief: Anna Müller"_s, history,
        {readOnly.get(), editable.get(), signedForm.get()}, u"  Bitte Namen eintragen  "_s));

    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].first, u"a"_s);
    // The "field_0" of the answer has been turned back into index 0.
    EXPECT_EQ(*result[0].second.find(0), PdfFieldValue {PdfTextValue {u"Anna Müller"_s}});
    // The one change is the value set above. Suggestions are handed back to the caller and not
    // entered in the form.
    EXPECT_TRUE(editable->changes().size() == 1) << "the request changes no form";

    const QList<Json> bodies = server.bodies(u"/api/chat"_s);
    ASSERT_EQ(bodies.size(), 1);
    const Json &body = bodies.first();
    // The user message is itself JSON, sent as a string. The instruction has lost its outer
    // spaces, and the read-only `field_1` is left out without renumbering, so `field_2` still
    // leads back to index 2.
    const Json expectedUser {
        {"instruction", "Bitte Namen eintragen"},
        {"context", "Arztbrief: Anna Müller"},
        {"documents",
            Json::array({Json {{"id", "a"}, {"fileName", "a.pdf"}, {"text", "Text von a"},
                {"fields",
                    Json::array({
                        Json {{"id", "field_0"}, {"name", "Name"}, {"label", "Name"}, {"page", 1}, {"type", "text"}, {"value", "aus Datei"}},
                        Json {{"id", "field_2"}, {"name", "Ort"}, {"label", "Ort"}, {"page", 1}, {"type", "text"},
                            {"value", "noch nicht gespeichert"}},
                    })}}})},
    };
    // The order of the messages is fixed: system prompt, earlier conversation, then the form
    // request. `num_ctx` is the 16384 from the settings.
    const Json expected {
        {"model", "agent-model"},
        {"messages",
            Json::array({
                Json {{"role", "system"}, {"content", PromptConfig::promptText(texts, PromptConfig::pdfFormPromptKey, u"de"_s).toStdString()}},
                Json {{"role", "user"}, {"content", "Vorher"}},
                Json {{"role", "assistant"}, {"content", "Antwort"}},
                Json {{"role", "user"}, {"content", expectedUser.dump()}},
            })},
        {"stream", false},
        {"keep_alive", "15m"},
        {"format", "json"},
        {"think", false},
        {"options", {{"temperature", 0.1}, {"num_predict", 8192}, {"num_ctx", 16384}}},
    };
    // Comparing the dumped text also checks the order of the keys, which `ordered_json` keeps as
    // inserted.
    EXPECT_EQ(body.dump(), expected.dump());
}

TEST_F(PdfFormFillRequestTest, RefusesBeforeSendingAnything)
{
    const auto editable = formDocument(u"a"_s, {textFormField(0, u"Name"_s)});
    const auto readOnly = formDocument(u"b"_s, {textFormField(0, u"Fest"_s, true)});
    const auto signedForm = formDocument(u"c"_s, {textFormField(0, u"Name"_s)}, true);

    // An instruction of nothing but white space counts as missing, even though the form could be
    // filled.
    EXPECT_EQ(failureOf({editable.get()}, u" \n\t "_s), u"Invalid argument(s): Provide an instruction for filling the PDF forms"_s);
    EXPECT_EQ(failureOf({readOnly.get(), signedForm.get()}, u"Ausfüllen"_s), u"Bad state: No editable PDF form fields"_s);
    // An empty list of forms ends in the same error as a list without an editable field.
    EXPECT_EQ(failureOf({}, u"Ausfüllen"_s), u"Bad state: No editable PDF form fields"_s);
    // The refusals come before the network call, so no document text has left the program.
    EXPECT_TRUE(server.requests(u"/api/chat"_s).isEmpty());
}

TEST_F(PdfFormFillRequestTest, AnswersTheFormsDoNotAcceptFail)
{
    const auto editable = formDocument(u"a"_s, {textFormField(0, u"Name"_s)});
    struct Case {
        const char *answer;
        const char *failure;
    };
    // No suggestion is a valid answer, so an empty `documents` list passes, while a missing key
    // fails. The form has the id "a" and the single field `field_0`; "x" and `field_1` therefore
    // refer to nothing and are refused, not skipped.
    const Case cases[] = {
        {R"({"documents":[]})", "<no failure>"},
        {R"({"result":[]})", "FormatException: Expected a PDF form JSON response"},
        {R"({"documents":[{"id":"x","fields":{}}]})", "FormatException: Unknown or duplicate PDF id: x"},
        {R"({"documents":[{"id":"a","fields":{"field_1":"y"}}]})", "FormatException: Unknown PDF field: field_1"},
    };
    for (const Case &c : cases) {
        // One answer is queued per row and used up by the call below, so the rows do not affect
        // each other.
        server.enqueue(u"/api/chat"_s, FakeOllamaServer::chatAnswer(QString::fromUtf8(c.answer)));
        EXPECT_EQ(failureOf({editable.get()}, u"Ausfüllen"_s).toStdString(), c.failure) << c.answer;
    }
}

} // namespace
