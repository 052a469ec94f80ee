/*
 * Tests how text and PDFs are written back to a practice system over FHIR, with a fake server at
 * the other end. The common set-up connects to the server and selects a context; the tests then
 * pass that context to the service through write(), failure() or outcomeOf(). A successful write
 * first reads the Encounter to verify the context and then sends one POST, holding a single
 * resource or a transaction Bundle. The records object supplies the server's answers and collects
 * the received bodies, so loops over cases clear it and the request log each round. Derived
 * fixtures set limits or time-outs before the common set-up runs.
 */
#include "core/practice/fhir_test_fixture.h"

#include "support/coarse_timer.h"
#include "support/servers/fhir_schema_validator.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>

namespace fhirtest {
namespace {

using testsupport::ReceivedFhirWrite;

const QString basePath = u"/aps/fhir/api/r4"_s;
// Prefix for failures that strike once the request is on its way. The failure's own text follows
// it, because the practice system may or may not have stored the resource and the user has to look
// before repeating the transfer.
const QString unclearDetails = u"Bad state: Übertragungsstatus unklar. Bitte vor einem erneuten Versuch in t2med prüfen. Details: "_s;
const QString contextChanged = u"Bad state: Der t2med-Kontext hat sich geändert. Bitte den Patienten erneut auswählen."_s;

FhirPdfAttachment pdf(const QString &fileName, const QByteArray &bytes = "%PDF-1.4\n1 0 obj\n")
{
    return {fileName, bytes};
}

// A PDF of the given size whose "%PDF-" marker begins at the given byte.
FhirPdfAttachment pdfWithMarkerAt(qsizetype offset, qsizetype size = 2048)
{
    // Filling with blanks keeps the marker the only one in the file, so its offset alone decides
    // whether the PDF is recognised.
    QByteArray bytes(size, ' ');
    // Overwrites five bytes in place, so the length stays at size as long as offset + 5 does not
    // exceed it. Offset 1019 in a file of 1024 bytes is the tightest fit: the marker takes bytes
    // 1019 to 1023 and ends the file.
    bytes.replace(offset, 5, "%PDF-");
    return pdf(u"report.pdf"_s, bytes);
}

HttpResponse answer(int status, const QByteArray &body = {})
{
    return jsonAnswer(body, status);
}

// The issues are JSON text pasted between the brackets unchecked. That lets a test pass several
// objects separated by commas, something that is no object, or nothing at all, which yields an
// empty issue list.
QByteArray outcome(const QByteArray &issues)
{
    return R"({"resourceType":"OperationOutcome","issue":[)" + issues + "]}";
}

// Takes the entries as raw JSON text too, one object for each resource of the transaction, so that
// a test can send too few, too many or malformed ones.
QByteArray transactionResponse(const QByteArray &entries)
{
    return R"({"resourceType":"Bundle","type":"transaction-response","entry":[)" + entries + "]}";
}

// A connected, trusted practice system holding a transfer context that is selected.
class WriteBackTest : public FhirServiceTest {
protected:
    // The order matters: the practice system has to be trusted and connected, and the records
    // served, before a context can be created there. A fatal failure in here keeps the test body
    // from running.
    void SetUp() override
    {
        FhirServiceTest::SetUp();
        // The fixed time carries 250 ms so that the expected bodies can show the milliseconds
        // being kept, as in 2026-03-02T08:00:00.250Z.
        clock.setNow(QDateTime(QDate(2026, 3, 2), QTime(8, 0, 0, 250), QTimeZone::utc()));
        trustPractice();
        connectManually(u"token-1"_s);
        practice.serve(records);
        const FhirContextEntry patient {u"Patient/p1"_s, u"Patient"_s, u"Patient"_s, u"Erika Mustermann"_s, u"4711"_s};
        context = awaitTask(service->createPatientContext(u"bs1"_s, patient, u"dr1"_s)).context;
        ASSERT_TRUE(context);
        // Forgets the requests made while connecting and creating the context. Tests that expect
        // no request, exactly one POST, or a GET as the first request count from here.
        practice.clearRequests();
    }

    FhirWriteResult write(const QList<FhirPdfAttachment> &pdfs, const QString &targetKey, const QString &text)
    {
        // Passes the context member and not the service's current selection, so a test can clear
        // or replace the selection and see how the older pointer is treated.
        return awaitTask(service->writeSelection(context, pdfs, targetKey, text));
    }

    QString failure(const QList<FhirPdfAttachment> &pdfs, const QString &targetKey, const QString &text)
    {
        return failureText([&] { write(pdfs, targetKey, text); });
    }

    // Runs the write with the next answer of the practice system; the failure's text form, or
    // the empty text on success.
    QString outcomeOf(const HttpResponse &next, const QList<FhirPdfAttachment> &pdfs = {})
    {
        // Replaces whatever answers were queued, so an answer left over from an earlier case
        // cannot reach this write.
        records.writes.answers = {next};
        try {
            // The text and target are fixed. Without PDFs this sends one Observation; with one PDF
            // it sends a transaction of two entries, which the cases for transaction answers rely
            // on.
            EXPECT_TRUE(write(pdfs, u"observationBefund"_s, u"Befund"_s).success);
            return {};
        } catch (const FhirError &error) {
            // Only FhirError is turned into text. Any other exception escapes and fails the test,
            // so an unexpected kind of failure is not mistaken for an expected message.
            return error.textForm();
        }
    }

    // A reference to the live list, so clearing records.writes.received between cases is visible
    // through it at once.
    const QList<ReceivedFhirWrite> &received() const { return records.writes.received; }

    // Counts at the level of the HTTP server, independently of the writes that the records
    // collected. Together with received() it shows that a request was sent once and not repeated.
    int posts() const
    {
        const QList<HttpRequest> &requests = practice.requests();
        return int(std::count_if(requests.cbegin(), requests.cend(), [](const HttpRequest &r) { return r.method == "POST"; }));
    }

    // Serves the records, and before answering the first read of the Encounter does what the test asks.
    void onVerification(std::function<void()> action)
    {
        // The action is moved into the handler, which outlives this call; whatever the action
        // itself captures by reference must live until the handler is replaced. It runs on each
        // GET below Encounter, before the records produce the answer, so the change is in place by
        // the time the client goes on to write.
        practice.setHandler([this, action = std::move(action)](const HttpRequest &request) {
            if (request.method == "GET" && request.path().startsWith(basePath + u"/Encounter/"_s))
                action();
            return *records.answer(request, practice.baseUrl());
        });
    }

    // Stays adjustable after the set-up: tests queue answers in writes.answers, read
    // writes.received and install alterOnRead to change what a later read returns.
    FakeFhirRecords records;
    // The service compares contexts by pointer, not by content, so this has to be the very object
    // it selected. Holding it here also keeps it alive after a test clears the selection.
    std::shared_ptr<const FhirPatientContext> context;
};

// Every body the practice system received, and each resource of a transaction on its own.
QList<QByteArray> receivedDocuments(const QList<ReceivedFhirWrite> &writes)
{
    QList<QByteArray> documents;
    for (const ReceivedFhirWrite &write : writes) {
        // The body as a whole comes first, then the resources inside it. A single resource has no
        // "entry" member, so the array is empty and nothing is added; a Bundle with a text and two
        // PDFs gives 1 + 3 = 4 documents.
        documents << write.body;
        const QJsonArray entries = QJsonDocument::fromJson(write.body).object().value(u"entry"_s).toArray();
        for (const QJsonValue &entry : entries)
            documents << QJsonDocument(entry[u"resource"_s].toObject()).toJson(QJsonDocument::Compact);
    }
    return documents;
}

// ---- What is sent -----------------------------------------------------------------------------

TEST_F(WriteBackTest, TheResourcesAreSentExactlyAsThePracticeSystemDocumentsThem)
{
    // The same identifier is expected in text observations, text documents and PDF documents
    // alike. The bodies are compared byte for byte, so the order of the members in these literals
    // is part of the expectation.
    const QByteArray identifier = R"("identifier":[{"system":"https://fhir.t2med.de/identifier/kontext","value":"1"}])";
    // Ends in the middle of the profile URL. The cases append the kind, such as "Befund", and then
    // the tail with the version, so the kind appears both in the profile and, through %1, in the
    // code's text.
    const QByteArray observation = R"({"resourceType":"Observation","meta":{"profile":["https://fhir.t2med.de/StructureDefinition/FhirApiObservation)";
    const QByteArray observationTail = R"(|1.0.0"]},)" + identifier
        + R"(,"status":"final","code":{"text":"%1"},"effectiveDateTime":"2026-03-02T08:00:00.250Z","valueString":"Befund: unauffällig"})";
    const QByteArray pdfDocument = R"({"resourceType":"DocumentReference","meta":{"profile":["https://fhir.t2med.de/StructureDefinition/FhirApiDocumentReferenceAnhang|1.0.0"]},)"
        + identifier
        + R"(,"status":"current","date":"2026-03-02T08:00:00.250Z","description":"%1",)"
          R"("extension":[{"url":"https://fhir.t2med.de/StructureDefinition/FhirApiAnhangKuerzel","valueString":"Dokument"}],)"
          R"("content":[{"attachment":{"contentType":"application/pdf","title":"%1","creation":"2026-03-02T08:00:00.250Z","data":"%2"}}]})";
    const auto pdfBody = [&](const char *name, const char *data) -> QByteArray {
        // Passing both values in one arg() call replaces %1 and %2 in a single pass, so a file
        // name that contained "%2" would not be filled in again. The name lands in both
        // description and title.
        return QString::fromUtf8(pdfDocument).arg(QString::fromUtf8(name), QString::fromUtf8(data)).toUtf8();
    };
    // Wraps a resource the way the Bundle carries it: each entry names its own POST and resource
    // type, since the transaction itself goes to the base path.
    const auto entry = [](const QByteArray &resource, const char *type) -> QByteArray {
        return R"({"resource":)" + resource + R"(,"request":{"method":"POST","url":")" + type + R"("}})";
    };
    const QByteArray befund = observation + "Befund" + QString::fromUtf8(observationTail).arg(u"Befund"_s).toUtf8();
    const QByteArray first = pdfBody("b.pdf", "JVBERi0xLjQKMSAwIG9iago=");
    const QByteArray second = pdfBody("a.PDF", "JVBERi0xLjcgYg==");

    // The first case shows that the text is trimmed: blanks and a line break around it give the
    // same body as the bare text. A text of one blank counts as none, so the PDF travels alone and
    // its unknown target is not looked at. An empty path stands for the base path, where a
    // transaction is posted.
    const struct {
        const char *name;
        QList<FhirPdfAttachment> pdfs;
        QString targetKey;
        QString text;
        QString path;
        QByteArray body;
    } cases[] = {
        {"a Befund", {}, u"observationBefund"_s, u"  Befund: unauffällig \n"_s, u"/Observation"_s, befund},
        {"an Anamnese", {}, u"observationAnamnese"_s, u"Befund: unauffällig"_s, u"/Observation"_s,
            observation + "Anamnese" + QString::fromUtf8(observationTail).arg(u"Anamnese"_s).toUtf8()},
        {"a Freitext observation", {}, u"observationFreitext"_s, u"Befund: unauffällig"_s, u"/Observation"_s,
            observation + "Freitext" + QString::fromUtf8(observationTail).arg(u"Freitext"_s).toUtf8()},
        {"a text document", {}, u"documentReferenceFreitext"_s, u"Grüße aus der Praxis"_s, u"/DocumentReference"_s,
            R"({"resourceType":"DocumentReference","meta":{"profile":["https://fhir.t2med.de/StructureDefinition/FhirApiDocumentReferenceFreitext|1.0.0"]},)"
                + identifier
                + R"(,"status":"current","date":"2026-03-02T08:00:00.250Z","content":[{"attachment":)"
                  R"({"contentType":"text/plain;charset=UTF-8","title":"Halvix-Export","data":"R3LDvMOfZSBhdXMgZGVyIFByYXhpcw=="}}]})"},
        {"one PDF without text ignores the target", {pdf(u"b.pdf"_s)}, u"noSuchTarget"_s, u" "_s,
            u"/DocumentReference"_s, first},
        {"text and two PDFs: one transaction, text first, PDFs in order",
            {pdf(u"b.pdf"_s), pdf(u"a.PDF"_s, "%PDF-1.7 b")}, u"observationBefund"_s, u"Befund: unauffällig"_s, {},
            R"({"resourceType":"Bundle","type":"transaction","entry":[)" + entry(befund, "Observation") + ','
                + entry(first, "DocumentReference") + ',' + entry(second, "DocumentReference") + "]}"},
    };
    for (const auto &[name, pdfs, targetKey, text, path, body] : cases) {
        records.writes.received.clear();
        practice.clearRequests();
        const FhirWriteResult result = write(pdfs, targetKey, text);
        EXPECT_TRUE(result.success) << name;
        EXPECT_FALSE(result.certificateTrust) << name;
        // Has to be fatal, because the next checks take the first element and the list must not be
        // empty there.
        ASSERT_EQ(received().size(), 1) << name;
        EXPECT_EQ(received().first().path, basePath + path) << name;
        EXPECT_EQ(received().first().body, body) << name;
        // The write is the last request of a transfer and the verification the first, so the two
        // ends of the log are enough to check the order.
        const HttpRequest &post = practice.requests().last();
        EXPECT_EQ(post.header("content-type"), "application/fhir+json") << name;
        EXPECT_EQ(post.header("authorization"), "Bearer token-1") << name;
        EXPECT_EQ(practice.requests().first().method, "GET") << name << ": the context is verified first";
    }
    EXPECT_EQ(service->selectedContext(), context) << "a transfer keeps the selection for the next one";
}

TEST_F(WriteBackTest, EveryResourceSentIsValidFhirR4ByTheOfficialSchema)
{
    // The validator compiles the schema while the resources are sent.
    testsupport::FhirSchemaValidator::start();
    // Sends one text for each configured target, so a target added to the configuration is
    // validated too; the expected document count below then has to grow with it.
    for (const FhirWriteTargetConfig &target : FhirWriteTargetConfig::all())
        write({}, target.key, u"Befund vom 2. März: unauffällig"_s);
    // Without text the target plays no part, and the PDF is sent as a single DocumentReference.
    write({pdf(u"report.pdf"_s)}, u"observationBefund"_s, {});
    write({pdf(u"report.pdf"_s), pdf(u"second.pdf"_s)}, u"documentReferenceFreitext"_s, u"Text"_s);
    const QList<QByteArray> documents = receivedDocuments(received());
    // Four text targets give one body each, the lone PDF one more, and the transaction four: the
    // Bundle, its text document and its two PDFs.
    ASSERT_EQ(documents.size(), 4 + 1 + 4);

    const QList<QString> problems = testsupport::FhirSchemaValidator::problems(documents);
    for (qsizetype i = 0; i < documents.size(); ++i)
        EXPECT_EQ(problems.value(i), QString()) << documents.at(i).left(300).toStdString();

    // The validator does reject what is not FHIR: an Observation without its code, and a status
    // that R4 does not know.
    QJsonObject observation = QJsonDocument::fromJson(documents.first()).object();
    observation.remove(u"code"_s);
    // Index 3 is the write for the fourth target and has to be a DocumentReference. The status
    // "final" is valid for an Observation but not for a DocumentReference, so this shows that the
    // validator checks values by resource type.
    QJsonObject document = QJsonDocument::fromJson(documents.at(3)).object();
    document.insert(u"status"_s, u"final"_s);
    const QList<QString> broken = testsupport::FhirSchemaValidator::problems(
        {QJsonDocument(observation).toJson(), QJsonDocument(document).toJson()});
    EXPECT_TRUE(broken.value(0).contains(u"code"_s)) << broken.value(0).toStdString();
    EXPECT_TRUE(broken.value(1).contains(u"status"_s)) << broken.value(1).toStdString();
}

// ---- Checks before anything is sent -----------------------------------------------------------

TEST_F(WriteBackTest, ChecksBeforeTheRequestSendNothing)
{
    // One message covers three situations: an equal copy of the context, a null context and a
    // context whose selection was cleared.
    const QString notSelected = u"Bad state: Bitte den Patienten als Übertragungsziel auswählen"_s;
    EXPECT_EQ(failureText([&] {
        awaitTask(service->writeSelection(std::make_shared<const FhirPatientContext>(*context), {}, u"observationBefund"_s, u"Text"_s));
    }), notSelected) << "contexts are compared by identity";
    EXPECT_EQ(failureText([&] { awaitTask(service->writeSelection(nullptr, {}, u"observationBefund"_s, u"Text"_s)); }),
        notSelected);

    // White space of any kind counts as no text, and without a PDF nothing is left to send.
    EXPECT_EQ(failure({}, u"observationBefund"_s, u" \n\t "_s),
        u"Bad state: Bitte mindestens einen Text oder eine PDF auswählen"_s);
    EXPECT_EQ(failure({}, u"Befund"_s, u"Text"_s), u"Bad state: Unbekanntes Übertragungsziel"_s);
    // One unacceptable PDF stops the whole transfer; neither the good PDF nor the text is sent
    // without it.
    EXPECT_EQ(failure({pdf(u"good.pdf"_s), pdf(u"bad.txt"_s)}, u"observationBefund"_s, u"Text"_s),
        u"FormatException: Ungültige oder zu große PDF-Datei: bad.txt"_s)
        << "the first PDF that fails is named";
    // No request at all, not even the GET that verifies the context: these checks need only local
    // data and come before it.
    EXPECT_TRUE(practice.requests().isEmpty());

    // The test still holds the context, but the service no longer has it selected, so the same
    // write that would have passed before is refused.
    service->clearSelectedPatient();
    EXPECT_EQ(failure({}, u"observationBefund"_s, u"Text"_s), notSelected);
    EXPECT_TRUE(practice.requests().isEmpty());
}

// With a document limit a PDF reaches in one round trip.
class WriteBackLimitTest : public WriteBackTest {
protected:
    void SetUp() override
    {
        // Set before the inherited set-up, so that connecting and creating the context already
        // happen with the small limits. They have to leave room for the 2048 bytes of the marker
        // cases, or those would fail for their size.
        limits = smallLimits;
        WriteBackTest::SetUp();
    }
};

TEST_F(WriteBackLimitTest, OnlyBareNamedSmallEnoughPdfsAreSent)
{
    // Size is inclusive: a file of exactly the limit passes and one byte more fails. The marker
    // must lie wholly within the first 1024 bytes: at 1019 it ends at byte 1023 and passes, at
    // 1020 it ends at 1024 and fails. The name must have no folder, end in .pdf in either case and
    // have something before the extension, so ".pdf" fails but ".report.pdf" passes.
    const struct {
        const char *name;
        FhirPdfAttachment pdf;
        bool accepted;
    } cases[] = {
        {"exactly at the limit", pdfWithMarkerAt(0, limits.document), true},
        {"one byte more", pdfWithMarkerAt(0, limits.document + 1), false},
        {"marker at byte 1019", pdfWithMarkerAt(1019), true},
        {"marker at byte 1020", pdfWithMarkerAt(1020), false},
        {"marker at 1019 of a file that ends with it", pdfWithMarkerAt(1019, 1024), true},
        {"no bytes", pdf(u"report.pdf"_s, {}), false},
        {"no marker", pdf(u"report.pdf"_s, "%PDF4 not quite"), false},
        {"report.PDF", pdf(u"report.PDF"_s), true},
        {"folder/report.pdf", pdf(u"folder/report.pdf"_s), false},
        {"report.pdf.txt", pdf(u"report.pdf.txt"_s), false},
        {"a name of blanks", pdf(u"   "_s), false},
        {"no name", pdf(QString()), false},
        {"only an extension", pdf(u".pdf"_s), false},
        {"a hidden file's name", pdf(u".report.pdf"_s), true},
    };
    for (const auto &[name, attachment, accepted] : cases) {
        // Checks the rule on its own first, then through the service, so that the two cannot drift
        // apart.
        EXPECT_EQ(FhirWriteBack::isAcceptablePdf(attachment, limits.document), accepted) << name;
        records.writes.received.clear();
        practice.clearRequests();
        if (accepted) {
            // An empty target and an empty text are enough here, since a PDF alone needs neither.
            EXPECT_TRUE(write({attachment}, {}, {}).success) << name;
            EXPECT_EQ(received().size(), 1) << name;
        } else {
            EXPECT_EQ(failure({attachment}, {}, {}), u"FormatException: Ungültige oder zu große PDF-Datei: "_s + attachment.fileName)
                << name;
            EXPECT_TRUE(practice.requests().isEmpty()) << name;
        }
    }
}

// ---- The practice system's answer ------------------------------------------------------------

TEST_F(WriteBackTest, TheAnswerIsCheckedStrictly)
{
    // The wording separates two outcomes. "Übertragungsstatus unklar" means the data may have been
    // stored and the user must look in the practice system; "abgelehnt" is used only when the
    // system reported an error itself.
    const QString unexpected = u"Bad state: Übertragungsstatus unklar: unerwartete t2med-Antwort. Bitte in t2med prüfen."_s;
    const QString badOutcome = u"Bad state: Übertragungsstatus unklar: ungültiges OperationOutcome. Bitte in t2med prüfen."_s;
    const QString badTransaction = u"Bad state: Übertragungsstatus unklar: ungültige Transaktionsantwort. Bitte in t2med prüfen."_s;
    const QString refused = u"Bad state: t2med hat die Übertragung abgelehnt: "_s;
    const auto unclearStatus = [](int status) -> QString {
        return u"Bad state: Übertragungsstatus unklar (HTTP %1). Bitte vor einem erneuten Versuch in t2med prüfen."_s.arg(status);
    };
    // A transaction needs one response entry for each resource sent, with a status string of three
    // digits that ends there or goes on after a blank. "201 Created" passes, while "201Created"
    // and "2010 Created" are refused and quoted as they came. The JSON number 201 is refused
    // although it prints the same, and a missing status reads "null".
    const auto entryStatus = [](const QString &status) -> QString {
        return u"Bad state: Übertragungsstatus unklar: Transaktionsantwort "_s + status + u". Bitte in t2med prüfen."_s;
    };
    // The byte 0xff never occurs in UTF-8. The type is the expected one, so the encoding alone
    // makes this answer fail.
    HttpResponse notUtf8 = answer(201, "{\"resourceType\":\"Observation\",\"valueString\":\"\xff\"}");
    // Added to the fixed text of outcomeOf(), one PDF makes a transaction of two entries.
    const QList<FhirPdfAttachment> one = {pdf(u"report.pdf"_s)};

    // An empty body is a success with 201 but not with 200. An outcome with only warnings or
    // information succeeds; an error or fatal issue is a refusal, explained by its diagnostics,
    // else its code, else the word OperationOutcome. A malformed issue wins over an error after
    // it, so the outcome counts as invalid. 202, 204, 408, 500 and 503 leave the status unclear,
    // and the diagnostics sent with the 500 are not shown, while 400 and 302 are reported as plain
    // HTTP failures.
    const struct {
        const char *name;
        HttpResponse answer;
        bool transaction;
        QString failure; // empty: success
    } cases[] = {
        {"201, empty body", answer(201), false, {}},
        {"201 with the resource", answer(201, R"({"resourceType":"Observation","id":"9"})"), false, {}},
        {"200, empty body", answer(200), false, unexpected},
        {"200 with blanks only", answer(200, " \n "), false, unexpected},
        {"201 with another resource", answer(201, R"({"resourceType":"Patient"})"), false, unexpected},
        {"201 with no resource type", answer(201, "{}"), false, unexpected},
        {"200 with a warning", answer(200, outcome(R"({"severity":"warning","code":"informational"})")), false, {}},
        {"201 with information and a warning",
            answer(201, outcome(R"({"severity":"information"},{"severity":"warning"})")), false, {}},
        {"error with diagnostics", answer(201, outcome(R"({"severity":"error","code":"invalid","diagnostics":"Kontext gesperrt"})")),
            false, refused + u"Kontext gesperrt"_s},
        {"fatal with a code only", answer(200, outcome(R"({"severity":"fatal","code":"exception"})")), false,
            refused + u"exception"_s},
        {"error with neither", answer(200, outcome(R"({"severity":"error"})")), false, refused + u"OperationOutcome"_s},
        {"a warning, then an error", answer(200, outcome(R"({"severity":"warning"},{"severity":"error","diagnostics":"D"})")),
            false, refused + u"D"_s},
        {"a malformed issue before an error", answer(200, outcome(R"({"severity":"bad"},{"severity":"error"})")), false,
            badOutcome},
        {"an issue that is no object", answer(200, outcome(R"("error")")), false, badOutcome},
        {"no issues", answer(200, outcome("")), false, badOutcome},
        {"issue not a list", answer(200, R"({"resourceType":"OperationOutcome","issue":{"severity":"error"}})"), false,
            badOutcome},
        {"202", answer(202), false, unclearStatus(202)},
        {"204", answer(204), false, unclearStatus(204)},
        {"408", answer(408), false, unclearStatus(408)},
        {"500", answer(500, outcome(R"({"severity":"error","diagnostics":"D"})")), false, unclearStatus(500)},
        {"503", answer(503), false, unclearStatus(503)},
        {"400 with diagnostics", answer(400, outcome(R"({"severity":"error","diagnostics":"Profil verletzt"})")), false,
            u"Bad state: HTTP 400: Profil verletzt"_s},
        {"400 without a body", answer(400), false, u"Bad state: HTTP 400 — unerwartete Antwort vom FHIR-Server"_s},
        {"a redirect is not followed", HttpResponse::redirect(302, practice.baseUrl().resolved(QUrl(u"/elsewhere"_s))),
            false, u"Bad state: HTTP 302 — unerwartete Antwort vom FHIR-Server"_s},
        {"a body that is no JSON", answer(201, "<html>Created</html>"), false,
            u"Bad state: Übertragungsstatus unklar: ungültige t2med-Antwort. Bitte in t2med prüfen."_s},
        {"a JSON list", answer(201, "[]"), false,
            u"Bad state: Übertragungsstatus unklar: ungültige t2med-Antwort. Bitte in t2med prüfen."_s},
        {"a body that is no UTF-8", notUtf8, false,
            unclearDetails + u"FormatException: Die Antwort des FHIR-Servers ist kein gültiges UTF-8"_s},

        {"transaction: 201 Created and 200", answer(200, transactionResponse(R"({"response":{"status":"201 Created"}},{"response":{"status":"200"}})")),
            true, {}},
        {"transaction: answered 201", answer(201, transactionResponse(R"({"response":{"status":"201"}},{"response":{"status":"200 OK","outcome":{"resourceType":"OperationOutcome","issue":[{"severity":"information"}]}}})")),
            true, {}},
        {"transaction: one entry for two", answer(200, transactionResponse(R"({"response":{"status":"201 Created"}})")),
            true, badTransaction},
        {"transaction: three entries for two",
            answer(200, transactionResponse(R"({"response":{"status":"201"}},{"response":{"status":"201"}},{"response":{"status":"201"}})")),
            true, badTransaction},
        {"transaction: a batch response",
            answer(200, R"({"resourceType":"Bundle","type":"batch-response","entry":[{"response":{"status":"201"}},{"response":{"status":"201"}}]})"),
            true, badTransaction},
        {"transaction: empty 201", answer(201), true, badTransaction},
        {"transaction: a warning only", answer(200, outcome(R"({"severity":"warning"})")), true, badTransaction},
        {"transaction: an error outcome", answer(200, outcome(R"({"severity":"error","diagnostics":"D"})")), true,
            refused + u"D"_s},
        {"transaction: a status missing", answer(200, transactionResponse(R"({"response":{"status":"201"}},{"response":{}})")),
            true, entryStatus(u"null"_s)},
        {"transaction: an entry without response", answer(200, transactionResponse(R"({"response":{"status":"201"}},{})")),
            true, entryStatus(u"null"_s)},
        {"transaction: an entry that is no object", answer(200, transactionResponse(R"({"response":{"status":"201"}},"201")")),
            true, entryStatus(u"null"_s)},
        {"transaction: 201Created", answer(200, transactionResponse(R"({"response":{"status":"201Created"}},{"response":{"status":"201"}})")),
            true, entryStatus(u"201Created"_s)},
        {"transaction: 2010", answer(200, transactionResponse(R"({"response":{"status":"201"}},{"response":{"status":"2010 Created"}})")),
            true, entryStatus(u"2010 Created"_s)},
        {"transaction: a number", answer(200, transactionResponse(R"({"response":{"status":201}},{"response":{"status":"201"}})")),
            true, entryStatus(u"201"_s)},
        {"transaction: 400 Bad Request", answer(200, transactionResponse(R"({"response":{"status":"201"}},{"response":{"status":"400 Bad Request"}})")),
            true, entryStatus(u"400 Bad Request"_s)},
        {"transaction: an outcome that is no object",
            answer(200, transactionResponse(R"({"response":{"status":"201","outcome":"fine"}},{"response":{"status":"201"}})")),
            true, u"Bad state: Übertragungsstatus unklar: ungültiges Transaktionsergebnis. Bitte in t2med prüfen."_s},
        {"transaction: an entry refused in its outcome",
            answer(200, transactionResponse(R"({"response":{"status":"201"}},{"response":{"status":"201","outcome":{"resourceType":"OperationOutcome","issue":[{"severity":"error","code":"duplicate"}]}}})")),
            true, refused + u"duplicate"_s},
    };
    for (const auto &[name, next, transaction, expected] : cases) {
        records.writes.received.clear();
        practice.clearRequests();
        EXPECT_EQ(outcomeOf(next, transaction ? one : QList<FhirPdfAttachment>()), expected) << name;
        // One POST whatever the answer was: repeating a write whose status is unclear could store
        // the document twice.
        EXPECT_EQ(posts(), 1) << name;
        ASSERT_EQ(received().size(), 1) << name;
        EXPECT_EQ(received().first().path, transaction ? basePath : basePath + u"/Observation"_s) << name;
    }
    EXPECT_EQ(service->selectedContext(), context) << "no failure changes the selection";
}

// An answer's head may keep the write-back waiting only a short while here, so that the tests
// of a server that never answers wait out a short time-out instead of the usual one.
class WriteBackTimeOutTest : public WriteBackTest {
protected:
    static constexpr std::chrono::milliseconds headTimeout {300};

    void SetUp() override
    {
        // Has to be in place before the inherited set-up, which makes the connection the writes
        // use.
        timeouts.responseHead = headTimeout;
        WriteBackTest::SetUp();
    }

    // The failure of a write, which must not come before the head's time-out when it is one.
    QString timedFailure(const std::function<QString()> &write, bool timesOut)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        const QString text = write();
        // Checks only a lower bound, and only for a time-out, because a dropped connection may
        // fail at once. The bound comes from a helper that allows for the coarseness of timers.
        if (timesOut)
            EXPECT_GE(elapsed.elapsed(), testsupport::coarseLowerBound(headTimeout)) << "failed before its time-out";
        return text;
    }
};

TEST_F(WriteBackTimeOutTest, AFailureAfterTheRequestWasSentLeavesTheStatusUnclear)
{
    HttpResponse dropped;
    dropped.dropConnection = true;
    HttpResponse late = answer(201);
    // Far beyond the 300 ms allowed for the head, so the client gives up long before this answer
    // would come.
    late.delayMs = 60000;
    const struct {
        const char *name;
        HttpResponse answer;
        QString details;
    } cases[] = {
        {"the connection dropped", dropped,
            u"Verbindung unterbrochen: Der FHIR-Server hat die Verbindung vor seiner Antwort geschlossen"_s},
        {"no answer in time", late, u"Zeitüberschreitung: Der FHIR-Server antwortet nicht"_s},
    };
    for (const auto &[name, next, details] : cases) {
        records.writes.received.clear();
        practice.clearRequests();
        // The delay also tells the two cases apart: 0 for the dropped connection, 60000 for the
        // late answer, which alone has to wait out the time-out.
        const QString text = timedFailure([&] { return outcomeOf(next); }, next.delayMs > 0);
        EXPECT_TRUE(text.startsWith(unclearDetails)) << name << ": " << text.toStdString();
        EXPECT_GT(text.size(), unclearDetails.size()) << name << ": the failure's own text follows";
        EXPECT_EQ(text, unclearDetails + details) << name;
        EXPECT_EQ(received().size(), 1) << name << ": sent once, never repeated";
    }
}

// ---- The context right before the write -------------------------------------------------------

TEST_F(WriteBackTest, AContextThatChangedDuringTheVerificationGetsNothing)
{
    // Clears the selection while the verification is under way. The check before the request has
    // passed by then, so only a second look at the selection before the POST can stop the write.
    onVerification([this] { service->clearSelectedPatient(); });
    EXPECT_EQ(failure({}, u"observationBefund"_s, u"Text"_s), contextChanged);
    EXPECT_EQ(service->selectedContext(), nullptr);
    EXPECT_EQ(posts(), 0);

    // Puts the plain records back in place of the handler; otherwise each further read of the
    // Encounter would clear the selection again.
    practice.serve(records);
    awaitTask(service->createPatientContext(u"bs1"_s,
        {u"Patient/p1"_s, u"Patient"_s, u"Patient"_s, u"Erika Mustermann"_s, std::nullopt}, u"dr1"_s));
    context = service->selectedContext();
    ASSERT_TRUE(context);
    practice.clearRequests();
    // Installed only after the context was created for dr1, so the Encounter read by the
    // verification names dr2 and no longer matches. The local selection is untouched this time:
    // the difference lies on the server alone.
    records.alterOnRead = [](QJsonObject &encounter) {
        encounter[u"participant"_s] = QJsonArray {QJsonObject {{u"individual"_s, QJsonObject {{u"reference"_s, u"Practitioner/dr2"_s}}}}};
    };
    EXPECT_EQ(failure({}, u"observationBefund"_s, u"Text"_s), contextChanged) << "another practitioner on the server";
    EXPECT_EQ(posts(), 0);
}

TEST_F(WriteBackTimeOutTest, ATimeOutDuringTheVerificationIsRaisedAsItIs)
{
    practice.setHandler([this](const HttpRequest &request) {
        HttpResponse response = *records.answer(request, practice.baseUrl());
        // Only reads are delayed. A POST sent by mistake would be answered at once and show up in
        // posts().
        response.delayMs = request.method == "GET" ? 60000 : 0;
        return response;
    });
    // The text comes without the prefix about an unclear status, because nothing had been sent yet
    // and the transfer can simply be repeated.
    EXPECT_EQ(timedFailure([this] { return failure({}, u"observationBefund"_s, u"Text"_s); }, true),
        u"Zeitüberschreitung: Der FHIR-Server antwortet nicht"_s);
    EXPECT_EQ(posts(), 0);
}

TEST_F(WriteBackTest, AnUntrustedCertificateAsksForTrustAndTheRepetitionWrites)
{
    const testsupport::TestCertificate original = practice.certificate();
    const testsupport::TestCertificate replaced = testsupport::TestCertificate::generate(u"Another Practice"_s);
    practice.setCertificate(replaced);
    // An untrusted certificate is no exception but a result: success is false and certificateTrust
    // holds what the user has to decide on.
    const FhirWriteResult atVerification = write({}, u"observationBefund"_s, u"Text"_s);
    ASSERT_TRUE(atVerification.certificateTrust);
    EXPECT_FALSE(atVerification.success);
    EXPECT_EQ(posts(), 0);

    // The certificate changes after the verification, so that the write meets it first.
    practice.setCertificate(original);
    // The handler refers to the local certificate, which stays alive until the records are served
    // again below. The verification still runs under the trusted certificate and swaps it, so the
    // POST is the first to meet the new one.
    onVerification([this, &replaced] { practice.setCertificate(replaced); });
    const FhirWriteResult asked = write({pdf(u"report.pdf"_s)}, u"observationBefund"_s, u"Text"_s);
    ASSERT_TRUE(asked.certificateTrust);
    EXPECT_FALSE(asked.success);
    EXPECT_EQ(asked.certificateTrust->info.fingerprint, replaced.fingerprint());
    EXPECT_EQ(asked.certificateTrust->port, practice.port());
    EXPECT_TRUE(received().isEmpty()) << "the write did not reach the server";

    practice.serve(records);
    // Trust is given for a fingerprint together with its host and port, the same details that the
    // result of the failed write carried.
    awaitTask(service->trustCertificate(replaced.fingerprint(), practice.host(), practice.port()));
    const FhirWriteResult repeated = write({pdf(u"report.pdf"_s)}, u"observationBefund"_s, u"Text"_s);
    EXPECT_TRUE(repeated.success);
    EXPECT_FALSE(repeated.certificateTrust);
    ASSERT_EQ(received().size(), 1);
    // Text and PDF together form a transaction, so the repeated write arrives at the base path. It
    // is the only one received: the attempt that asked for trust left nothing behind.
    EXPECT_EQ(received().first().path, basePath);
}

} // namespace
} // namespace fhirtest
