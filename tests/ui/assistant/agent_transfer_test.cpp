/*
 * Follows a FHIR transfer from choosing messages and PDFs to the write and its outcome. The first
 * send opens a selection; a second one checks the ticked items, reads the PDFs, asks for
 * confirmation and then writes. Only a confirmed write closes the selection, while a refusal, a
 * failure or a "no" keeps it for another try. The first class calls AgentTransferController
 * directly with a confirmation that each test can answer. The second clicks through the page,
 * where the answer is yes.
 */
#include "ui/assistant/agent_transfer_controller.h"

#include "ui/assistant/ai_agent_controller.h"
#include "ui/assistant/ai_agent_view.h"
#include "ui/widgets/plain_text.h"

#include "support/find_widget.h"
#include "support/form_documents.h"
#include "ui/assistant/ai_agent_fakes.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

using testsupport::find;

const QString kChangedSelection
    = QStringLiteral("Die Auswahl hat sich geändert. Bitte Inhalt und Dateien erneut prüfen.");

// Puts the controller under test between the fixture's fakes and a real page controller, which
// holds the error text and the sending state.
class AgentTransferTest : public agenttest::AgentServicesFixture {
protected:
    void SetUp() override
    {
        AgentServicesFixture::SetUp();
        patient = std::make_shared<const FhirPatientContext>(FhirPatientContext {QStringLiteral("p-1"),
            QStringLiteral("4711"), QStringLiteral("Erika Mustermann"), QStringLiteral("k-1"),
            QStringLiteral("https://127.0.0.1/fhir"), QStringLiteral("pr-1"), QStringLiteral("o-1"), std::nullopt});
    }

    // The text is passed twice, as the second and the fourth argument of ReasoningMessage.
    ReasoningMessage message(const QString &role, const QString &text, std::optional<QString> timestamp = {},
        QList<ReasoningAttachment> attachments = {}) const
    {
        return ReasoningMessage(role, text, std::move(timestamp), text, std::move(attachments));
    }

    // Has no id and its last flag set, which is what makes the choice label add "KI-PDF".
    static ReasoningAttachment generatedPdf(const QString &path)
    {
        return ReasoningAttachment {std::nullopt, QFileInfo(path).fileName(), QStringLiteral("application/pdf"), path, true};
    }

    // Does what the send button does: it opens a selection if none is open, and otherwise
    // transfers the ticked items. It returns when the transfer has ended.
    void send() { testsupport::awaitTask(transfer.send()); }

    // Opens a selection in the mode and transfers the PDFs at the paths.
    void sendPdfs(const QStringList &paths, FhirTransferMode mode = FhirTransferMode::pdf)
    {
        // The mode is set before the selection opens, in the order the page allows: its mode list
        // is off while one is open.
        transfer.setTransferMode(mode);
        transfer.openSelection();
        // Ticks in the order of availablePdfs(), whatever the order of the given paths. A path
        // that isn't on offer is passed over without a word, so the checks on the writes have to
        // catch it.
        for (const auto &[path, attachment] : transfer.availablePdfs()) {
            if (paths.contains(path))
                transfer.selectPdf(attachment, true);
        }
        send();
    }

    QString error() const { return page.errorText().value_or(QString()); }

    // Declared before the transfer controller, which is built on it and so has to be destroyed
    // first.
    AiAgentController page {services()};
    QList<FhirTransferConfirmation> confirmations;
    // What the confirmation returns; a test sets it to false to decline.
    bool answer = true;
    // The patient is read through a function at the time of use, so a test can change or remove it
    // after this member was built.
    AgentTransferController transfer {{settings, i18n, documents, fhirWriter, pdfFiles, [this] { return patient; },
                                          [this](const FhirTransferConfirmation &confirmation) {
                                              // Noted before answering, so a declined question is
                                              // recorded as well.
                                              confirmations.append(confirmation);
                                              return answer;
                                          }},
        page};
};

// A message goes out as one line, so that several can be joined by line breaks and still be told
// apart.
TEST_F(AgentTransferTest, MessageTextIsOneLineBehindItsTime)
{
    struct Case {
        const char *name;
        QString text;
        std::optional<QString> timestamp;
        QString expected;
    };
    // In the first row both lines are trimmed, the blank one between them is dropped, and the rest
    // is joined by a space behind "05.03.26, 09:07"; the seconds are lost. A time that can't be
    // read is left out and not reported. Blank text gives an empty string even with a time, so a
    // bare time is never sent.
    const Case cases[] = {
        {"lines joined", QStringLiteral("  Erste Zeile\r\n\n  zweite Zeile \n"), QStringLiteral("2026-03-05T09:07:02"),
            QStringLiteral("05.03.26, 09:07 Erste Zeile zweite Zeile")},
        {"no time", QStringLiteral("Befund"), std::nullopt, QStringLiteral("Befund")},
        {"unreadable time", QStringLiteral("Befund"), QStringLiteral("gestern"), QStringLiteral("Befund")},
        {"blank lines only", QStringLiteral(" \n\r\n  "), QStringLiteral("2026-03-05T09:07:02"), QString()},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(AgentTransferController::formatMessageForFhirTransfer(
                      message(QStringLiteral("assistant"), item.text, item.timestamp)),
            item.expected);
    }
}

// Goes through a whole text transfer, from the first send that opens the selection to what the
// writer receives.
TEST_F(AgentTransferTest, SelectedMessagesAreSentInConversationOrderToTheChosenTarget)
{
    const ReasoningMessage question = message(QStringLiteral("user"), QStringLiteral("Bitte Befund schreiben"),
        QStringLiteral("2026-03-05T09:07:02"));
    // The trailing underscore keeps the name apart from the fixture's member for the confirmation.
    const ReasoningMessage answer_ = message(QStringLiteral("assistant"), QStringLiteral("Befund:\nunauffällig"),
        QStringLiteral("2026-03-05T09:08:30"));
    settings.setAiAgentConversation({question, answer_});
    EXPECT_EQ(transfer.effectiveMode(), FhirTransferMode::text);
    EXPECT_TRUE(transfer.controlsVisible());
    // This mode asks for PDFs too, but there are none, so the write below carries text alone.
    transfer.setTransferMode(FhirTransferMode::textAndPdf);
    transfer.setTargetKey(QStringLiteral("documentReferenceFreitext"));
    send();
    ASSERT_TRUE(transfer.isSelecting());
    // Ticked in reverse, the answer before the question. The written text has the question first,
    // so it follows the conversation and not the order of the clicks.
    transfer.toggleMessage(answer_);
    transfer.toggleMessage(question);
    EXPECT_EQ(transfer.sendText(), QStringLiteral("Auswahl übertragen (2)"));
    send();

    ASSERT_EQ(fhirWriter.writes.size(), 1);
    const auto &write = fhirWriter.writes.first();
    // One line for each message: the break inside the answer became a space, and the one left
    // separates the two messages.
    EXPECT_EQ(write.text, QStringLiteral("05.03.26, 09:07 Bitte Befund schreiben\n05.03.26, 09:08 Befund: unauffällig"));
    EXPECT_EQ(write.targetKey, QStringLiteral("documentReferenceFreitext"));
    EXPECT_EQ(write.context, patient);
    EXPECT_TRUE(write.pdfs.isEmpty());
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_EQ(confirmations.first().title, QStringLiteral("Übertragung an t2med bestätigen"));
    EXPECT_EQ(confirmations.first().patientLine,
        QStringLiteral("Aktuelles Übertragungsziel: Erika Mustermann · Patienten-ID 4711"));
    EXPECT_EQ(confirmations.first().textLine, QStringLiteral("2 ausgewählte Textnachricht(en)"));
}

// The rule sits in the controller and not just in the page: toggling a message that can't be
// chosen changes nothing, even when called directly.
TEST_F(AgentTransferTest, BlankMessagesAndMessagesInPdfModeCannotBeTicked)
{
    const ReasoningMessage blank = message(QStringLiteral("assistant"), QStringLiteral(" \n\n  "));
    const ReasoningMessage text = message(QStringLiteral("assistant"), QStringLiteral("Befund"));
    settings.setAiAgentConversation({blank, text});
    transfer.openSelection();
    EXPECT_FALSE(transfer.canSelectMessage(blank));
    transfer.toggleMessage(blank);
    EXPECT_EQ(transfer.selectionCount(), 0);
    EXPECT_FALSE(transfer.sendEnabled());
    EXPECT_TRUE(transfer.canSelectMessage(text));

    // The selection is closed before the mode changes, and the PDF is attached so that PDF mode
    // has something to offer.
    transfer.closeSelection();
    documents.attach(writeFile(QStringLiteral("befund.pdf"), "%PDF-1.4"));
    transfer.setTransferMode(FhirTransferMode::pdf);
    transfer.openSelection();
    EXPECT_FALSE(transfer.canSelectMessage(text));
    transfer.toggleMessage(text);
    EXPECT_EQ(transfer.selectionCount(), 0);
}

// PDFs come from two places, the conversation and the pending documents. Two of the three share a
// file name, so the label alone would not tell them apart.
TEST_F(AgentTransferTest, AvailablePdfsNewestFirstWithFoldersForTwinNames)
{
    const QString first = writeFile(QStringLiteral("a/Bericht.pdf"), "%PDF-a");
    const QString second = writeFile(QStringLiteral("b/Bericht.pdf"), "%PDF-b");
    const QString generated = writeFile(QStringLiteral("gen/1_Antrag_ausgefuellt.pdf"), "%PDF-g");
    // The user's message is the older one and the assistant's the newer. The third PDF is only
    // pending, not yet part of any message.
    settings.setAiAgentConversation({message(QStringLiteral("user"), QString(), {},
                                         {ReasoningAttachment {QStringLiteral("a"), QStringLiteral("Bericht"),
                                             QStringLiteral("application/pdf"), first, false}}),
        message(QStringLiteral("assistant"), QStringLiteral("Ausgefüllt."), {}, {generatedPdf(generated)})});
    documents.attach(second);

    const auto available = transfer.availablePdfs();
    ASSERT_EQ(available.size(), 3);
    // The conversation is read from its newest message back, and pending documents follow after
    // it.
    EXPECT_EQ(available[0].first, generated);
    EXPECT_EQ(available[1].first, first);
    EXPECT_EQ(available[2].first, second);
    // A name that occurs once needs no folder, just the mark for a generated PDF.
    EXPECT_EQ(transfer.pdfChoiceLabel(generated, available[0].second, available),
        QStringLiteral("1_Antrag_ausgefuellt.pdf · KI-PDF"));
    // Both files are called "Bericht.pdf", so each label adds the folder the file lies in.
    EXPECT_EQ(transfer.pdfChoiceLabel(first, available[1].second, available),
        QStringLiteral("Bericht.pdf · ") + QFileInfo(first).path());
    EXPECT_EQ(transfer.pdfChoiceLabel(second, available[2].second, available),
        QStringLiteral("Bericht.pdf · ") + QFileInfo(second).path());

    sendPdfs({first, second});
    ASSERT_EQ(confirmations.size(), 1);
    const auto &pdfs = confirmations.first().pdfs;
    ASSERT_EQ(pdfs.size(), 2);
    EXPECT_EQ(pdfs[0].line, QStringLiteral("PDF: Bericht.pdf"));
    // The line shows the bare name, which is the same for both PDFs; the full path is what lets
    // the user tell them apart before agreeing.
    EXPECT_EQ(pdfs[0].fullPath, first);
    EXPECT_EQ(pdfs[1].fullPath, second);
    // In PDF mode no chat text is sent, so the confirmation has no line for it.
    EXPECT_FALSE(confirmations.first().textLine.has_value());
    ASSERT_EQ(fhirWriter.writes.size(), 1);
    ASSERT_EQ(fhirWriter.writes.first().pdfs.size(), 2);
    EXPECT_EQ(fhirWriter.writes.first().pdfs[0].fileName, QStringLiteral("Bericht.pdf"));
    // The names are equal here as well, so only the bytes show that the right file went out in
    // each place.
    EXPECT_EQ(fhirWriter.writes.first().pdfs[0].bytes, QByteArray("%PDF-a"));
    EXPECT_EQ(fhirWriter.writes.first().pdfs[1].bytes, QByteArray("%PDF-b"));
}

// Unsaved form values have to reach the recipient without being written to the user's file.
TEST_F(AgentTransferTest, FormChangesAreSentInACopyAndTheOriginalStaysUntouched)
{
    const QString path = writeFile(QStringLiteral("Antrag.pdf"), "%PDF-form");
    const auto form = documents.attachForm(path, {testsupport::textFormField(0, QStringLiteral("Name"))});
    // Changes the loaded form in memory; the file on disk keeps its old bytes.
    form->setValue(form->fields().front(), PdfTextValue {QStringLiteral("Erika")});

    sendPdfs({path});
    ASSERT_EQ(fhirWriter.writes.size(), 1) << error().toStdString();
    // The original bytes come first, then the mark the fake adds for a filled form: field index 0
    // with its value.
    EXPECT_EQ(fhirWriter.writes.first().pdfs.first().bytes, QByteArray("%PDF-form\n%filled:0=Erika;"));
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_EQ(confirmations.first().pdfs.first().changesNote, QStringLiteral("Aktuelle Formularänderungen enthalten"));
    EXPECT_EQ(confirmations.first().changesInfo,
        QStringLiteral("Formularänderungen werden in einer PDF-Kopie übertragen. Die Originaldatei bleibt unverändert."));
    // Sending doesn't use the changes up: the form still counts as changed, because they were
    // never saved to the file.
    EXPECT_FALSE(form->changes().isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("%PDF-form"));
}

// All three faults are found while the PDFs are prepared, before the user is asked. The selection
// stays open with the PDF ticked, so the user can put it right and send again.
TEST_F(AgentTransferTest, PreparationFailuresSendNothingAndKeepTheSelection)
{
    struct Case {
        const char *name;
        std::function<QString()> arrange; // the chosen path
        QString expectedStart;
    };
    const Case cases[] = {
        {"changed on disk",
            [this] {
                const QString path = writeFile(QStringLiteral("Antrag.pdf"), "%PDF-form");
                const auto form = documents.attachForm(path, {testsupport::textFormField(0, QStringLiteral("Name"))});
                form->setValue(form->fields().front(), PdfTextValue {QStringLiteral("Erika")});
                // Writes to the same name again, so the file on disk no longer matches the one the
                // form was loaded from.
                writeFile(QStringLiteral("Antrag.pdf"), "%PDF-edited elsewhere");
                return path;
            },
            QStringLiteral("Die PDF wurde außerhalb von Halvix geändert.")},
        {"loaded twice",
            [this] {
                const QString path = writeFile(QStringLiteral("Doppelt.pdf"), "%PDF-form");
                // The same path is attached twice. With two loaded copies it would be unclear
                // whose form values to send.
                documents.attachForm(path);
                documents.attachForm(path);
                return path;
            },
            QStringLiteral("Die PDF ist mehrfach zur Bearbeitung geladen: ")},
        {"one byte over 25 MiB",
            [this] {
                // 25 MiB is 25 × 1024 × 1024 = 26214400 bytes; this is one more.
                const QString path = writeFile(QStringLiteral("gross.pdf"), QByteArray(26214401, 'x'));
                documents.attach(path);
                return path;
            },
            QStringLiteral("Die ausgefüllte PDF überschreitet 25 MiB: ")},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        // Documents of the last row would still be on offer and its writes still counted, so both
        // are emptied first.
        documents.clear();
        fhirWriter.writes.clear();
        const QString path = item.arrange();
        sendPdfs({path});
        EXPECT_TRUE(error().startsWith(item.expectedStart)) << error().toStdString();
        // Each message ends with the full path, so the user knows which of several PDFs is meant.
        EXPECT_TRUE(error().endsWith(path)) << error().toStdString();
        EXPECT_TRUE(fhirWriter.writes.isEmpty());
        // Never emptied between the rows, so a question asked in any of them would show here.
        EXPECT_TRUE(confirmations.isEmpty());
        EXPECT_TRUE(transfer.isSelecting());
        EXPECT_TRUE(transfer.isPdfSelected(path));
        // A refusal has to end the sending state too, or the page would stay locked after it.
        EXPECT_FALSE(page.isSendingToFhir());
    }
}

// The other side of the limit: exactly 25 MiB is still allowed, and all bytes arrive.
TEST_F(AgentTransferTest, ExactlyTwentyFiveMebibytesPass)
{
    const QString path = writeFile(QStringLiteral("gross.pdf"), QByteArray(26214400, 'x'));
    documents.attach(path);
    sendPdfs({path});
    ASSERT_EQ(fhirWriter.writes.size(), 1) << error().toStdString();
    EXPECT_EQ(fhirWriter.writes.first().pdfs.first().bytes.size(), 26214400);
}

// Three refusals in a row on one open selection. The checks at the end cover them together:
// nothing written, nobody asked and no file opened.
TEST_F(AgentTransferTest, RefusalsBeforeSendingSetOneErrorAndSendNothing)
{
    const ReasoningMessage text = message(QStringLiteral("assistant"), QStringLiteral("Befund"));
    settings.setAiAgentConversation({text});
    const QString pdf = writeFile(QStringLiteral("befund.pdf"), "%PDF-1.4");
    documents.attach(pdf);

    // Text chosen, but the transfer runs as PDF only.
    transfer.setTransferMode(FhirTransferMode::textAndPdf);
    transfer.openSelection();
    transfer.toggleMessage(text);
    // Called directly in order to pass a mode that doesn't fit the selection: a message is ticked,
    // but PDF mode sends no text.
    testsupport::awaitTask(transfer.sendSelectedMessagesToFhir(conversation(), FhirTransferMode::pdf));
    EXPECT_EQ(error(), QStringLiteral("Die Auswahl passt nicht zur Übertragungsart. Bitte die Auswahl erneut treffen."));

    // No patient chosen.
    patient.reset();
    // The message is still ticked from the step before, so the missing patient is the one thing
    // wrong.
    send();
    EXPECT_EQ(error(), QStringLiteral("Bitte zuerst einen Patienten als Übertragungsziel auswählen."));

    // A ticked pending PDF removed meanwhile.
    transfer.selectPdf(documents.pending().first().metadata, true);
    documents.removePending(documents.pending().first().id, true);
    send();
    // The patient is still missing here, yet the changed selection is what gets reported, so it is
    // checked before the patient.
    EXPECT_EQ(error(), kChangedSelection);
    // The tick of the vanished PDF is dropped while the message keeps its own, so the user only
    // has to look over what is left.
    EXPECT_FALSE(transfer.isPdfSelected(pdf));
    EXPECT_TRUE(transfer.isMessageSelected(text));

    EXPECT_TRUE(fhirWriter.writes.isEmpty());
    EXPECT_TRUE(confirmations.isEmpty());
    EXPECT_TRUE(pdfFiles.opened.isEmpty());
}

// Ticks are kept by path, so an attachment without one is refused with an error when it is ticked,
// long before sending.
TEST_F(AgentTransferTest, AttachmentWithoutAPathCannotBeTicked)
{
    transfer.openSelection();
    transfer.selectPdf(ReasoningAttachment {QStringLiteral("weg"), QStringLiteral("weg.pdf"),
                           QStringLiteral("application/pdf"), std::nullopt, false},
        true);
    EXPECT_EQ(error(), QStringLiteral("Der Pfad zur PDF-Datei ist nicht verfügbar."));
    EXPECT_EQ(transfer.selectionCount(), 0);
}

// The rows cover every way out after the preparation. An untrusted certificate and a missing
// confirmation are results of the write, while a failure is thrown by it.
TEST_F(AgentTransferTest, OutcomesOfTheWrite)
{
    struct Case {
        const char *name;
        bool confirm;
        FhirWriteResult result;
        std::exception_ptr failure;
        // The writes expected: a failed attempt counts as one, a declined question as none.
        int writes;
        QString expectedError;
        bool selectionOpen;
    };
    FhirCertificateTrustResult certificate;
    certificate.host = QStringLiteral("127.0.0.1");
    // The declined row has a successful result prepared, so a write made in spite of the "no"
    // would be noticed by its closed selection as well. It expects no error either, because
    // declining is the user's own choice.
    const Case cases[] = {
        {"success", true, {std::nullopt, true}, nullptr, 1, QString(), false},
        {"declined", false, {std::nullopt, true}, nullptr, 0, QString(), true},
        {"untrusted certificate", true, {certificate, false}, nullptr, 1,
            QStringLiteral("FHIR-Zertifikat nicht bestätigt. Bitte im FHIR-Kontext-Dialog bestätigen."), true},
        {"not confirmed", true, {std::nullopt, false}, nullptr, 1,
            QStringLiteral("t2med hat die Übertragung nicht bestätigt."), true},
        {"failed", true, {std::nullopt, false},
            std::make_exception_ptr(UserError(QStringLiteral("Übertragungsstatus unklar: Zeitüberschreitung"))), 1,
            QStringLiteral("Übertragungsstatus unklar: Zeitüberschreitung"), true},
    };
    const ReasoningMessage text = message(QStringLiteral("assistant"), QStringLiteral("Befund"));
    settings.setAiAgentConversation({text});
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        fhirWriter.writes.clear();
        fhirWriter.result = item.result;
        fhirWriter.failure = item.failure;
        answer = item.confirm;
        // An old error must be gone after every row, even after a declined one that reports
        // nothing new.
        page.setErrorText(QStringLiteral("alter Fehler"));
        QSignalSpy transferred(&transfer, &AgentTransferController::transferred);
        // A row that failed leaves the message ticked. Closing first drops that tick; otherwise
        // the toggle below would take it away instead of setting it.
        transfer.closeSelection();
        transfer.openSelection();
        transfer.toggleMessage(text);
        send();
        EXPECT_EQ(fhirWriter.writes.size(), item.writes);
        EXPECT_EQ(error(), item.expectedError);
        EXPECT_EQ(transfer.isSelecting(), item.selectionOpen);
        EXPECT_EQ(transfer.selectionCount(), item.selectionOpen ? 1 : 0);
        EXPECT_FALSE(page.isSendingToFhir());
        // The spy is new in each row, so it counts this row's signals only. The signal comes just
        // for a transfer that succeeded, together with the closing of the selection.
        ASSERT_EQ(transferred.size(), item.selectionOpen ? 0 : 1);
        if (!item.selectionOpen) {
            EXPECT_EQ(transferred.first().first().toString(), QStringLiteral("Erfolgreich an t2med übertragen"));
        }
    }
}

// The new chat is started on the page controller, not on the transfer controller, which has to
// follow by itself. Otherwise ticks on messages of the old chat would live on.
TEST_F(AgentTransferTest, LeavingTheChatClosesTheSelection)
{
    const ReasoningMessage text = message(QStringLiteral("assistant"), QStringLiteral("Befund"));
    settings.setAiAgentConversation({text});
    transfer.openSelection();
    transfer.toggleMessage(text);
    page.startNewChat();
    EXPECT_FALSE(transfer.isSelecting());
    EXPECT_EQ(transfer.selectionCount(), 0);
}

// Tests the same transfer through widgets, to see that buttons, labels and ticks follow the
// controller.
class AgentTransferViewTest : public agenttest::AgentServicesFixture {
protected:
    std::unique_ptr<AiAgentView> makeView()
    {
        AiAgentView::Hooks hooks;
        // Answers yes at once in place of the dialog and keeps what would have been shown.
        hooks.confirmTransfer = [this](QWidget *, const FhirTransferConfirmation &confirmation) {
            confirmations.append(confirmation);
            return true;
        };
        hooks.pdfOutputs = &pdfOutputs;
        auto view = std::make_unique<AiAgentView>(transferServices(), std::move(hooks));
        view->resize(1000, 700);
        view->show();
        return view;
    }

    agenttest::FakePdfOutputs pdfOutputs;
    QList<FhirTransferConfirmation> confirmations;
};

// Follows one attached PDF from the appearing controls to a cancelled selection. Nothing is sent
// here.
TEST_F(AgentTransferViewTest, OnePendingPdfOffersAPdfTransfer)
{
    auto view = makeView();
    auto *mode = find<QComboBox>(*view, QStringLiteral("fhir-transfer-mode"));
    // With nothing to transfer there is no mode to choose.
    EXPECT_FALSE(mode->isVisible());

    const QString path = writeFile(QStringLiteral("Antrag.pdf"), "%PDF-form");
    documents.attachForm(path);
    EXPECT_TRUE(mode->isVisible());
    EXPECT_EQ(mode->currentText(), QStringLiteral("Übertragung: PDF-Datei"));
    // A target is only for text, so it is hidden while only a PDF can go out.
    EXPECT_FALSE(find(*view, QStringLiteral("fhir-transfer-target"))->isVisible());
    auto *send = find<QPushButton>(*view, QStringLiteral("fhir-transfer-send"));
    EXPECT_EQ(send->text(), QStringLiteral("An t2med senden…"));
    // This click opens the selection and transfers nothing; the mode list is off from then on.
    QTest::mouseClick(send, Qt::LeftButton);

    EXPECT_FALSE(mode->isEnabled());
    EXPECT_EQ(find<QLabel>(*view, QStringLiteral("fhir-transfer-hint"))->text(),
        QStringLiteral("PDF auswählen: Es wird kein Chattext übertragen."));
    // Object names end with the file's path, so each PDF has a button that can be found.
    auto *picker = find<QAbstractButton>(*view, QStringLiteral("fhir-picker-pdf:") + path);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->text(), QStringLiteral("Antrag.pdf"));
    EXPECT_EQ(picker->toolTip(), plainToolTip(path)) << "the path shows as written";
    // The same PDF has two buttons, one in the selection panel and one on its pending chip. Both
    // show the same tick.
    auto *pendingChoice = find<QAbstractButton>(*view, QStringLiteral("fhir-pdf:") + path);
    ASSERT_TRUE(pendingChoice);
    // The pending chip shows once the page's layout has run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pendingChoice->isVisible(); }));
    // A document can't be removed from its chip while it is up for selection.
    EXPECT_FALSE(find(*view, QStringLiteral("ai-agent-pending-remove"))->isVisible());

    QTest::mouseClick(picker, Qt::LeftButton);
    // The click went to the button in the panel, so the chip has to follow the shared selection.
    EXPECT_TRUE(pendingChoice->isChecked());
    EXPECT_EQ(send->text(), QStringLiteral("Auswahl übertragen (1)"));
    QTest::mouseClick(find<QPushButton>(*view, QStringLiteral("fhir-transfer-cancel")), Qt::LeftButton);
    EXPECT_FALSE(find(*view, QStringLiteral("fhir-transfer-selection"))->isVisible());
    EXPECT_FALSE(pendingChoice->isVisible());
}

// Ticks by tapping the message itself, then sends and waits for the selection to close.
TEST_F(AgentTransferViewTest, TappingAMessageTicksItAndTheTransferClosesTheSelection)
{
    // The patient has no number here, so the confirmation has to say that it isn't available
    // instead of leaving a gap.
    patient = std::make_shared<const FhirPatientContext>(FhirPatientContext {QStringLiteral("p-1"), std::nullopt,
        QStringLiteral("Erika Mustermann"), QStringLiteral("k-1"), QString(), QString(), QString(), std::nullopt});
    settings.setAiAgentConversation({ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Befund: gut"),
        QStringLiteral("2026-03-05T09:07:02"), QStringLiteral("Befund: gut"), {})});
    auto view = makeView();
    auto *send = find<QPushButton>(*view, QStringLiteral("fhir-transfer-send"));
    QTest::mouseClick(send, Qt::LeftButton);
    auto *mark = find(*view, QStringLiteral("fhir-message-mark"));
    EXPECT_TRUE(mark->isVisible());
    QTest::mouseClick(find(*view, QStringLiteral("ai-agent-message-text")), Qt::LeftButton);
    EXPECT_EQ(send->text(), QStringLiteral("Auswahl übertragen (1)"));
    // A tap on the sender's name, which the bubble hears as well, toggles once.
    QLabel *sender = nullptr;
    // The sender label is found by its text.
    for (QLabel *label : view->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Hala"))
            sender = label;
    }
    ASSERT_TRUE(sender);
    // One message is ticked, so a single toggle gives 0. If both the label and the bubble acted on
    // the tap, the two toggles would cancel out and the count would stay at 1.
    QTest::mouseClick(sender, Qt::LeftButton);
    EXPECT_EQ(send->text(), QStringLiteral("Auswahl übertragen (0)"));
    QTest::mouseClick(sender, Qt::LeftButton);
    EXPECT_EQ(send->text(), QStringLiteral("Auswahl übertragen (1)"));
    QTest::mouseClick(send, Qt::LeftButton);
    // The click only starts the transfer, so the test has to wait for the write.
    ASSERT_TRUE(QTest::qWaitFor([this] { return fhirWriter.writes.size() == 1; }));
    EXPECT_EQ(fhirWriter.writes.first().text, QStringLiteral("05.03.26, 09:07 Befund: gut"));
    ASSERT_EQ(confirmations.size(), 1);
    EXPECT_EQ(confirmations.first().patientLine,
        QStringLiteral("Aktuelles Übertragungsziel: Erika Mustermann · Patienten-ID nicht verfügbar"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mark->isVisible(); }));
    EXPECT_EQ(send->text(), QStringLiteral("An t2med senden…"));
}

// The conversation has a PDF, but the selection is open for text. A tap on the PDF must explain
// the way to send it and neither tick nor open it.
TEST_F(AgentTransferViewTest, APdfTappedInATextSelectionSaysHowToSendIt)
{
    const QString path = writeFile(QStringLiteral("Antrag.pdf"), "%PDF-form");
    settings.setAiAgentConversation({ReasoningMessage(QStringLiteral("user"), QStringLiteral("Bitte prüfen"), std::nullopt,
        QStringLiteral("Bitte prüfen"),
        {ReasoningAttachment {QStringLiteral("a"), QStringLiteral("Antrag.pdf"), QStringLiteral("application/pdf"), path,
            false}})});
    auto view = makeView();
    QTest::mouseClick(find<QPushButton>(*view, QStringLiteral("fhir-transfer-send")), Qt::LeftButton);
    ASSERT_TRUE(view->transfer()->isSelecting());
    EXPECT_EQ(view->transfer()->effectiveMode(), FhirTransferMode::text);
    QTest::mouseClick(find(*view, QStringLiteral("ai-agent-pdf-attachment")), Qt::LeftButton);
    EXPECT_EQ(view->controller().errorText(),
        QStringLiteral("Für eine PDF-Übertragung die Auswahl abbrechen und die Übertragungsart PDF-Datei oder Text + PDF "
                       "wählen."));
    EXPECT_EQ(view->transfer()->selectionCount(), 0);
    // Opening might be queued and not happen within the click. Running the pending events gives it
    // the chance to show up before the check.
    QCoreApplication::processEvents();
    EXPECT_TRUE(pdfOutputs.shown.isEmpty()) << "while a selection is open the chip does not open the PDF";
}

} // namespace
