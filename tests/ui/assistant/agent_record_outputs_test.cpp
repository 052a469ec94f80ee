/*
 * Clicks the agent page's record export, PDF form and save buttons and checks what reaches the
 * fakes, the pending documents and the error line. A test prepares the fakes and the stored
 * conversation, builds a view on them and then clicks. Latches stop the fake's dialog or export
 * halfway, so a test can change the patient or the chat before it releases them. The last class
 * swaps the fake PDF outputs for DialogPdfOutputs on a form service and an answered save picker,
 * and so writes real files below the fixture's data folder.
 */
#include "ui/assistant/agent_record_outputs.h"
#include "ui/assistant/ai_agent_adapters.h"
#include "ui/assistant/ai_agent_view.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/pdf/external_pdf_viewer_service.h"
#include "core/pdf/pdf_form_service.h"
#include "core/platform/desktop_integration_service.h"
#include "core/practice/context/fhir_context_selection.h"
#include "foundation/async_tasks.h"
#include "support/find_widget.h"
#include "support/test_pdf_builder.h"
#include "ui/answered_save_picker.h"
#include "ui/assistant/ai_agent_fakes.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUuid>

namespace {

using testsupport::find;

// Makes a new object on each call, so two contexts with the same id and kontext are equal in value
// but not in pointer. The case "the same patient and context anew" relies on that.
std::shared_ptr<const FhirPatientContext> patientContext(const QString &id, const QString &kontext)
{
    // The fields are filled by position, so a reordered string member would still compile and
    // silently move the values.
    return std::make_shared<const FhirPatientContext>(
        FhirPatientContext {id, QStringLiteral("4711"), QStringLiteral("Erika Mustermann"), kontext, {}, {}, {}, {}});
}

// Hands the view pointers to its own excerpt and outputs. A view must therefore die before the
// fixture; the tests hold it in a local unique_ptr, which goes at the end of the test body.
class AgentRecordOutputsTest : public agenttest::AgentServicesFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that the patient and the form loading chosen here are
        // what the view finds when a test builds it.
        AgentServicesFixture::SetUp();
        patient = patientContext(QStringLiteral("p1"), QStringLiteral("k1"));
        documents.loadForms = true;
    }

    // Without an argument the view gets the fixture's fake outputs; the save tests pass their own.
    // The view is shown because the tests ask isVisible(), which is false for every child of a
    // hidden window.
    std::unique_ptr<AiAgentView> makeView(AgentPdfOutputs *pdfs = nullptr)
    {
        AiAgentView::Hooks hooks;
        hooks.recordExcerpt = &excerpt;
        hooks.pdfOutputs = pdfs ? pdfs : &pdfOutputs;
        auto view = std::make_unique<AiAgentView>(services(), std::move(hooks));
        view->resize(1000, 700);
        view->show();
        return view;
    }

    // Gives what the user can read: a hidden label counts as no error, even if it still holds an
    // old text.
    static QString errorLine(const AiAgentView &view)
    {
        const auto *label = find<QLabel>(view, QStringLiteral("ai-agent-error"));
        return label->isVisible() ? label->text() : QString();
    }

    // Keeps the order of pending(), so comparing with a list checks the order as well as the
    // files.
    QStringList pendingPaths() const
    {
        QStringList paths;
        for (const AgentDocumentEntry &document : documents.pending())
            paths.append(document.path);
        return paths;
    }

    agenttest::FakeRecordExcerpt excerpt;
    agenttest::FakePdfOutputs pdfOutputs;
};

// The latch cuts one export in two. Until it is released the page must be busy and the button off;
// afterwards the files must be pending and the button free again.
TEST_F(AgentRecordOutputsTest, TheExcerptAndItsDocumentsBecomePendingAndRefusedOnesShow)
{
    const QString markdown = writeFile(QStringLiteral("eAkte Erika.md"), "# eAkte");
    const QString letter = writeFile(QStringLiteral("Arztbrief.pdf"), "%PDF-1.4");
    // The first list holds the exported files, the second the refused ones. An export can thus
    // deliver documents and still leave an error line.
    excerpt.exported = {{markdown, letter}, {QStringLiteral("Röntgen.png: Dokument zu groß")}};
    testsupport::Latch hold;
    excerpt.holdExport = &hold;
    auto view = makeView();
    auto *button = find<QPushButton>(*view, QStringLiteral("ai-agent-eakte"));
    ASSERT_TRUE(button->isVisible());
    // An old error is put in place so that the empty line after the click shows that starting an
    // export clears it.
    view->controller().setErrorText(QStringLiteral("alter Fehler"));

    button->click();
    // The call is recorded by the time click() returns: the click runs through the chooser into
    // the held export without a turn of the event loop.
    ASSERT_EQ(excerpt.exports.size(), 1);
    EXPECT_TRUE(view->outputs().isLoadingEAkte());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(errorLine(*view), QString());
    // A second click while the export runs starts nothing.
    button->click();
    // Counts the choosers opened, so a second dialog would fail here even if it led to no second
    // export.
    EXPECT_EQ(excerpt.chosenFor.size(), 1);
    // Each export gets a folder of its own named by a UUID, below "eakte" in the data folder.
    // QUuid::fromString() gives a null id for a name it can't parse, which is how the next check
    // but one tells a UUID from other names.
    const QFileInfo folder(excerpt.exports[0].directory);
    EXPECT_EQ(folder.absolutePath(), QDir(appData.path()).filePath(QStringLiteral("eakte")));
    EXPECT_FALSE(QUuid::fromString(folder.fileName()).isNull());
    // 0x0077 covers Qt's read, write and execute flags for group and others. The "eakte" folder
    // holds patient records, so none of these may be set.
    EXPECT_EQ(QFileInfo(folder.absolutePath()).permissions() & 0x0077, 0);
    EXPECT_EQ(excerpt.exports[0].patient, patient);

    hold.release();
    // Both conditions are needed: isImporting() is also false while no import has begun, and then
    // nothing is pending yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !documents.isImporting() && !documents.pending().isEmpty(); }));
    EXPECT_EQ(pendingPaths(), (QStringList {markdown, letter}));
    EXPECT_EQ(errorLine(*view), QStringLiteral("Röntgen.png: Dokument zu groß"));
    EXPECT_FALSE(view->outputs().isLoadingEAkte());
    EXPECT_TRUE(button->isEnabled());
}

// First the user moves on while the chooser is open, then while the export runs. In the first part
// a dropped choice shows as an export that never starts.
TEST_F(AgentRecordOutputsTest, AnExcerptForAnotherPatientOrAnOlderChatIsDropped)
{
    const QString markdown = writeFile(QStringLiteral("eAkte.md"), "# eAkte");
    excerpt.exported = {{markdown}, {}};
    auto view = makeView();
    struct Case {
        const char *what;
        std::function<void()> moveOn;
        // The exports expected once the dialog has closed.
        int exports;
    };
    // A change of id alone (p1 to p2) or of kontext alone (k1 to k2) drops the choice. The last
    // row puts a new object with p1 and k1 in place and expects one export, so the identity is
    // compared by value and not by pointer.
    const Case cases[] = {
        {"another patient", [this] { patient = patientContext(QStringLiteral("p2"), QStringLiteral("k1")); }, 0},
        {"another context", [this] { patient = patientContext(QStringLiteral("p1"), QStringLiteral("k2")); }, 0},
        {"no patient", [this] { patient.reset(); }, 0},
        {"a new chat", [&view] { view->controller().startNewChat(); }, 0},
        {"the same patient and context anew",
            [this] { patient = patientContext(QStringLiteral("p1"), QStringLiteral("k1")); }, 1},
    };
    for (const Case &c : cases) {
        // The row before may have changed or removed the patient, so each one starts again from p1
        // and k1, with no exports counted.
        patient = patientContext(QStringLiteral("p1"), QStringLiteral("k1"));
        excerpt.exports.clear();
        testsupport::Latch dialog;
        // The latch lives for one round of the loop, so the fake must be pointed at the new one
        // each time.
        excerpt.holdChoose = &dialog;
        find<QPushButton>(*view, QStringLiteral("ai-agent-eakte"))->click();
        c.moveOn();
        dialog.release();
        EXPECT_EQ(excerpt.exports.size(), c.exports) << c.what;
        EXPECT_FALSE(view->outputs().isLoadingEAkte()) << c.what;
    }
    // The last row did export its file. Without this the final check for no pending documents
    // would find it.
    documents.clearPending();

    // The user moves on while the export runs: its files and failures are dropped silently.
    testsupport::Latch exporting;
    excerpt.holdExport = &exporting;
    // The chooser's last latch went with its loop round, so the fake must no longer wait on it.
    // From here the export is what is held.
    excerpt.holdChoose = nullptr;
    excerpt.failure = std::make_exception_ptr(UserError(QStringLiteral("FHIR-Zertifikat nicht bestätigt")));
    find<QPushButton>(*view, QStringLiteral("ai-agent-eakte"))->click();
    view->controller().startNewChat();
    exporting.release();
    EXPECT_FALSE(view->outputs().isLoadingEAkte());
    EXPECT_EQ(errorLine(*view), QString());
    EXPECT_TRUE(documents.pending().isEmpty());
}

// A stale result is dropped, but the end of the export must still be noticed. If the busy state
// were cleared only for a current request, the button would stay off for good after a new chat or
// message.
TEST_F(AgentRecordOutputsTest, TheButtonIsFreeAgainWhenAnExportEndsAfterTheUserMovedOn)
{
    const QString markdown = writeFile(QStringLiteral("eAkte.md"), "# eAkte");
    auto view = makeView();
    auto *button = find<QPushButton>(*view, QStringLiteral("ai-agent-eakte"));
    const auto newChat = [&view] { view->controller().startNewChat(); };
    // The message is sent detached, because the export is still held and the test has to go on to
    // release it.
    const auto newMessage = [&view] {
        view->controller().setComposerText(QStringLiteral("Und die Laborwerte?"));
        runDetached(view->controller().generateText(), "Sending a message in a test");
    };
    struct Case {
        const char *what;
        std::function<void()> moveOn;
        bool fails;
    };
    const Case cases[] = {
        {"a new chat, the export succeeds", newChat, false},
        {"a new message, the export succeeds", newMessage, false},
        {"a new message, the export fails", newMessage, true},
    };
    for (const Case &c : cases) {
        excerpt.exported = {{markdown}, {}};
        excerpt.failure = c.fails ? std::make_exception_ptr(UserError(QStringLiteral("Zeitüberschreitung"))) : nullptr;
        testsupport::Latch exporting;
        excerpt.holdExport = &exporting;
        // Compared after moving on, to make sure the row really made the running export stale.
        const quint64 before = view->controller().requestGeneration();
        button->click();
        ASSERT_TRUE(view->outputs().isLoadingEAkte()) << c.what;
        c.moveOn();
        ASSERT_NE(view->controller().requestGeneration(), before) << c.what;

        exporting.release();

        // Checked right after the release without waiting, so the export must end within release()
        // itself.
        EXPECT_FALSE(view->outputs().isLoadingEAkte()) << c.what;
        EXPECT_TRUE(button->isEnabled()) << c.what;
        EXPECT_TRUE(documents.pending().isEmpty()) << c.what;
        // A sent message may still be running. The next row has to start with no request in
        // progress.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->controller().isGenerating(); })) << c.what;
    }
}

// The line joins a fixed opening with the text of the UserError, so the user learns which step
// failed and why.
TEST_F(AgentRecordOutputsTest, AFailedExportNamesItsReason)
{
    excerpt.failure = std::make_exception_ptr(UserError(QStringLiteral("FHIR-Zertifikat nicht bestätigt")));
    auto view = makeView();
    find<QPushButton>(*view, QStringLiteral("ai-agent-eakte"))->click();
    EXPECT_EQ(errorLine(*view), QStringLiteral("eAkte-Auszug konnte nicht übernommen werden: FHIR-Zertifikat nicht bestätigt"));
    EXPECT_FALSE(view->outputs().isLoadingEAkte());

    // A dialog closed without a choice changes nothing.
    excerpt.selection.reset();
    find<QPushButton>(*view, QStringLiteral("ai-agent-eakte"))->click();
    // Still the one call of the failed export: without a selection the second click never gets
    // that far.
    EXPECT_EQ(excerpt.exports.size(), 1);
}

TEST_F(AgentRecordOutputsTest, AnOlderMessagesPdfIsLoadedAgainAndOpensInTheFormsDialog)
{
    const QString form = writeFile(QStringLiteral("Antrag.pdf"), "%PDF-1.4");
    // Only the path is made, never the file, so importing it must fail.
    const QString gone = QDir(appData.path()).filePath(QStringLiteral("files/Alt.pdf"));
    const ReasoningAttachment attached {QStringLiteral("frühere-id"), QStringLiteral("Antrag"),
        QStringLiteral("application/pdf"), form, false};
    const ReasoningAttachment missing {QStringLiteral("weg"), QStringLiteral("Alt"), QStringLiteral("application/pdf"),
        gone, false};
    // The conversation is stored before the view is built, so the chips are there from the start.
    settings.setAiAgentConversation({ReasoningMessage(QStringLiteral("user"), QStringLiteral("Bitte ausfüllen"),
        std::nullopt, QStringLiteral("Bitte ausfüllen"), {attached, missing})});
    auto view = makeView();
    QTest::keyClicks(find<QWidget>(*view, QStringLiteral("ai-agent-composer")), QStringLiteral("Name eintragen"));
    const QList<QPushButton *> chips
        = view->findChildren<QPushButton *>(QStringLiteral("ai-agent-pdf-attachment"));
    ASSERT_EQ(chips.size(), 2);

    chips[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pdfOutputs.shown.size() == 1; }));
    ASSERT_EQ(documents.imports.size(), 1);
    // Loading a PDF to fill it must not attach it to the next message.
    EXPECT_FALSE(documents.imports[0].addToPending);
    EXPECT_TRUE(documents.pending().isEmpty());
    const AgentPdfFormsRequest &request = pdfOutputs.shown[0];
    // The document is known by its path; the id kept in the old message plays no part.
    EXPECT_EQ(request.initialDocumentId, form);
    ASSERT_EQ(request.pdfs.size(), 1);
    // What stands in the composer goes along as the instruction for filling the form.
    EXPECT_EQ(request.instruction, QStringLiteral("Name eintragen"));
    EXPECT_EQ(request.conversation, conversation());

    // Loaded now: found by its path without a second import.
    chips[0]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pdfOutputs.shown.size() == 2; }));
    EXPECT_EQ(documents.imports.size(), 1);

    chips[1]->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errorLine(*view).isEmpty(); }));
    // The error names the file "Alt.pdf" and not the attachment's title "Alt".
    EXPECT_EQ(errorLine(*view), QStringLiteral("Alt.pdf: Die Datei wurde nicht gefunden"));
    EXPECT_EQ(pdfOutputs.shown.size(), 2);
}

// Of three documents only the PDF counts as a form, hence "(1)". The other two go to the dialog as
// text.
TEST_F(AgentRecordOutputsTest, TheFormsButtonCountsTheFormsAndHandsOverTheTextDocuments)
{
    auto view = makeView();
    auto *button = find<QPushButton>(*view, QStringLiteral("ai-agent-pdf-forms"));
    EXPECT_FALSE(button->isVisible());
    documents.attach(writeFile(QStringLiteral("Befund.txt"), "Befund: alles gut"));
    documents.attach(writeFile(QStringLiteral("Antrag.pdf"), "%PDF-1.4"));
    documents.attach(writeFile(QStringLiteral("Bericht.md"), "Bericht"));
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->text(), QStringLiteral("PDF-Formulare (1)"));

    button->click();
    ASSERT_EQ(pdfOutputs.shown.size(), 1);
    EXPECT_EQ(pdfOutputs.shown[0].initialDocumentId, std::nullopt);
    // Each text document gives its title and its content, with a blank line between documents, in
    // the order they were attached. The PDF attached between them leaves no trace.
    EXPECT_EQ(pdfOutputs.shown[0].contextText,
        QStringLiteral("Datei: Befund\nBefund: alles gut\n\nDatei: Bericht\nBericht"));

    // A pending form opens the dialog on itself.
    find<QPushButton>(*view, QStringLiteral("ai-agent-pending-open"))->click();
    ASSERT_EQ(pdfOutputs.shown.size(), 2);
    // Index 1 is the PDF, the second of the three attached.
    EXPECT_EQ(pdfOutputs.shown[1].initialDocumentId, documents.pending()[1].id);
}

// Looks through labels and buttons alike, since either could show the title. A count of 0 means
// the name is missing, 2 that a chip repeats it; text that merely contains the title doesn't
// count.
TEST_F(AgentRecordOutputsTest, EachPendingChipShowsItsNameOnce)
{
    auto view = makeView();
    documents.attach(writeFile(QStringLiteral("Antrag.pdf"), "%PDF-1.4"));
    documents.attach(writeFile(QStringLiteral("Befund.txt"), "Befund"));
    ASSERT_EQ(documents.pending().size(), 2);
    const auto chips = view->findChildren<QFrame *>(QStringLiteral("ai-agent-pending-chip"));
    ASSERT_EQ(chips.size(), 2);
    for (const AgentDocumentEntry &document : documents.pending()) {
        int shown = 0;
        for (const QFrame *chip : chips) {
            for (const QLabel *label : chip->findChildren<QLabel *>())
                shown += label->text() == document.title ? 1 : 0;
            for (const QAbstractButton *button : chip->findChildren<QAbstractButton *>())
                shown += button->text() == document.title ? 1 : 0;
        }
        EXPECT_EQ(shown, 1) << document.title.toStdString();
    }
}

// Saving goes through the save dialog and the form service of the PDF forms screens.
class SaveGeneratedPdfTest : public AgentRecordOutputsTest {
protected:
    // Stores a question with the original PDF and an answer with the filled copy. The copy has no
    // id and its last flag is true, unlike the sent one.
    void SetUp() override
    {
        AgentRecordOutputsTest::SetUp();
        source = writePdf(QStringLiteral("Antrag.pdf"));
        generated = writePdf(QStringLiteral("generated/Antrag_ausgefuellt.pdf"));
        const ReasoningAttachment sent {QStringLiteral("a"), QStringLiteral("Antrag"),
            QStringLiteral("application/pdf"), source, false};
        const ReasoningAttachment copy {std::nullopt, QStringLiteral("Antrag_ausgefuellt.pdf"),
            QStringLiteral("application/pdf"), generated, true};
        settings.setAiAgentConversation(
            {ReasoningMessage(QStringLiteral("user"), QStringLiteral("Ausfüllen"), std::nullopt, QStringLiteral("Ausfüllen"), {sent}),
                ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Fertig"), std::nullopt, QStringLiteral("Fertig"), {copy})});
    }

    QString writePdf(const QString &name)
    {
        const QString path = QDir(appData.path()).filePath(QStringLiteral("files/") + name);
        // The name may hold a folder, as in "generated/…", which has to exist before the file is
        // written.
        QDir().mkpath(QFileInfo(path).path());
        testsupport::writeTestFile(path, testsupport::sampleFormPdf());
        return path;
    }

    // Saves the generated copy as `answer`; the error line afterwards.
    QString saveAs(AiAgentView &view, const QString &answer)
    {
        save.answer = answer;
        // Two refusals in a row have the same text. Without clearing the first, the wait below
        // would end at once and prove nothing about the second.
        view.controller().setErrorText(std::nullopt);
        find<QPushButton>(view, QStringLiteral("ai-agent-save-generated"))->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !errorLine(view).isEmpty() || view.outputs().message().has_value(); }));
        return errorLine(view);
    }

    QString source;
    QString generated;
    PdfEngine engine;
    PdfFormService forms {engine};
    ReasoningService reasoning {i18n, ReasoningService::Dependencies {}};
    HostMessengerBinding noHost;
    ExternalPdfViewerService viewer {noHost, [](const QUrl &) { return true; }};
    // The wait function returns at once, so nothing in the desktop service holds a test up through
    // it.
    DesktopIntegrationService desktop {appData.path(), noHost, i18n, [](const QUrl &) { return true; }, {},
        [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; }};
    agenttest::AnsweredSavePicker save;
    // Declared last because it is built from the members above: they are constructed before it and
    // destroyed after it.
    DialogPdfOutputs outputs {{i18n, forms, reasoning, viewer, desktop, save.picker}};
};

// Tries the copy's own path, its source and an unrelated attached PDF, which are all refused, and
// then a new file.
TEST_F(SaveGeneratedPdfTest, ACopyIsNeverSavedOverItsSourceOrAnAttachedPdf)
{
    auto view = makeView(&outputs);
    const QString refused = QStringLiteral("Fehler: Bitte eine neue Datei wählen: Die Original-PDFs werden nie überschrieben.");
    EXPECT_EQ(saveAs(*view, generated), refused);
    // The dialog proposes the copy's file name. value(0) gives an empty string if no dialog
    // opened, so the check fails instead of reading past the end.
    EXPECT_EQ(QFileInfo(save.starts.value(0)).fileName(), QStringLiteral("Antrag_ausgefuellt.pdf"));
    EXPECT_EQ(saveAs(*view, source), refused);
    documents.attach(writePdf(QStringLiteral("Anhang.pdf")));
    EXPECT_EQ(saveAs(*view, documents.documents().constLast().path), refused);

    // The chosen name has no suffix; the save adds ".pdf", and the message names the file with it.
    const QString target = QDir(appData.path()).filePath(QStringLiteral("Ablage/Antrag fertig"));
    QDir().mkpath(QFileInfo(target).path());
    EXPECT_EQ(saveAs(*view, target), QString());
    EXPECT_EQ(view->outputs().message(), QStringLiteral("Gespeichert unter ") + target + QStringLiteral(".pdf"));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral(".pdf")));
    EXPECT_TRUE(find(*view, QStringLiteral("ai-agent-output-message"))->isVisible());
}
} // namespace
