// Screenshots of the AI agent page in both themes, saved next to the build for a person to look
// at: an empty conversation, a conversation with attachments while a request runs, the drop
// target and the transfer to the practice system.
#include "ui/assistant/agent_transfer_dialog.h"
#include "ui/assistant/ai_agent_view.h"

#include "core/practice/context/fhir_context_selection.h"
#include "ui/assistant/agent_record_scope.h"
#include "ui/shell/theme.h"

#include "support/saved_look.h"
#include "support/saved_picture.h"
#include "ui/assistant/ai_agent_fakes.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QStyle>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace {

// Each test puts the fixture's settings, documents and chat fakes into a chosen state, builds a
// view on them, drives its controller and hands the widget to shoot(), once per theme. The
// pictures are not compared with anything; shoot() checks that the folder and the file could be
// written. The fixture lives for the whole test while a view lives for one theme round, so
// whatever a round changes in the fakes has to be reset before the next round.
class AiAgentScreenshots : public agenttest::AgentServicesFixture {
protected:
    // A failed ASSERT leaves this helper but not the calling test, which goes on to its next
    // picture.
    static void shoot(QWidget &view, const QString &name)
    {
        // Work that earlier calls posted, such as layout and repaint requests, is delivered before
        // the grab; otherwise the picture could show an older state.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The widget renders itself into a pixmap, so windows covering it do not matter.
        const QImage image = view.grab().toImage();
        const QString path = QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(name + QStringLiteral(".png"));
        // Also succeeds when the folder already exists, as it does from the second picture on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(testsupport::savePicture(image, path)) << path.toStdString();
    }
};

TEST_F(AiAgentScreenshots, EmptyBusyAndDropInBothThemes)
{
    // Declared before the loop, so it outlives the views of both rounds.
    const testsupport::SavedLook saved;
    const std::pair<QString, AppTheme> themes[] = {
        {QStringLiteral("light"), AppTheme::lightTheme()}, {QStringLiteral("dark"), AppTheme::darkTheme()}};
    for (const auto &[themeName, theme] : themes) {
        theme.applyToApplication();
        // The light round leaves a conversation and two attached files behind; without this reset
        // the dark "empty" picture would show them.
        settings.clearAiAgentConversation();
        documents.clear();
        AiAgentView view(services(), {});
        view.resize(1100, 760);
        view.show();
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-empty"));

        documents.attach(writeFile(QStringLiteral("Laborbefund März.txt"), "Hb 13,9 g/dl"));
        // Queued before the request because the fake takes its reply from the front of the queue
        // during the turn. The second request finds the queue empty and gets a default-constructed
        // reply.
        chat.replies.push_back({QStringLiteral("Der Laborbefund vom März ist unauffällig: Hämoglobin 13,9 g/dl liegt im "
                                               "Normbereich. Eine Kontrolle ist erst in zwölf Monaten nötig."),
            {}, {}, {}});
        view.controller().setComposerText(QStringLiteral("Fasse den Laborbefund kurz zusammen."));
        // Waits for the first exchange to finish, so that the busy picture shows it above the
        // running request.
        testsupport::awaitTask(view.controller().generateText());
        documents.attach(writeFile(QStringLiteral("Überweisung.pdf"), "%PDF-1.4"));
        testsupport::Latch hold;
        chat.hold = &hold;
        // The fake calls this before it waits on the latch, so the tool call is already reported
        // when the busy picture is taken.
        chat.onTurn = [](const AgentTurn &turn) {
            turn.onToolCall(QStringLiteral("search_eakte"),
                JsonText::Json::parse(R"({"query":"Schilddrüse","from":"2024-01-01","fileTypes":["pdf"]})"));
        };
        view.controller().setComposerText(QStringLiteral("Gab es frühere Schilddrüsenwerte?"));
        // Kept instead of awaited: the turn stays blocked on the latch while the busy and drop
        // pictures are taken.
        auto request = view.controller().generateText();
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-busy"));
        view.handleDragChanged(true);
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-drop"));
        view.handleDragChanged(false);
        // Must come before the wait below, which would otherwise wait for a turn that cannot end.
        hold.release();
        testsupport::awaitTask(std::move(request));
        // The latch dies with this round but the chat fake does not. A pointer left here would
        // dangle in the next round's first request, and the old callback would report a tool call
        // there.
        chat.hold = nullptr;
        chat.onTurn = nullptr;
    }
}

TEST_F(AiAgentScreenshots, RecordScopeWithAWrongDateAndAFilledCopyInBothThemes)
{
    const testsupport::SavedLook saved;
    // The services read this member through a callback at the time of the call, so a view sees
    // whichever patient is set then.
    patient = std::make_shared<const FhirPatientContext>(FhirPatientContext {QStringLiteral("p1"),
        QStringLiteral("4711"), QStringLiteral("Erika Mustermann, geb. 12.08.1964, weiblich"), QStringLiteral("k1"), {},
        {}, {}, {}});
    // Unlike the entries the documents fake creates, this one has no id and its last flag is true.
    const ReasoningAttachment copy {std::nullopt, QStringLiteral("Antrag_ausgefuellt.pdf"),
        QStringLiteral("application/pdf"), writeFile(QStringLiteral("Antrag_ausgefuellt.pdf"), "%PDF-1.4"), true};
    // Stored directly, without a chat turn. Once is enough for both themes because the loop does
    // not change the conversation.
    settings.setAiAgentConversation({ReasoningMessage(QStringLiteral("user"), QStringLiteral("Bitte den Antrag ausfüllen."),
                                         std::nullopt, QStringLiteral("Bitte den Antrag ausfüllen."), {}),
        ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Der Antrag ist ausgefüllt."), std::nullopt,
            QStringLiteral("Der Antrag ist ausgefüllt."), {copy})});
    // The hooks hold plain pointers to these two fakes, so they are declared outside the loop and
    // outlive each view.
    agenttest::FakePdfOutputs pdfs;
    agenttest::FakeRecordExcerpt excerpt;
    const std::pair<QString, AppTheme> themes[] = {
        {QStringLiteral("light"), AppTheme::lightTheme()}, {QStringLiteral("dark"), AppTheme::darkTheme()}};
    for (const auto &[themeName, theme] : themes) {
        theme.applyToApplication();
        // Built anew in each round because the view takes it by move.
        AiAgentView::Hooks hooks;
        hooks.pdfOutputs = &pdfs;
        hooks.recordExcerpt = &excerpt;
        AiAgentView view(services(), std::move(hooks));
        view.resize(1100, 760);
        view.show();
        AgentRecordScope &scope = view.controller().recordScope();
        scope.setScope(EAkteAgentScope::custom);
        // February 2024 ends on the 29th, so this is no calendar date, while the end date below is
        // valid.
        scope.setFromText(QStringLiteral("31.02.2024"));
        scope.setToText(QStringLiteral("10.03.2024"));
        shoot(view, QStringLiteral("agent-") + themeName + QStringLiteral("-record-scope"));
    }
}

// The transfer to the practice system: the controls, an open selection with PDF choices and a
// ticked message, and the confirmation dialog.
TEST_F(AiAgentScreenshots, TransferControlsSelectionAndConfirmationInBothThemes)
{
    const testsupport::SavedLook saved;
    const std::pair<QString, AppTheme> themes[] = {
        {QStringLiteral("light"), AppTheme::lightTheme()}, {QStringLiteral("dark"), AppTheme::darkTheme()}};
    // Two files with the same name but different folders and bytes: the name alone cannot tell
    // them apart, the path can.
    const QString first = writeFile(QStringLiteral("Praxis/Befundbericht.pdf"), "%PDF-a");
    const QString second = writeFile(QStringLiteral("Archiv/Befundbericht.pdf"), "%PDF-b");
    // Carries the first PDF as a message attachment, while the second one is attached through the
    // documents fake. The timestamp equals the fixture clock's starting time.
    const ReasoningMessage question(QStringLiteral("user"), QStringLiteral("Schreibe einen kurzen Befund."),
        QStringLiteral("2026-03-05T09:07:02"), QStringLiteral("Schreibe einen kurzen Befund."),
        {ReasoningAttachment {QStringLiteral("a"), QStringLiteral("Befundbericht.pdf"), QStringLiteral("application/pdf"),
            first, false}});
    const ReasoningMessage answer(QStringLiteral("assistant"),
        QStringLiteral("Befund: Sonographie des Abdomens ohne pathologischen Befund. Leber normal groß."),
        QStringLiteral("2026-03-05T09:08:30"),
        QStringLiteral("Befund: Sonographie des Abdomens ohne pathologischen Befund. Leber normal groß."), {});
    for (const auto &[themeName, theme] : themes) {
        theme.applyToApplication();
        // attach() appends without looking for an existing entry, so without this the dark round
        // would list the second PDF twice.
        documents.clear();
        settings.setAiAgentConversation({question, answer});
        documents.attach(second);
        AiAgentView view(transferServices(), {});
        view.resize(1100, 760);
        view.show();
        shoot(view, QStringLiteral("transfer-") + themeName + QStringLiteral("-controls"));

        AgentTransferController &transfer = *view.transfer();
        transfer.setTransferMode(FhirTransferMode::textAndPdf);
        transfer.openSelection();
        transfer.toggleMessage(answer);
        // first() needs a non-empty list, which the question's attachment and the attached
        // document are there to supply.
        transfer.selectPdf(transfer.availablePdfs().first().second, true);
        shoot(view, QStringLiteral("transfer-") + themeName + QStringLiteral("-selection"));

        // Filled by hand, not derived from the selection above: one PDF was selected there, but
        // two are listed here.
        FhirTransferConfirmation confirmation;
        confirmation.title = QStringLiteral("Übertragung an t2med bestätigen");
        confirmation.patientLine = QStringLiteral("Aktuelles Übertragungsziel: Erika Mustermann · Patienten-ID 4711");
        confirmation.textLine = QStringLiteral("1 ausgewählte Textnachricht(en)");
        // One entry with a note and one without, so both forms of a PDF row appear in the picture.
        confirmation.pdfs = {{QStringLiteral("PDF: Befundbericht.pdf"), first, QStringLiteral("Aktuelle Formularänderungen enthalten")},
            {QStringLiteral("PDF: Befundbericht.pdf"), second, std::nullopt}};
        confirmation.changesInfo = QStringLiteral(
            "Formularänderungen werden in einer PDF-Kopie übertragen. Die Originaldatei bleibt unverändert.");
        confirmation.cancelText = QStringLiteral("Abbrechen");
        confirmation.sendText = QStringLiteral("Jetzt übertragen");
        // Declared after the view, its parent, so it is destroyed first and the view does not try
        // to delete an object on the stack.
        AgentTransferDialog dialog(confirmation, &view);
        // show() returns at once, whereas exec() would block here until somebody closed the
        // dialog.
        dialog.show();
        shoot(dialog, QStringLiteral("transfer-") + themeName + QStringLiteral("-confirm"));
    }
}

} // namespace
