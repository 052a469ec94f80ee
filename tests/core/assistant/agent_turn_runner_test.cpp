// The agent's turn against a language model that records each request, and the forms as a turn
// offers them: what the model was offered holds for the whole turn, even when the documents
// change or close while the model answers.
#include "core/assistant/agent/agent_turn_runner.h"
#include "core/assistant/agent/offered_pdf_forms.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/form_documents.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using testsupport::awaitTask;
using testsupport::formDocument;
using testsupport::textFormField;
using Json = nlohmann::ordered_json;

namespace {

// A language model that records every chat call and answers from a queue; `duringCall` runs
// while a call is in flight, before it answers.
class RecordingLanguageModel final : public LanguageModelChat {
public:
    // Passes the configured name through, so a test can compare the recorded call's model directly
    // with its settings.
    QString resolveOllamaModel(const QString &configuredModel) const override { return configuredModel; }

    QCoro::Task<QString> callOllamaChat(OllamaChatCall call) override
    {
        // The call is recorded first, so it counts even when no reply is left and the error is
        // thrown. The hook runs before the reply is taken, so whatever it changes has happened by
        // the time the runner sees the answer.
        calls.append(std::move(call));
        if (duringCall)
            duringCall();
        if (replies.isEmpty())
            throw ReasoningError(u"no reply queued"_s);
        co_return replies.takeFirst();
    }

    QCoro::Task<Json> showOllamaModel(QString) override { co_return Json(); }

    QList<OllamaChatCall> calls;
    QStringList replies;
    std::function<void()> duringCall;
};

QString fillCall(const char *id, const char *field, const char *value)
{
    // nlohmann reads a braced list as an object only if every element is a pair starting with a
    // string; the additional braces around the document therefore make documents an array. For
    // antrag-1, field_1 and Hamburg its content is
    // [{"id":"antrag-1","fields":{"field_1":"Hamburg"}}].
    const Json reply {
        {"tool",
         {{"name", "fill_pdf_forms"}, {"arguments", {{"documents", {{{"id", id}, {"fields", {{field, value}}}}}}}}}},
        {"message", "Ausgefüllt"}};
    return QString::fromStdString(reply.dump());
}

PdfFieldChanges textChange(int index, const QString &text)
{
    PdfFieldChanges changes;
    changes.set(index, PdfTextValue {text});
    return changes;
}

QString fieldValues(const Json &catalogue)
{
    // Collects only the field entries, so a search in the result cannot hit a document's id or
    // file name by accident.
    QStringList values;
    for (const Json &document : catalogue) {
        for (const Json &field : document["fields"])
            values.append(QString::fromStdString(field.dump()));
    }
    return values.join(u'\n');
}

class AgentTurnRunnerTest : public ::testing::Test {
protected:
    // The runner comes last because it is built from the members above. It gets the settings
    // through a callback, so a test can still change values after the fixture exists. The forms
    // are held by unique_ptr so that a test can close one with reset.
    I18nService texts {AppPaths::assetsDir()};
    RecordingLanguageModel model;
    ManualClock clock;
    ReasoningSettings values;
    std::unique_ptr<PdfFormDocument> antrag =
        formDocument(u"antrag-1"_s, {textFormField(0, u"Name"_s), textFormField(1, u"Ort"_s)});
    std::unique_ptr<PdfFormDocument> readOnlyForm = formDocument(u"fest"_s, {textFormField(0, u"Fest"_s, true)});
    std::unique_ptr<PdfFormDocument> signedForm = formDocument(u"signiert"_s, {textFormField(0, u"Name"_s)}, true);
    AgentTurnRunner runner {texts, model, [this] { return values; }, 120s, clock};
};

} // namespace

TEST(OfferedPdfFormsTest, OffersTheEditableFormsAsTheyWereWhenMade)
{
    auto antrag = formDocument(u"antrag-1"_s, {textFormField(0, u"Name"_s), textFormField(1, u"Ort"_s)});
    auto readOnlyForm = formDocument(u"fest"_s, {textFormField(0, u"Fest"_s, true)});
    auto signedForm = formDocument(u"signiert"_s, {textFormField(0, u"Name"_s)}, true);
    antrag->applyValues(textChange(0, u"Weber"_s));

    // Weber is applied before this line and Später after it, so the catalogue shows whether the
    // values were captured here or read later. Of the three forms only antrag-1 may remain: the
    // others have nothing but a read-only field or are signed.
    const OfferedPdfForms forms({readOnlyForm.get(), antrag.get(), signedForm.get()});
    antrag->applyValues(textChange(1, u"Später"_s));

    EXPECT_EQ(forms.documentIds(), QStringList {u"antrag-1"_s});
    const Json catalogue = forms.catalogue();
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0]["id"], "antrag-1");
    EXPECT_EQ(catalogue[0]["fileName"], "antrag-1.pdf");
    const QString values = fieldValues(catalogue);
    EXPECT_TRUE(values.contains(u"Weber"_s)) << values.toStdString(); // pending when offered
    EXPECT_FALSE(values.contains(u"Später"_s)) << values.toStdString(); // set after

    // The values are checked against the forms as offered, even once the documents are gone.
    antrag.reset();
    // The model's key field_1 comes back as index 1, the second field of the form.
    const PdfFormSuggestions accepted =
        forms.checkedValues(u"{\"documents\":[{\"id\":\"antrag-1\",\"fields\":{\"field_1\":\"Hamburg\"}}]}"_s);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].first, u"antrag-1"_s);
    // Has to be an ASSERT, since the next line dereferences the pointer that find returns.
    ASSERT_NE(accepted[0].second.find(1), nullptr);
    EXPECT_EQ(*accepted[0].second.find(1), PdfFieldValue {PdfTextValue {u"Hamburg"_s}});
    // Both forms were passed to the constructor but not offered, so naming them must fail as a
    // whole rather than give an empty result.
    for (const QString &notOffered : {u"fest"_s, u"signiert"_s}) {
        const QString answer = u"{\"documents\":[{\"id\":\""_s + notOffered + u"\",\"fields\":{\"field_0\":\"x\"}}]}"_s;
        EXPECT_THROW(forms.checkedValues(answer), PdfFormError) << notOffered.toStdString();
    }
}

TEST_F(AgentTurnRunnerTest, FormClosedWhileTheModelAnswersIsStillFilledAsOffered)
{
    values.chatIntelligenceModel = u"agent-model"_s;
    values.chatContextTokens = 16384;
    const OfferedPdfForms forms({readOnlyForm.get(), antrag.get()});
    // Destroys the form after the request was built and before the reply is evaluated, so any
    // access to the live document from then on would be invalid.
    model.duringCall = [this] { antrag.reset(); };
    model.replies = {fillCall("antrag-1", "field_1", "Hamburg")};

    const PdfChatReply reply = awaitTask(
        runner.chatWithPdfForms(u"Bitte ausfüllen"_s, u"Kontext"_s, {}, forms, nullptr, {}, [] { return true; }));

    EXPECT_EQ(reply.message, u"Ausgefüllt"_s);
    ASSERT_EQ(reply.suggestions.size(), 1u);
    EXPECT_EQ(reply.suggestions[0].first, u"antrag-1"_s);
    // One call is enough: the reply carries both the tool arguments and the message, and no second
    // round follows.
    ASSERT_EQ(model.calls.size(), 1);
    const OllamaChatCall &call = model.calls.first();
    EXPECT_EQ(call.model, u"agent-model"_s);
    EXPECT_EQ(call.contextWindow, 16384);
    EXPECT_EQ(call.timeout, std::chrono::milliseconds(120s));
    const Json request = Json::parse(call.userContent.toStdString());
    EXPECT_EQ(request["documents"], forms.catalogue());
}

TEST_F(AgentTurnRunnerTest, FormValuesOfOneRequestAreCheckedAgainstTheFormsAsOffered)
{
    const OfferedPdfForms forms({antrag.get(), signedForm.get()});
    // The hook also runs during the second request, where resetting the already empty pointer does
    // nothing.
    model.duringCall = [this] { antrag.reset(); };
    // One reply for each of the two requests, taken in order; the second names the signed form,
    // which was not offered.
    model.replies = {u"{\"documents\":[{\"id\":\"antrag-1\",\"fields\":{\"field_0\":\"Weber\"}}]}"_s,
                     u"{\"documents\":[{\"id\":\"signiert\",\"fields\":{\"field_0\":\"Weber\"}}]}"_s};

    const PdfFormSuggestions accepted = awaitTask(runner.fillPdfForms(u"Kontext"_s, {}, forms, u"Name eintragen"_s));
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].first, u"antrag-1"_s);
    EXPECT_THROW(awaitTask(runner.fillPdfForms(u"Kontext"_s, {}, forms, u"Name eintragen"_s)), PdfFormError);

    // The rejected answer led to an exception after a single call, without asking the model again.
    ASSERT_EQ(model.calls.size(), 2);
    EXPECT_EQ(model.calls.first().responseFormat, Json("json"));
    const Json request = Json::parse(model.calls.first().userContent.toStdString());
    EXPECT_EQ(request["instruction"], "Name eintragen");
    EXPECT_EQ(request["documents"], forms.catalogue());
}
