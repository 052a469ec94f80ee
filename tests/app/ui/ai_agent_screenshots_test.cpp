// Screenshots of the AI agent page in both themes, saved next to the build for a person to look
// at: an empty conversation, a conversation with attachments while a request runs, and the drop
// target.
#include "ui/ai_agent_view.h"

#include "services/fhir_context_selection.h"
#include "ui/agent_record_scope.h"
#include "ui/theme.h"

#include "ai_agent_fakes.h"
#include "support/saved_look.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStyle>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

class AiAgentScreenshots : public agenttest::AgentServicesFixture {
protected:
    // Returns void because the ASSERT macros need it; a failure ends this picture, not the test.
    void shoot(AiAgentView &view, const QString &name)
    {
        // Pending layout and paint work is handled first. A request that is still held stays
        // unfinished, so the busy state can be captured.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QImage image = view.grab().toImage();
        const QString path = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(name + QStringLiteral(".png"));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(image.save(path)) << path.toStdString();
    }
};

TEST_F(AiAgentScreenshots, EmptyBusyAndDropInBothThemes)
{
    const testsupport::SavedLook saved;
    const std::pair<QString, AppTheme> themes[] = {
        {QStringLiteral("light"), AppTheme::lightTheme()}, {QStringLiteral("dark"), AppTheme::darkTheme()}};
    for (const auto &[themeName, theme] : themes) {
        theme.applyToApplication();
        // The conversation and the documents live in the fixture, so the second theme would
        // otherwise start with the leftovers of the first.
        settings.clearAiAgentConversation();
        documents.clear();
        AiAgentView view(services(), {});
        view.resize(1100, 760);
        view.show();
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-empty"));

        documents.attach(writeFile(QStringLiteral("Laborbefund März.txt"), "Hb 13,9 g/dl"));
        // The answer must be queued before the request that consumes it starts.
        chat.replies.push_back({QStringLiteral("Der Laborbefund vom März ist unauffällig: Hämoglobin 13,9 g/dl liegt im "
                                               "Normbereich. Eine Kontrolle ist erst in zwölf Monaten nötig."),
            {}, {}, {}});
        view.controller().setComposerText(QStringLiteral("Fasse den Laborbefund kurz zusammen."));
        // Waits until the first exchange is complete, so the next picture shows a finished answer
        // above the running request.
        testsupport::awaitTask(view.controller().generateText());
        documents.attach(writeFile(QStringLiteral("Überweisung.pdf"), "%PDF-1.4"));
        // Keeps the second request open while two pictures are taken. The latch is local to this
        // round, but the fake chat that points to it lives on in the fixture.
        testsupport::Latch hold;
        chat.hold = &hold;
        // Reports a tool call during the turn, so the busy picture has a search with a query, a
        // date and a file type to show.
        chat.onTurn = [](const AgentTurn &turn) {
            turn.onToolCall(QStringLiteral("search_eakte"),
                JsonText::Json::parse(R"({"query":"Schilddrüse","from":"2024-01-01","fileTypes":["pdf"]})"));
        };
        view.controller().setComposerText(QStringLiteral("Gab es frühere Schilddrüsenwerte?"));
        // Deliberately not awaited here: the request is held by the latch, and waiting now would
        // not end.
        auto request = view.controller().generateText();
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-busy"));
        // Drives the drop state directly, without a real drag, and takes it back before the
        // request goes on.
        view.handleDragChanged(true);
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-drop"));
        view.handleDragChanged(false);
        // The release has to come before the wait, because the request cannot finish while it is
        // held.
        hold.release();
        testsupport::awaitTask(std::move(request));
        // Cleared before the latch goes out of scope, so that the next round does not use a
        // dangling pointer.
        chat.hold = nullptr;
        chat.onTurn = nullptr;
    }
}

TEST_F(AiAgentScreenshots, RecordScopeWithAWrongDateAndAFilledCopyInBothThemes)
{
    const testsupport::SavedLook saved;
    // Set before the views are built, so the record scope has a patient to refer to.
    patient = std::make_shared<const FhirPatientContext>(FhirPatientContext {QStringLiteral("p1"),
        QStringLiteral("4711"), QStringLiteral("Erika Mustermann, geb. 12.08.1964, weiblich"), QStringLiteral("k1"), {},
        {}, {}, {}});
    // Hangs on the assistant's message and points to a file that exists on disk.
    const ReasoningAttachment copy {std::nullopt, QStringLiteral("Antrag_ausgefuellt.pdf"),
        QStringLiteral("application/pdf"), writeFile(QStringLiteral("Antrag_ausgefuellt.pdf"), "%PDF-1.4"), true};
    // Set once for both themes, since nothing in the loop changes the conversation.
    settings.setAiAgentConversation({ReasoningMessage(QStringLiteral("user"), QStringLiteral("Bitte den Antrag ausfüllen."),
                                         std::nullopt, QStringLiteral("Bitte den Antrag ausfüllen."), {}),
        ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Der Antrag ist ausgefüllt."), std::nullopt,
            QStringLiteral("Der Antrag ist ausgefüllt."), {copy})});
    // The view receives plain pointers to these fakes, so they are declared outside the loop and
    // outlive each view.
    agenttest::FakePdfOutputs pdfs;
    agenttest::FakeRecordExcerpt excerpt;
    const std::pair<QString, AppTheme> themes[] = {
        {QStringLiteral("light"), AppTheme::lightTheme()}, {QStringLiteral("dark"), AppTheme::darkTheme()}};
    for (const auto &[themeName, theme] : themes) {
        theme.applyToApplication();
        // Filled again in every round because the view takes the hooks by move.
        AiAgentView::Hooks hooks;
        hooks.pdfOutputs = &pdfs;
        hooks.recordExcerpt = &excerpt;
        AiAgentView view(services(), std::move(hooks));
        view.resize(1100, 760);
        view.show();
        AgentRecordScope &scope = view.controller().recordScope();
        scope.setScope(EAkteAgentScope::custom);
        // February 2024 has 29 days, so this date does not exist, while the end date is valid. The
        // picture therefore shows one wrong field beside a correct one.
        scope.setFromText(QStringLiteral("31.02.2024"));
        scope.setToText(QStringLiteral("10.03.2024"));
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-record-scope"));
    }
}

} // namespace
