/*
 * Runs the assistant's controller against fakes for chat, documents, clipboard, forms and the
 * patient, and checks what a user would see. A typical test sets the composer text, queues a reply
 * or a failure, awaits generateText, and then reads the recorded turn, the stored conversation,
 * the pending documents and the error text. Tests about overlapping actions put a Latch into the
 * chat or document fake, change something while the request is suspended, and release the latch
 * before awaiting the task. Message texts are compared literally, mostly in German, so a changed
 * wording breaks them here.
 */
#include "ui/assistant/ai_agent_controller.h"

#include "core/practice/context/fhir_context_selection.h"
#include "core/practice/record/eakte_document_cache.h"
#include "support/file_mode.h"
#include "ui/assistant/agent_record_scope.h"
#include "ui/assistant/ai_agent_fakes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// The failure's own message follows directly after "Details: ", so a UserError with "Verbindung
// abgelehnt" must end the shown text with exactly these words.
const QString kChatFailedStart = QStringLiteral(
    "Antwort konnte nicht erzeugt werden. Prüfen Sie, ob Ollama läuft und ein Sprachmodell ausgewählt ist. Details: ");

// Encodes the picture in memory, without a file. Tests use the result both as a file's contents
// and as the expected value, so two calls with the same format have to give equal bytes.
QByteArray imageBytes(const char *format)
{
    QImage image(4, 3, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; the fill is what makes the encoded bytes repeatable.
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The controller is a member of the derived class, so the fixture's fakes exist before services()
// is called and outlive the controller. Settings are shared too: conversation() shows what the
// controller stored there.
class AiAgentControllerTest : public agenttest::AgentServicesFixture {
protected:
    void type(const QString &text) { controller.setComposerText(text); }
    // Waits until the request has ended, so the checks after it see its final state. Tests that
    // hold the chat with a latch call generateText themselves and keep the task, because waiting
    // here would block before they could release it.
    void send() { testsupport::awaitTask(controller.generateText()); }

    AiAgentController controller {services()};
};

// All cases run on one controller, so each starts by emptying the documents and the conversation
// left by the case before.
TEST_F(AiAgentControllerTest, StartsOnlyWithInputAndNothingRunning)
{
    struct Case {
        const char *name;
        QString text;
        bool pending;
        bool importing;
        bool expected;
    };
    const Case cases[] = {
        {"empty composer", QString(), false, false, false},
        {"blank composer", QStringLiteral("  \n "), false, false, false},
        {"text", QStringLiteral("Fasse zusammen"), false, false, true},
        {"attachment only", QString(), true, false, true},
        {"import running", QStringLiteral("Fasse zusammen"), false, true, false},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        documents.clear();
        settings.clearAiAgentConversation();
        if (item.pending)
            documents.attach(writeFile(QStringLiteral("notiz.txt")));
        documents.setImporting(item.importing);
        type(item.text);
        EXPECT_EQ(controller.canSend(), item.expected);
        // The fake keeps the turns of earlier cases, so only the difference tells whether this
        // case reached the chat.
        const auto turnsBefore = chat.turns.size();
        // Sends even when canSend is false: generateText has to refuse by itself and not rely on a
        // disabled button.
        send();
        EXPECT_EQ(chat.turns.size() - turnsBefore, item.expected ? 1 : 0);
        // An accepted request stores two messages, the user's and the answer; a refused one must
        // not leave even the user's message behind.
        EXPECT_EQ(conversation().size(), item.expected ? 2 : 0);
        documents.setImporting(false);
    }
}

TEST_F(AiAgentControllerTest, NoSecondRequestWhileOneRuns)
{
    testsupport::Latch hold;
    chat.hold = &hold;
    type(QStringLiteral("Erste Frage"));
    // The request runs up to the latch before the call returns, so isGenerating can be checked
    // without waiting.
    auto first = controller.generateText();
    EXPECT_TRUE(controller.isGenerating());
    EXPECT_FALSE(controller.canSend());
    // With text in the composer again, the running request is the one remaining reason for canSend
    // to be false.
    type(QStringLiteral("Zweite Frage"));
    EXPECT_FALSE(controller.canSend());
    // Can be awaited although the latch is still closed, because a refused request ends at once
    // without reaching the chat.
    send();
    EXPECT_EQ(chat.turns.size(), 1);
    hold.release();
    testsupport::awaitTask(std::move(first));
    EXPECT_FALSE(controller.isGenerating());
    // The second question was refused but not lost: it still stands in the composer and can be
    // sent now.
    EXPECT_TRUE(controller.canSend());
}

TEST_F(AiAgentControllerTest, SendsTextDocumentsAndImagesAndStoresTheAnswer)
{
    documents.attach(writeFile(QStringLiteral("befund.txt")));
    documents.attach(writeFile(QStringLiteral("foto.png"), imageBytes("PNG")));
    // A reply holds, in this order, the message, the field changes per form, the eAkte sources
    // used and the notes on unreadable documents.
    chat.replies.push_back({QStringLiteral("Alles unauffällig."), {}, {}, {}});
    type(QStringLiteral("  Bitte zusammenfassen \n"));
    send();

    ASSERT_EQ(chat.turns.size(), 1);
    const AgentTurn &turn = chat.turns.first();
    // The typed text is trimmed, then each document's prompt text follows after a blank line, in
    // the order of attaching. Documents are named without their extension.
    EXPECT_EQ(turn.content, QStringLiteral("Bitte zusammenfassen\n\nDatei: befund\nBefund: alles gut\n\n"
                                           "Bild: foto (als Bild beigefügt)"));
    // The context carries the text file's contents but not the line about the image, which travels
    // as base64 data in the turn's images.
    EXPECT_EQ(turn.context, QStringLiteral("Datei: befund\nBefund: alles gut"));
    ASSERT_EQ(turn.images.size(), 1);
    EXPECT_EQ(QByteArray::fromBase64(turn.images.first().toLatin1()), imageBytes("PNG"));
    EXPECT_FALSE(turn.recordTools);
    // The question being sent is not part of its own history; for a first message the history is
    // therefore empty.
    EXPECT_TRUE(turn.history.isEmpty());

    const auto stored = conversation();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].role(), QStringLiteral("user"));
    // The display text is what the user typed, trimmed and without the document texts that were
    // added for the model.
    EXPECT_EQ(stored[0].displayContent(), QStringLiteral("Bitte zusammenfassen"));
    EXPECT_EQ(stored[0].timestamp(), QStringLiteral("2026-03-05T09:07:02.000"));
    EXPECT_EQ(stored[0].attachments().size(), 2);
    EXPECT_EQ(stored[1].role(), QStringLiteral("assistant"));
    EXPECT_EQ(stored[1].content(), QStringLiteral("Alles unauffällig."));
    EXPECT_TRUE(documents.pending().isEmpty());
    EXPECT_TRUE(controller.composerText().isEmpty());
    EXPECT_FALSE(controller.errorText().has_value());
    // Sent attachments are entered in the registry, which later decides whether a stored chat's
    // attachments may be read again. Writing the same file a second time merely gives its path.
    EXPECT_TRUE(registry.contains(writeFile(QStringLiteral("foto.png"), imageBytes("PNG"))));
}

// A failed request is undone: the user's message leaves the conversation, and text and attachments
// return to where they were before sending.
TEST_F(AiAgentControllerTest, FailureRestoresComposerAndPendingList)
{
    const QString path = writeFile(QStringLiteral("befund.txt"));
    documents.attach(path);
    chat.failure = std::make_exception_ptr(UserError(QStringLiteral("Verbindung abgelehnt")));
    type(QStringLiteral("Frage  "));
    send();

    EXPECT_TRUE(conversation().isEmpty());
    // The two trailing blanks come back as well, so the raw composer text is restored and not the
    // trimmed text that was sent.
    EXPECT_EQ(controller.composerText(), QStringLiteral("Frage  "));
    ASSERT_EQ(documents.pending().size(), 1);
    EXPECT_EQ(documents.pending().first().path, path);
    EXPECT_EQ(controller.errorText(), kChatFailedStart + QStringLiteral("Verbindung abgelehnt"));
    EXPECT_FALSE(controller.isGenerating());
}

// Restoring the first question would overwrite what the user has typed since. When the composer is
// no longer empty at the time of the failure, the question stays in the conversation instead, and
// the error is still shown.
TEST_F(AiAgentControllerTest, FailureKeepsTheMessageWhenTheUserStartedANewOne)
{
    testsupport::Latch hold;
    chat.hold = &hold;
    chat.failure = std::make_exception_ptr(UserError(QStringLiteral("Zeitüberschreitung")));
    type(QStringLiteral("Erste Frage"));
    auto request = controller.generateText();
    type(QStringLiteral("Schon weiter getippt"));
    hold.release();
    testsupport::awaitTask(std::move(request));

    ASSERT_EQ(conversation().size(), 1);
    EXPECT_EQ(conversation().first().displayContent(), QStringLiteral("Erste Frage"));
    EXPECT_EQ(controller.composerText(), QStringLiteral("Schon weiter getippt"));
    EXPECT_EQ(controller.errorText(), kChatFailedStart + QStringLiteral("Zeitüberschreitung"));
}

TEST_F(AiAgentControllerTest, CancelDuringResearchShowsTheCancelledMessage)
{
    testsupport::Latch hold;
    chat.hold = &hold;
    chat.cancelWhenStale = true;
    // Reports a tool call from inside the turn, so the progress text is already set when
    // generateText returns its suspended task.
    chat.onTurn = [this](const AgentTurn &turn) {
        turn.onToolCall(QStringLiteral("search_eakte"), JsonText::Json {{"query", "Diabetes"}});
    };
    type(QStringLiteral("Was ist mit dem Zucker?"));
    auto request = controller.generateText();
    EXPECT_EQ(controller.activityText(), QStringLiteral("Durchsucht die eAkte nach „Diabetes“ …"));
    // The request is still suspended at the latch here; cancelling is first just recorded, and the
    // request ends after the release.
    controller.requestCancel();
    EXPECT_TRUE(controller.cancelRequested());
    hold.release();
    testsupport::awaitTask(std::move(request));

    // Cancelling has a message of its own, without the hint about Ollama that starts the text of a
    // failed request.
    EXPECT_EQ(controller.errorText(), QStringLiteral("Recherche abgebrochen oder Patient/Modell gewechselt. Es wurden "
                                                     "keine PDF-Änderungen übernommen."));
    EXPECT_TRUE(conversation().isEmpty());
    EXPECT_EQ(controller.composerText(), QStringLiteral("Was ist mit dem Zucker?"));
    EXPECT_FALSE(controller.isGenerating());
    EXPECT_FALSE(controller.activityText().has_value());
}

// Leaving the chat ends the generating state at once, while the old request is still suspended.
// Its late answer must then change neither the new conversation nor the error text nor the
// generating state.
TEST_F(AiAgentControllerTest, ANewChatDuringARequestShowsNothing)
{
    testsupport::Latch hold;
    chat.hold = &hold;
    chat.replies.push_back({QStringLiteral("Späte Antwort"), {}, {}, {}});
    type(QStringLiteral("Frage"));
    auto request = controller.generateText();
    controller.startNewChat();
    EXPECT_FALSE(controller.isGenerating());
    EXPECT_EQ(documents.clears, 1);
    EXPECT_EQ(patientClears, 1);
    hold.release();
    testsupport::awaitTask(std::move(request));

    EXPECT_TRUE(conversation().isEmpty());
    EXPECT_FALSE(controller.errorText().has_value());
    EXPECT_FALSE(controller.isGenerating());
}

// Unlike a new chat, a changed model keeps the conversation: the question stays, the answer that
// arrives afterwards is dropped, and no error is shown.
TEST_F(AiAgentControllerTest, AChangedModelMakesTheRunningAnswerStale)
{
    testsupport::Latch hold;
    chat.hold = &hold;
    chat.replies.push_back({QStringLiteral("Antwort des alten Modells"), {}, {}, {}});
    type(QStringLiteral("Frage"));
    auto request = controller.generateText();
    settings.setCleanupModel(QStringLiteral("anderes:latest"));
    hold.release();
    testsupport::awaitTask(std::move(request));

    ASSERT_EQ(conversation().size(), 1);
    EXPECT_EQ(conversation().first().role(), QStringLiteral("user"));
    EXPECT_FALSE(controller.errorText().has_value());
}

TEST_F(AiAgentControllerTest, OpeningAStoredChatReplacesTheCurrentOne)
{
    const QList<ReasoningMessage> stored {ReasoningMessage(QStringLiteral("user"), QStringLiteral("Alte Frage")),
        ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Alte Antwort"))};
    QStringList loaded;
    // The fixture's own controller already exists at this point, so the loader is set first and a
    // second controller is built from services() afterwards.
    loadChat = [&](QString id) -> QCoro::Task<QList<ReasoningMessage>> {
        loaded.append(id);
        if (id == QStringLiteral("kaputt"))
            throw UserError(QStringLiteral("Die Datei ist beschädigt"));
        co_return stored;
    };
    AiAgentController history(services());
    history.setComposerText(QStringLiteral("Neue Frage"));
    testsupport::awaitTask(history.generateText());
    // Sending the first message gave the conversation its id, which the next step needs to ask for
    // the chat that is already open.
    const auto current = settings.aiAgentConversationId();
    ASSERT_TRUE(current.has_value());

    // Opening the current chat does nothing: its id is missing from the loaded list checked below,
    // so the loader was not called for it.
    testsupport::awaitTask(history.openStoredChat(*current));
    testsupport::awaitTask(history.openStoredChat(QStringLiteral("kaputt")));
    EXPECT_EQ(history.errorText(), QStringLiteral("Chat konnte nicht geöffnet werden: Die Datei ist beschädigt"));
    // A chat that can't be loaded leaves the current one in place; the id is replaced after a
    // successful load.
    EXPECT_EQ(settings.aiAgentConversationId(), current);

    testsupport::awaitTask(history.openStoredChat(QStringLiteral("chat-2026-03-01")));
    EXPECT_EQ(loaded, QStringList({QStringLiteral("kaputt"), QStringLiteral("chat-2026-03-01")}));
    EXPECT_EQ(settings.aiAgentConversationId(), QStringLiteral("chat-2026-03-01"));
    EXPECT_EQ(conversation(), stored);
    EXPECT_FALSE(history.errorText().has_value());
    // One clearing for three calls: neither the already open chat nor the failed load may throw
    // away the user's documents.
    EXPECT_EQ(documents.clears, 1);
}

TEST_F(AiAgentControllerTest, AnswerLeadsWithTheGeneratedFilesSentence)
{
    // Changes are keyed by field number. The first form gets three (0, 1, 2) and the second two
    // (0, 4), so the answer has to report 3 + 2 = 5 filled fields, although field 0 occurs in
    // both.
    PdfFieldChanges first;
    first.set(0, PdfTextValue {QStringLiteral("Erika")});
    first.set(1, PdfTextValue {QStringLiteral("Muster")});
    first.set(2, PdfCheckValue {true});
    PdfFieldChanges second;
    second.set(0, PdfTextValue {QStringLiteral("05.03.2026")});
    second.set(4, PdfTextValue {QStringLiteral("Praxis")});
    chat.replies.push_back({QStringLiteral("Ich habe beide Formulare ausgefüllt."),
        {{QStringLiteral("a"), first}, {QStringLiteral("b"), second}}, {}, {}});
    // The copies the form fake hands back for the changes; they become the answer's attachments
    // unchanged.
    forms.copies = {{std::nullopt, QStringLiteral("1_Antrag_ausgefuellt"), QStringLiteral("application/pdf"),
                        QStringLiteral("/tmp/generated/1.pdf"), true},
        {std::nullopt, QStringLiteral("2_Bogen_ausgefuellt"), QStringLiteral("application/pdf"),
            QStringLiteral("/tmp/generated/2.pdf"), true}};
    type(QStringLiteral("Fülle die Formulare aus"));
    send();

    ASSERT_EQ(conversation().size(), 2);
    const ReasoningMessage answer = conversation().last();
    EXPECT_EQ(answer.content(),
        QStringLiteral("2 neue PDF-Datei(en) mit 5 befüllten Formularfeldern erzeugt und als Anhang bereitgestellt. "
                       "Bitte die Inhalte fachlich prüfen. Die Originaldateien bleiben unverändert.\n\n"
                       "Ich habe beide Formulare ausgefüllt."));
    EXPECT_EQ(answer.attachments(), forms.copies);
    // Generated copies are registered like files the user attached, so a later turn can read them
    // again.
    EXPECT_TRUE(registry.contains(QStringLiteral("/tmp/generated/2.pdf")));
}

// The warning about unreadable documents comes before the sources, although the reply lists them
// the other way round. Each part is set off by a blank line.
TEST_F(AiAgentControllerTest, WarningsAndSourcesFollowTheMessage)
{
    chat.replies.push_back({QStringLiteral("Befund gefunden."), {}, {QStringLiteral("Arztbrief 2025-01-02")},
        {QStringLiteral("Scan.pdf: Seite 2 unlesbar")}});
    type(QStringLiteral("Frage"));
    send();
    EXPECT_EQ(conversation().last().content(),
        QStringLiteral("Befund gefunden.\n\nAchtung: Die Dokumentensuche ist unvollständig. Nicht lesbar:\n"
                       "- Scan.pdf: Seite 2 unlesbar\n\nVerwendete eAkte-Quellen:\n- Arztbrief 2025-01-02"));
}

// The arguments come from a language model, so missing, blank or wrongly typed values have to give
// a sensible text and no failure.
TEST_F(AiAgentControllerTest, ProgressTextsDescribeTheToolCalls)
{
    struct Case {
        const char *tool;
        const char *arguments;
        QString expected;
    };
    // Arrays are counted, 2 entries + 1 document = 3, while a string in place of an array counts
    // 0. Strings are trimmed and non-strings skipped; file types ignore case, and unknown ones
    // such as "dicom" appear as given. For list_eakte a query alone is no filter, but with dates
    // it is named. A non-empty fileTypes list replaces "nur Dateien", so [1] leaves no filter to
    // show, whereas [] keeps it.
    const Case cases[] = {
        {"read_eakte", R"({"entries":["a","b"],"documents":["c"]})",
            QStringLiteral("Liest 3 Einträge/Dokumente aus der eAkte …")},
        {"read_eakte", R"({"entries":"a"})", QStringLiteral("Liest 0 Einträge/Dokumente aus der eAkte …")},
        {"list_eakte", R"({"query":"Herz"})", QStringLiteral("Sieht die neuesten eAkte-Einträge durch …")},
        {"list_eakte", R"({})", QStringLiteral("Sieht die neuesten eAkte-Einträge durch …")},
        {"list_eakte", R"({"query":" Herz ","from":"2025-01-01","to":"2025-12-31"})",
            QStringLiteral("Filtert eAkte nach „Herz“ (2025-01-01–2025-12-31) …")},
        {"list_eakte", R"({"from":"2025-01-01","fileTypes":["pdf","IMAGE","text","dicom",3]})",
            QStringLiteral("Filtert eAkte (ab 2025-01-01 · PDF, Bilder, Text, dicom) …")},
        {"list_eakte", R"({"to":" 2025-06-30 ","onlyWithDocuments":true,"kind":"Brief","author":" Dr. Kurz "})",
            QStringLiteral("Filtert eAkte (bis 2025-06-30 · nur Dateien · Brief · Dr. Kurz) …")},
        {"list_eakte", R"({"fileTypes":[],"onlyWithDocuments":true})", QStringLiteral("Filtert eAkte (nur Dateien) …")},
        {"list_eakte", R"({"fileTypes":[1],"onlyWithDocuments":true})", QStringLiteral("Sieht die neuesten eAkte-Einträge durch …")},
        {"search_eakte", R"({"query":"Diabetes","title":"Labor"})",
            QStringLiteral("Durchsucht die eAkte nach „Diabetes“ (Labor) …")},
        {"search_eakte", R"({"query":"  ","kind":"Labor"})", QStringLiteral("Filtert eAkte (Labor) …")},
        {"search_eakte", R"({"query":42})", QStringLiteral("Sieht die neuesten eAkte-Einträge durch …")},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(std::string(item.tool) + " " + item.arguments);
        // Asks for the text directly; no request has to be running for it.
        EXPECT_EQ(controller.describeToolCall(QString::fromLatin1(item.tool), JsonText::Json::parse(item.arguments)),
            item.expected);
    }
}

// The controller was built before the language changed, so texts must be looked up at each call.
// The quotation marks and the file type label change along with the sentence.
TEST_F(AiAgentControllerTest, ProgressTextsFollowTheInterfaceLanguage)
{
    testsupport::awaitTask(settings.setUiLanguage(QStringLiteral("en")));
    testsupport::awaitTask(i18n.setLocale(QStringLiteral("en")));
    EXPECT_EQ(controller.describeToolCall(QStringLiteral("search_eakte"),
                  JsonText::Json::parse(R"({"query":"Herz","fileTypes":["image"]})")),
        QStringLiteral("Searching the eAkte for “Herz” (Images) …"));
}

TEST_F(AiAgentControllerTest, EarlierAttachmentsAreReadAgainOnlyWhenThisInstallationAttachedThem)
{
    const QString recorded = writeFile(QStringLiteral("formular.pdf"), "%PDF-1.4 Formular");
    const QString vanished = writeFile(QStringLiteral("weg.png"), imageBytes("PNG"));
    // Both paths are registered while the files exist. Removing one afterwards separates the two
    // questions: whether a file was attached here, and whether it can still be read.
    registry.record({recorded, vanished});
    QFile::remove(vanished);
    const auto attachment = [](const QString &path, const QString &mime) {
        return ReasoningAttachment {path, QFileInfo(path).completeBaseName(), mime, path, false};
    };
    // A chat file from elsewhere names a system file as an earlier attachment.
    settings.setAiAgentConversation({ReasoningMessage(QStringLiteral("user"), QStringLiteral("Frühere Frage"),
                                         QStringLiteral("2026-03-01T10:00:00"), QStringLiteral("Frühere Frage"),
                                         {attachment(recorded, QStringLiteral("application/pdf")),
                                             attachment(QStringLiteral("/etc/passwd"), QStringLiteral("image/png")),
                                             attachment(vanished, QStringLiteral("image/png"))}),
        ReasoningMessage(QStringLiteral("assistant"), QStringLiteral("Frühere Antwort"))});
    chat.replies.push_back({QStringLiteral("Weiter geht's."), {}, {}, {}});
    type(QStringLiteral("Und jetzt?"));
    send();

    ASSERT_EQ(documents.imports.size(), 1);
    // The unregistered path is filtered out before the import, so its file is never opened; the
    // vanished one is passed on and fails there.
    EXPECT_EQ(documents.imports.first().paths, QStringList({recorded, vanished}));
    // Files read again serve the conversation's context and must not show up as new attachments of
    // the next message.
    EXPECT_FALSE(documents.imports.first().addToPending);
    for (const AgentDocumentEntry &document : documents.documents())
        EXPECT_NE(document.path, QStringLiteral("/etc/passwd"));
    ASSERT_EQ(chat.turns.size(), 1);
    // "root:" is how a line of that system file would begin, had its contents reached the model.
    EXPECT_FALSE(chat.turns.first().context.contains(QStringLiteral("root:")));
    // Two earlier messages plus the new question and its answer.
    ASSERT_EQ(conversation().size(), 4);
    // A missing earlier attachment doesn't stop the request; it is named below the answer in the
    // same warning as unreadable record documents.
    EXPECT_EQ(conversation().last().content(),
        QStringLiteral("Weiter geht's.\n\nAchtung: Die Dokumentensuche ist unvollständig. Nicht lesbar:\n"
                       "- weg.png: Die Datei wurde nicht gefunden"));
}

// The extension is compared without regard to case, so "Antrag.PDF" is accepted. A refused file is
// reported but doesn't hold back the others.
TEST_F(AiAgentControllerTest, DroppedFilesOfOtherTypesAreNamed)
{
    const QString pdf = writeFile(QStringLiteral("Antrag.PDF"), "%PDF-1.4");
    const QString program = writeFile(QStringLiteral("setup.exe"), "MZ");
    testsupport::awaitTask(controller.attachExternalFiles({pdf, program}));

    ASSERT_EQ(documents.imports.size(), 1);
    EXPECT_EQ(documents.imports.first().paths, QStringList {pdf});
    EXPECT_EQ(documents.pending().size(), 1);
    EXPECT_EQ(controller.errorText(), QStringLiteral("setup.exe: Dateityp wird nicht unterstützt"));
}

// The name shown is the last part of the address with its escapes decoded, "Befund%201.pdf"
// becoming "Befund 1.pdf". The local file next to it is still imported.
TEST_F(AiAgentControllerTest, AFileOnANetworkShareIsNamedAsNotLocal)
{
    const QString note = writeFile(QStringLiteral("notiz.txt"));
    testsupport::awaitTask(controller.attachExternalFiles({QStringLiteral("smb://praxis/befunde/Befund%201.pdf"), note}));
    ASSERT_EQ(documents.imports.size(), 1);
    EXPECT_EQ(documents.imports.first().paths, QStringList {note});
    EXPECT_EQ(controller.errorText(), QStringLiteral("Befund 1.pdf: Datei liegt nicht lokal vor"));
}

// File types are checked before the running import. A list with nothing importable therefore
// reports its rejections, and the request to wait appears once there is a file that could be
// imported.
TEST_F(AiAgentControllerTest, AttachingWhileAnImportRunsIsRefusedButRejectionsStillShow)
{
    documents.setImporting(true);
    testsupport::awaitTask(controller.attachExternalFiles({writeFile(QStringLiteral("a.exe"))}));
    EXPECT_EQ(controller.errorText(), QStringLiteral("a.exe: Dateityp wird nicht unterstützt"));

    testsupport::awaitTask(controller.attachExternalFiles({writeFile(QStringLiteral("brief.txt"))}));
    EXPECT_EQ(controller.errorText(), QStringLiteral("Bitte warten, bis der laufende Vorgang abgeschlossen ist."));
    EXPECT_TRUE(documents.imports.isEmpty());
}

TEST_F(AiAgentControllerTest, ACleanImportClearsTheOlderErrorAndALateOneOnlyLogs)
{
    controller.setErrorText(QStringLiteral("alter Fehler"));
    // An import without rejections removes an error left from before.
    testsupport::awaitTask(controller.importAttachments({writeFile(QStringLiteral("brief.txt"))}));
    EXPECT_FALSE(controller.errorText().has_value());

    // The user left the chat while the import ran.
    testsupport::Latch hold;
    documents.holdImports = &hold;
    auto import = controller.importAttachments({QStringLiteral("/nirgends/fehlt.txt")});
    // The import has already reached the latch; resetting the pointer keeps it suspended there
    // while later imports run without waiting.
    documents.holdImports = nullptr;
    controller.leaveCurrentChat();
    hold.release();
    testsupport::awaitTask(std::move(import));
    // The file doesn't exist, so the import fails, but its message belongs to a chat the user has
    // left.
    EXPECT_FALSE(controller.errorText().has_value());

    // A request was sent while the import dialog was open.
    const quint64 dialogOpened = controller.requestGeneration();
    controller.setComposerText(QStringLiteral("Frage"));
    testsupport::awaitTask(controller.generateText());
    // Passes the generation read before the request was sent. Sending moved it on, so the failure
    // counts as late and isn't shown.
    testsupport::awaitTask(controller.importAttachments({QStringLiteral("/nirgends/auch.txt")}, {}, dialogOpened));
    EXPECT_FALSE(controller.errorText().has_value());
    // Late imports are still carried out, one in each of the three steps; it is their error that
    // is held back.
    EXPECT_EQ(documents.imports.size(), 3);
}

// The result tells whether the controller took the paste. Text wins over an image, so in that case
// the paste is left to ordinary text handling and nothing is attached.
TEST_F(AiAgentControllerTest, PastingFollowsWhatTheClipboardHolds)
{
    struct Case {
        const char *name;
        std::optional<AgentClipboardContents> contents;
        bool handled;
        int pendingImages;
    };
    const QByteArray jpeg = imageBytes("JPG");
    // The contents hold the copied files, whether there is text, and the image, in this order.
    const Case cases[] = {
        {"no clipboard channel", std::nullopt, false, 0},
        {"text only", AgentClipboardContents {{}, true, std::nullopt}, false, 0},
        {"text and image", AgentClipboardContents {{}, true, jpeg}, false, 0},
        {"nothing", AgentClipboardContents {}, false, 0},
        {"screenshot", AgentClipboardContents {{}, false, jpeg}, true, 1},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        documents.clear();
        clipboard.contents = item.contents;
        EXPECT_EQ(testsupport::awaitTask(controller.pasteFromClipboard()), item.handled);
        EXPECT_EQ(documents.pending().size(), item.pendingImages);
    }
    const QDir folder(QDir(appData.path()).filePath(QStringLiteral("agent-clipboard")));
    const QStringList made = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // One folder for five cases: pastes that weren't taken must not leave anything on disk.
    ASSERT_EQ(made.size(), 1);
    const QString image = folder.filePath(made.first() + QStringLiteral("/Zwischenablage 2026-03-05 09-07-02.png"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The clipboard delivered a JPEG, so the PNG signature shows that the picture was encoded anew
    // and not just given another extension.
    EXPECT_TRUE(file.read(8).startsWith("\x89PNG\r\n\x1a\n"));
    // Clipboard pictures can show patient data, so the file and both folders above it are open to
    // their owner alone.
    EXPECT_EQ(testsupport::fileModeOf(image), 0600u);
    EXPECT_EQ(testsupport::fileModeOf(folder.path()), 0700u);
    EXPECT_EQ(testsupport::fileModeOf(folder.filePath(made.first())), 0700u);
}

TEST_F(AiAgentControllerTest, PastedFilesAreAttachedLikeDroppedOnes)
{
    const QString note = writeFile(QStringLiteral("notiz.md"));
    // The text flag is set as well: copied files win over text, whereas an image does not.
    clipboard.contents = AgentClipboardContents {{note, writeFile(QStringLiteral("bild.bmp"))}, true, std::nullopt};
    EXPECT_TRUE(testsupport::awaitTask(controller.pasteFromClipboard()));
    ASSERT_EQ(documents.pending().size(), 1);
    EXPECT_EQ(documents.pending().first().path, note);
    EXPECT_EQ(controller.errorText(), QStringLiteral("bild.bmp: Dateityp wird nicht unterstützt"));
}

TEST_F(AiAgentControllerTest, AnUnreadableClipboardImageIsReported)
{
    clipboard.contents = AgentClipboardContents {{}, false, QByteArray("kein Bild")};
    // The paste counts as taken even though saving failed; the user learns of it through the error
    // text.
    EXPECT_TRUE(testsupport::awaitTask(controller.pasteFromClipboard()));
    ASSERT_TRUE(controller.errorText().has_value());
    EXPECT_TRUE(controller.errorText()->startsWith(
        QStringLiteral("Bild aus der Zwischenablage konnte nicht gespeichert werden: ")));
    EXPECT_TRUE(documents.pending().isEmpty());
}

} // namespace

// With the practice system and the record tools switched on and a patient selected, a turn
// carries the record tools' patient, the screen's scope and its document cache; the cache is
// emptied when the patient or a setting the request depends on changes, and only then.
TEST_F(AiAgentControllerTest, RecordToolsGetThePatientTheScopeAndTheScreensCache)
{
    testsupport::awaitTask(settings.setFhirEnabled(true));
    auto selected = std::make_shared<FhirPatientContext>();
    selected->patientId = QStringLiteral("p1");
    patient = selected;
    // Setting the patient alone changes nothing in the controller; this call makes it compare the
    // context with the one it knew.
    controller.updateContextKey();
    controller.recordScope().setScope(EAkteAgentScope::custom);
    controller.recordScope().setFromText(QStringLiteral("01.01.2024"));
    chat.replies.push_back({QStringLiteral("Antwort"), {}, {}, {}});
    type(QStringLiteral("Was steht in der eAkte?"));
    send();

    ASSERT_EQ(chat.turns.size(), 1);
    const AgentTurn &turn = chat.turns.first();
    EXPECT_TRUE(turn.recordTools);
    EXPECT_EQ(turn.recordPatient, selected);
    EXPECT_EQ(controller.recordScope().range().from, QDate(2024, 1, 1));
    EXPECT_EQ(turn.recordScope.from, QDate(2024, 1, 1));
    // A start date without an end leaves the range open towards today and later.
    EXPECT_EQ(turn.recordScope.to, std::nullopt);
    ASSERT_NE(turn.recordCache, nullptr);
    EXPECT_TRUE(turn.onIndexingProgress);

    // The turn points to the controller's own cache, so what happens to it after the request can
    // be observed here.
    EAkteDocumentCache &cache = *turn.recordCache;
    // An entry made by hand serves as a marker: it disappears exactly when the cache is emptied.
    cache.practitionerLabels.insert(QStringLiteral("server"), {{QStringLiteral("pr1"), QStringLiteral("Dr. Weber")}});
    controller.updateContextKey();
    EXPECT_FALSE(cache.practitionerLabels.isEmpty()) << "nothing changed";
    // The copy has the same patient id "p1" but is a different object, so a newly loaded context
    // empties the cache even for the same patient.
    patient = std::make_shared<FhirPatientContext>(*selected);
    controller.updateContextKey();
    EXPECT_TRUE(cache.practitionerLabels.isEmpty()) << "another patient context";
}
