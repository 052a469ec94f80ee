/*
 * Downloads documents through the record service from scripted local servers and compares the
 * resulting file or failure text with an expected one. A test puts a DocumentReference into the
 * practice server's record, scripts the answers for the attachment's address where it has one, and
 * calls download(), which folds result or error into one Outcome. The servers keep the requests
 * they received, and from these the tests read which host was asked and with which credentials.
 * Answers must be scripted before download() runs. Two derived fixtures change the set-up: one
 * uses small limits, the other counts this machine's addresses as local.
 */
#include "core/practice/fhir_test_fixture.h"

#include "support/qt_printers.h"
#include "support/servers/fake_record_server.h"
#include "support/servers/local_http_server.h"
#include "support/servers/refused_port.h"

namespace fhirtest {
namespace {

using testsupport::FakeRecordServer;
using testsupport::LocalHttpServer;

const QString basePath = u"/aps/fhir/api/r4"_s;
const QByteArray pdf = "%PDF-1.7 Inhalt";
const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + "Bild";
// The space after \xe0 ends the hex escape. Without it the F of "Foto" would be read as a further
// hex digit.
const QByteArray jpeg = "\xff\xd8\xff\xe0 Foto";
const QByteArray html = "<html>Anmeldung</html>";

// Adds the quotes but escapes nothing, so the text must not hold quotes, backslashes or control
// characters that JSON wants escaped. Base64, media types and the plain titles used here meet
// that.
QByteArray quoted(const QByteArray &text)
{
    return '"' + text + '"';
}

// Leaves out contentType and title when they are empty, so a case with an empty type sends an
// attachment without that member, not one with an empty string.
QByteArray inlineAttachment(const QByteArray &bytes, const QByteArray &contentType, const QByteArray &title = {})
{
    QByteArray attachment = R"({"data":)" + quoted(bytes.toBase64());
    if (!contentType.isEmpty())
        attachment += R"(,"contentType":)" + quoted(contentType);
    if (!title.isEmpty())
        attachment += R"(,"title":)" + quoted(title);
    return attachment + '}';
}

QByteArray urlAttachment(const QString &url, const QByteArray &contentType = "application/pdf")
{
    return R"({"url":)" + quoted(url.toUtf8()) + R"(,"contentType":)" + quoted(contentType) + '}';
}

// What a download gives: the file's type, name and bytes, or the failure's text form.
struct Outcome {
    QString contentType;
    QString fileName;
    QByteArray bytes;
    // Empty for a file. file() leaves this field empty and failure() leaves the other three empty,
    // so one comparison of whole Outcomes also catches a success where a failure was expected, and
    // the reverse.
    QString failure;

    friend bool operator==(const Outcome &, const Outcome &) = default;
    friend std::ostream &operator<<(std::ostream &out, const Outcome &outcome)
    {
        // Prints at most 40 bytes of the content, which keeps the message short for the documents
        // of the size-limit test. The comparison itself still covers all bytes.
        return out << outcome.contentType.toStdString() << " | " << outcome.fileName.toStdString() << " | "
                   << outcome.bytes.left(40).toStdString() << " | " << outcome.failure.toStdString();
    }
};

Outcome file(const QString &contentType, const QString &fileName, const QByteArray &bytes)
{
    return {contentType, fileName, bytes, {}};
}

Outcome failure(const QString &text)
{
    return {{}, {}, {}, text};
}

// A trusted, connected practice system with an API key, whose record side the test scripts, and a
// second host on another loopback address. Loopback addresses do not count as this machine's
// here, so that the two hosts stand for two machines.
class EAkteDownloadTest : public FhirServiceTest {
protected:
    // Key and time-outs are set before the base SetUp, which prepares the service they are meant
    // for. The record service must exist before the tests run, and the connection made here
    // supplies the token that they expect as "Bearer token-1".
    void SetUp() override
    {
        // Comes back as the x-api-key header on requests to the FHIR server, and must be absent on
        // requests to other origins.
        environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"key-1"_s);
        // No case here waits for a time-out: the stages only have to outlast the chains of hops
        // that a busy machine serves under the sanitizers.
        timeouts = {30000ms, 30000ms, 60000ms};
        FhirServiceTest::SetUp();
        records = makeRecords(LocalAddresses({}));
        trustPractice();
        connectManually(u"token-1"_s);
        // A path that the record does not know gets a 404. Since a foreign address is first tried
        // on this server, that 404 is what the two-part failure texts below report for the
        // practice origin.
        practice.setHandler([this](const HttpRequest &request) {
            return record.answer(request).value_or(HttpResponse::json("{}", 404));
        });
        // The second loopback address makes this a different host from the practice server, not
        // merely a different port. The different-port case has a test of its own.
        ASSERT_TRUE(foreign.listen(QHostAddress(u"127.0.0.2"_s)));
        foreign.setHandler([this](const HttpRequest &request) {
            return foreignRecord.answer(request).value_or(HttpResponse::json("{}", 404));
        });
    }


    // Replaces the DocumentReference stored under the id. The default id is also download()'s
    // default key, so a test that names neither scripts and fetches the same document.
    void setDocument(const QByteArray &attachment, const QString &description = {}, const QString &id = u"d-1"_s)
    {
        record.setDocumentReference(
            id, HttpResponse::json(FakeRecordServer::documentReference(id, attachment, description)));
    }

    // Runs one download to its end and turns a FhirError into its text form. A result without a
    // file gives "no file", which matches no expected text and so fails the comparison. A result
    // that asks about a certificate fails the check here, so a test that expects the question has
    // to call the service directly.
    Outcome download(const QString &key = u"d-1"_s)
    {
        try {
            const FhirEAkteDocumentResult result = awaitTask(records->downloadEAkteDocument(key));
            // EXPECT rather than ASSERT, because a fatal assertion returns without a value and
            // does not compile in a function that returns an Outcome.
            EXPECT_FALSE(result.certificateTrust);
            if (!result.file)
                return failure(u"no file"_s);
            return file(result.file->contentType(), result.file->fileName(), result.file->bytes());
        } catch (const FhirError &error) {
            return failure(error.textForm());
        }
    }

    // Scheme, host and port without a path, which is how the failure texts name a server.
    QString practiceOrigin() const { return u"https://"_s + practice.host() + u':' + QString::number(practice.port()); }
    QString foreignOrigin() const { return foreign.baseUrl().toString(); }

    // Compares the path without its query: a request for "/ext/1?v=2" is found under "/ext/1". The
    // full form stays available in the request's target.
    QList<HttpRequest> requestsTo(const QList<HttpRequest> &requests, const QString &path) const
    {
        QList<HttpRequest> found;
        for (const HttpRequest &request : requests) {
            if (request.path() == path)
                found.append(request);
        }
        return found;
    }

    FakeRecordServer record {basePath};
    LocalHttpServer foreign;
    FakeRecordServer foreignRecord {basePath};
    std::unique_ptr<FhirEAkteService> records;
};

// Covers attachments that carry their bytes in the reference itself: which attachment is chosen,
// how its Base64 is read, and how the file type follows from signature and announced type.
TEST_F(EAkteDownloadTest, InlineContent)
{
    const QByteArray encoded = pdf.toBase64();
    // The doubled backslashes put JSON escapes into the string; a raw line break inside a JSON
    // string would be invalid. After parsing, the Base64 text holds real line breaks, a blank and
    // a tab. The breaks come after 4 and after 10 characters, the second one inside a group of
    // four, so decoding group by group or line by line would not do.
    const QByteArray brokenLines = encoded.left(4) + "\\n " + encoded.mid(4, 6) + "\\r\\n\\t" + encoded.mid(10);
    // The choice among attachments goes by announced type: HTML followed by a PDF gives the PDF,
    // but PDF bytes announced as application/xml do not count, and the first attachment is then
    // reported as text/html. A list element that is no object, the 5, is passed over. An empty
    // "data" and a blank "url" count as missing.
    const struct {
        const char *name;
        QByteArray content; // the DocumentReference's "content" list
        // Without a title the name is "Dokument" and the id, with the extension of the type found:
        // PNG bytes announced as text/plain become "Dokument d-1.png". Where the type is refused,
        // the text names the announced one, or "unbekannt" if there is none.
        Outcome expected;
    } cases[] = {
        {"a PDF after an HTML attachment is chosen",
            "[{\"attachment\":" + inlineAttachment(html, "text/html")
                + "},{\"attachment\":" + inlineAttachment(pdf, "application/pdf", "Befund") + "}]",
            file(u"application/pdf"_s, u"Befund.pdf"_s, pdf)},
        {"no accepted type: the first attachment",
            "[5,{\"attachment\":" + inlineAttachment(html, "text/html")
                + "},{\"attachment\":" + inlineAttachment(pdf, "application/xml") + "}]",
            failure(u"Bad state: Dateityp text/html wird nicht unterstützt (nur PDF, PNG, JPG und Text)"_s)},
        {"no content", "[]", failure(u"Bad state: Kein Dateiinhalt vorhanden"_s)},
        {"neither data nor a usable url", R"([{"attachment":{"data":"","url":"  ","contentType":"application/pdf"}}])",
            failure(u"Bad state: Kein Dateiinhalt vorhanden"_s)},
        {"Base64 broken over lines", "[{\"attachment\":{\"data\":" + quoted(brokenLines) + "}}]",
            file(u"application/pdf"_s, u"Dokument d-1.pdf"_s, pdf)},
        {"not Base64", R"([{"attachment":{"data":"%%%%","contentType":"application/pdf"}}])",
            failure(u"Bad state: Ungültige Dateidaten"_s)},
        {"announced PDF without its signature", "[{\"attachment\":" + inlineAttachment(html, "application/pdf") + "}]",
            failure(u"Bad state: Dateityp application/pdf wird nicht unterstützt (nur PDF, PNG, JPG und Text)"_s)},
        {"no type and no signature", "[{\"attachment\":" + inlineAttachment(html, {}) + "}]",
            failure(u"Bad state: Dateityp unbekannt wird nicht unterstützt (nur PDF, PNG, JPG und Text)"_s)},
        {"the signature wins over the announced type", "[{\"attachment\":" + inlineAttachment(png, "text/plain") + "}]",
            file(u"image/png"_s, u"Dokument d-1.png"_s, png)},
        {"Latin-1 text becomes UTF-8",
            "[{\"attachment\":"
                + inlineAttachment("Gr\xfc\xdf"
                                   "e \xe4",
                    "text/plain; charset=iso-8859-1", "Notiz")
                + "}]",
            file(u"text/plain"_s, u"Notiz.txt"_s, u"Grüße ä"_s.toUtf8())},
        {"UTF-8 text stays", "[{\"attachment\":" + inlineAttachment(u"Grüße"_s.toUtf8(), "text/plain") + "}]",
            file(u"text/plain"_s, u"Dokument d-1.txt"_s, u"Grüße"_s.toUtf8())},
        {"image/jpg is JPEG", "[{\"attachment\":" + inlineAttachment(jpeg, "image/jpg") + "}]",
            file(u"image/jpeg"_s, u"Dokument d-1.jpg"_s, jpeg)},
    };
    for (const auto &c : cases) {
        // Scripts the whole reference by hand, since setDocument() takes a single attachment and
        // these cases need several, none or malformed ones.
        record.setDocumentReference(u"d-1"_s,
            HttpResponse::json(R"({"resourceType":"DocumentReference","id":"d-1","content":)" + c.content + '}'));
        EXPECT_EQ(download(), c.expected) << c.name;
    }
}

// Checks how a label becomes a file name. An extension that fits the type is kept as written,
// "Befund.PDF" or "Foto.jpeg". One that does not fit stays and the right one is added, so
// "Scan.png" with JPEG bytes becomes "Scan.png.jpg". Slash and colon turn into blanks, dots at
// both ends are dropped, and an empty label falls back to the id.
TEST_F(EAkteDownloadTest, FileNames)
{
    const struct {
        QString label;
        QByteArray bytes;
        QString fileName;
    } cases[] = {
        {u"Befund.PDF"_s, pdf, u"Befund.PDF"_s},
        {u"Befund"_s, pdf, u"Befund.pdf"_s},
        {u"Foto.jpeg"_s, jpeg, u"Foto.jpeg"_s},
        {u"Foto.JPG"_s, jpeg, u"Foto.JPG"_s},
        {u"Scan.png"_s, jpeg, u"Scan.png.jpg"_s},
        {u"Bild.jpeg"_s, png, u"Bild.jpeg.png"_s},
        {u"Notiz"_s, "Text", u"Notiz.txt"_s},
        {u"a/b:c"_s, pdf, u"a b c.pdf"_s},
        {u"..Arztbrief.."_s, pdf, u"Arztbrief.pdf"_s},
        {QString(), pdf, u"Dokument d-1.pdf"_s},
    };
    for (const auto &c : cases) {
        // The attachment has no title, so the reference's description supplies the name. All rows
        // announce text/plain, which means that the .pdf, .jpg and .png endings can come only from
        // the signature in the bytes.
        setDocument(inlineAttachment(c.bytes, "text/plain"), c.label);
        EXPECT_EQ(download().fileName, c.fileName) << c.label.toStdString();
    }
}

TEST_F(EAkteDownloadTest, ChecksTheKeyAndTheReference)
{
    // Drops whatever SetUp's connection sent, so that the empty list below proves that the two bad
    // keys were refused before a request went out.
    practice.clearRequests();
    EXPECT_EQ(download(u"a/b"_s), failure(u"FormatException: Ungültige oder fehlende Dokument-ID"_s));
    // As a path segment ".." would climb out of the DocumentReference path, just as the slash in
    // "a/b" would add a segment.
    EXPECT_EQ(download(u".."_s), failure(u"FormatException: Ungültige oder fehlende Dokument-ID"_s));
    EXPECT_TRUE(practice.requests().isEmpty());
    // A well-formed answer with status 200 but the wrong resourceType is refused, even though its
    // id matches.
    record.setDocumentReference(u"d-1"_s, HttpResponse::json(R"({"resourceType":"Binary","id":"d-1"})"));
    EXPECT_EQ(download(), failure(u"FormatException: Ungültige Dokumentreferenz vom Server"_s));
    // The brackets balance, so the JSON is well-formed and merely 100,000 levels deep. It has to
    // end as an invalid answer and not exhaust the stack.
    record.setDocumentReference(u"d-1"_s, HttpResponse::json(R"({"resourceType":"DocumentReference","id":"d-1","x":)"
        + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"));
    EXPECT_EQ(download(), failure(u"FormatException: Ungültige FHIR-Antwort vom Server"_s));
    EXPECT_EQ(download(u"fehlt"_s), failure(u"Bad state: HTTP 404 — unerwartete Antwort vom FHIR-Server"_s));
}

TEST_F(EAkteDownloadTest, RelativeUrlIsFetchedBelowTheBaseWithCredentials)
{
    setDocument(urlAttachment(u"files/7"_s));
    // Served as octet-stream, which says nothing about the type. The path also shows that the base
    // counts as a directory: "files/7" lands at /aps/fhir/api/r4/files/7, whereas plain URL
    // resolution against a base without a final slash would replace "r4".
    record.setFile(basePath + u"/files/7"_s, FakeRecordServer::content(pdf, "application/octet-stream"));
    EXPECT_EQ(download(), file(u"application/pdf"_s, u"Dokument d-1.pdf"_s, pdf));
    const QList<HttpRequest> fetched = requestsTo(practice.requests(), basePath + u"/files/7"_s);
    ASSERT_EQ(fetched.size(), 1);
    EXPECT_EQ(fetched.first().header("authorization"), "Bearer token-1");
    EXPECT_EQ(fetched.first().header("x-api-key"), "key-1");
    // The announced type comes first and everything else is accepted at lower weight, so a server
    // that can choose sends the PDF.
    EXPECT_EQ(fetched.first().header("accept"), "application/pdf, */*;q=0.8");
    // Asks for the body without compression.
    EXPECT_EQ(fetched.first().header("accept-encoding"), "identity");
}

TEST_F(EAkteDownloadTest, ForeignUrlIsTriedOnTheFhirServerFirst)
{
    // The query is there to show that both the attempt on the FHIR server and the one on the other
    // host keep it.
    const QString foreignUrl = foreignOrigin() + u"/ext/1?v=2"_s;
    setDocument(urlAttachment(foreignUrl, ""));
    foreignRecord.setFile(u"/ext/1"_s, FakeRecordServer::content(pdf, "application/pdf"));

    // The FHIR server answers the same path with its sign-in page: the other host is asked next,
    // without credentials.
    record.setFile(u"/ext/1"_s, FakeRecordServer::content(html, "text/html"));
    EXPECT_EQ(download(), file(u"application/pdf"_s, u"Dokument d-1.pdf"_s, pdf));
    const QList<HttpRequest> onServer = requestsTo(practice.requests(), u"/ext/1"_s);
    ASSERT_EQ(onServer.size(), 1);
    EXPECT_EQ(onServer.first().target, "/ext/1?v=2");
    EXPECT_EQ(onServer.first().header("authorization"), "Bearer token-1");
    EXPECT_EQ(onServer.first().header("accept"), "*/*");
    ASSERT_EQ(foreign.requests().size(), 1);
    EXPECT_EQ(foreign.requests().first().target, "/ext/1?v=2");
    EXPECT_FALSE(foreign.requests().first().headers.contains("authorization"));
    EXPECT_FALSE(foreign.requests().first().headers.contains("x-api-key"));
    EXPECT_EQ(foreign.requests().first().header("accept"), "*/*");

    // The FHIR server holds the document itself: the other host is never asked.
    foreign.clearRequests();
    record.setFile(u"/ext/1"_s, FakeRecordServer::content(png, "image/png"));
    EXPECT_EQ(download().contentType, u"image/png"_s);
    EXPECT_TRUE(foreign.requests().isEmpty());

    // Neither has it: the texts of both, the last candidate's first, naming origins only.
    record.setFile(u"/ext/1"_s, FakeRecordServer::content(html, "text/html"));
    foreignRecord.setFile(u"/ext/1"_s, HttpResponse::json("{}", 503));
    // The FHIR server did deliver bytes here, yet its HTML is only reported and not used as the
    // file, because the address in the reference belongs to the other host.
    EXPECT_EQ(download(),
        failure(u"Bad state: Download von "_s + foreignOrigin() + u" fehlgeschlagen (HTTP 503); "_s
            + u"Unerwarteter Inhalt (text/html) von "_s + practiceOrigin()));

    // The other host's wrong content is the fallback and meets the type check.
    foreignRecord.setFile(u"/ext/1"_s, FakeRecordServer::content(html, "text/html"));
    EXPECT_EQ(
        download(), failure(u"Bad state: Dateityp text/html wird nicht unterstützt (nur PDF, PNG, JPG und Text)"_s));
}

// Credentials belong to an origin, not to a host name: the same address and certificate on another
// port get neither token nor API key.
TEST_F(EAkteDownloadTest, AnotherPortOfTheFhirHostGetsNoCredentials)
{
    FakePracticeServer otherPort;
    // Shares the practice server's certificate so that the TLS connection is accepted and the
    // outcome depends on the port alone.
    otherPort.setCertificate(practice.certificate());
    // Port 0 lets the system pick a free port, which cannot be the practice server's, since that
    // one is in use on the same address.
    ASSERT_TRUE(otherPort.listen(practice.address(), 0));
    otherPort.setHandler([](const HttpRequest &) { return FakeRecordServer::content(pdf, "application/pdf"); });
    setDocument(urlAttachment(otherPort.url(u"/doc"_s)));

    EXPECT_EQ(download().bytes, pdf);
    ASSERT_EQ(otherPort.requests().size(), 1);
    EXPECT_FALSE(otherPort.requests().first().headers.contains("authorization"));
    EXPECT_FALSE(otherPort.requests().first().headers.contains("x-api-key"));
    // "/doc" is not scripted on the practice server, so its attempt ends in a 404 and the download
    // moves on to the other port.
    const QList<HttpRequest> onServer = requestsTo(practice.requests(), u"/doc"_s);
    ASSERT_EQ(onServer.size(), 1) << "tried on the FHIR origin first";
    EXPECT_EQ(onServer.first().header("authorization"), "Bearer token-1");
}

TEST_F(EAkteDownloadTest, RedirectsAreFollowedAndCredentialsDecidedPerHop)
{
    // FHIR server -> other host -> back to the FHIR server: only the FHIR server's hops carry
    // credentials.
    setDocument(urlAttachment(u"start"_s));
    record.setFile(basePath + u"/start"_s, HttpResponse::redirect(302, QUrl(foreignOrigin() + u"/hop"_s)));
    foreignRecord.setFile(u"/hop"_s, HttpResponse::redirect(307, QUrl(practice.url(u"/ziel"_s))));
    // This path lies outside the base path, and its request still carries the token. What counts
    // for credentials is the origin of the hop, not the base path.
    record.setFile(u"/ziel"_s, FakeRecordServer::content(jpeg, "image/jpeg"));
    EXPECT_EQ(download(), file(u"image/jpeg"_s, u"Dokument d-1.jpg"_s, jpeg));
    ASSERT_EQ(foreign.requests().size(), 1);
    EXPECT_FALSE(foreign.requests().first().headers.contains("authorization"));
    const QList<HttpRequest> back = requestsTo(practice.requests(), u"/ziel"_s);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(back.first().header("authorization"), "Bearer token-1");
}

TEST_F(EAkteDownloadTest, RedirectLimitsAndBadRedirects)
{
    // A chain of n redirects below the base, relative locations, ending at a PDF.
    const auto chain = [this](int redirects) {
        for (int n = 0; n < redirects; ++n) {
            // Alternates 308 and 301 so that both codes are followed. Each location is relative to
            // the page before it: "r1" from /aps/fhir/api/r4/r0 gives /aps/fhir/api/r4/r1.
            record.setFile(basePath + u"/r"_s + QString::number(n),
                HttpResponse::redirect(n % 2 ? 301 : 308, QUrl(u"r"_s + QString::number(n + 1))));
        }
        record.setFile(
            basePath + u"/r"_s + QString::number(redirects), FakeRecordServer::content(pdf, "application/pdf"));
    };
    setDocument(urlAttachment(u"r0"_s));
    chain(5);
    EXPECT_EQ(download().bytes, pdf);
    // Five redirects are the most that is followed; the sixth ends the download although a PDF
    // waits behind it.
    chain(6);
    EXPECT_EQ(download(), failure(u"Bad state: Download fehlgeschlagen (zu viele Weiterleitungen)"_s));

    // User information in a redirect's location makes it invalid, even on the FHIR server's own
    // host.
    HttpResponse withUser = HttpResponse::redirect(302, QUrl(u"https://jemand:geheim@"_s + practice.host() + u"/x"_s));
    record.setFile(basePath + u"/r0"_s, withUser);
    EXPECT_EQ(download(), failure(u"Bad state: Ungültige Weiterleitung beim Download"_s));

    record.setFile(basePath + u"/r0"_s, HttpResponse::redirect(302, QUrl(u"ftp://"_s + practice.host() + u"/x"_s)));
    EXPECT_EQ(download(), failure(u"Bad state: Ungültige Weiterleitung beim Download"_s));

    // A 302 without a location is no redirect to follow. It is reported like any other failing
    // status, with the origin and the code.
    record.setFile(basePath + u"/r0"_s, HttpResponse::json("{}", 302));
    EXPECT_EQ(download(), failure(u"Bad state: Download von "_s + practiceOrigin() + u" fehlgeschlagen (HTTP 302)"_s));
}

TEST_F(EAkteDownloadTest, UnusableAddresses)
{
    // Has to outlive the loop, since the last row points at its port.
    const testsupport::RefusedPort refused(QHostAddress(u"127.0.0.2"_s));
    // The first three addresses are refused as they stand, so their text has one part. The last is
    // well-formed and gets both attempts: the practice server answers 404 for "/a", then the other
    // host refuses the connection, and the texts are joined with the later attempt first.
    const struct {
        QString url;
        QString failure;
    } cases[] = {
        {u"ftp://"_s + practice.host() + u"/a"_s,
            u"Bad state: Download-Adresse vom Typ „ftp“ wird nicht unterstützt"_s},
        {u"https://jemand@"_s + practice.host() + u"/a"_s, u"Bad state: Ungültige Download-Adresse"_s},
        {u"https:///a"_s, u"Bad state: Ungültige Download-Adresse"_s},
        {refused.httpUrl() + u"/a"_s,
            u"Bad state: Download-Server "_s + refused.httpUrl() + u" nicht erreichbar; Download von "_s
                + practiceOrigin() + u" fehlgeschlagen (HTTP 404)"_s},
    };
    for (const auto &c : cases) {
        setDocument(urlAttachment(c.url));
        EXPECT_EQ(download(), failure(c.failure)) << c.url.toStdString();
    }
}

TEST_F(EAkteDownloadTest, BinaryAnswersAndText)
{
    setDocument(urlAttachment(u"bin"_s, "text/plain"));
    // A FHIR Binary is unwrapped: the file is the Base64 inside "data" and not the JSON around it.
    // The result is a PNG although the reference announced text/plain.
    record.setFile(basePath + u"/bin"_s,
        FakeRecordServer::content(
            R"({"resourceType":"Binary","contentType":"image/png","data":")" + png.toBase64() + "\"}",
            "application/fhir+json; charset=utf-8"));
    EXPECT_EQ(download(), file(u"image/png"_s, u"Dokument d-1.png"_s, png));

    // The charset of the answer decides the decoding: the single byte e9 becomes the two bytes c3
    // a9, so four bytes are delivered as five.
    record.setFile(basePath + u"/bin"_s, FakeRecordServer::content("caf\xe9", "text/plain; charset=iso-8859-1"));
    EXPECT_EQ(download(), file(u"text/plain"_s, u"Dokument d-1.txt"_s, u"café"_s.toUtf8()));

    // Announced as text, served as anything: the announced type stands for octet-stream only.
    record.setFile(basePath + u"/bin"_s, FakeRecordServer::content("Befund", "application/octet-stream"));
    EXPECT_EQ(download().contentType, u"text/plain"_s);
    record.setFile(basePath + u"/bin"_s, FakeRecordServer::content("Befund", "text/html"));
    EXPECT_EQ(
        download(), failure(u"Bad state: Dateityp text/html wird nicht unterstützt (nur PDF, PNG, JPG und Text)"_s));
}

// With limits a document reaches in a few round trips.
class EAkteDownloadLimitTest : public EAkteDownloadTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, because that builds the record service that has to work with
        // these limits.
        limits = smallLimits;
        EAkteDownloadTest::SetUp();
    }
};

TEST_F(EAkteDownloadLimitTest, SizeLimit)
{
    const qsizetype limit = limits.document;
    // Four signature bytes plus limit - 4 fillers make exactly the limit. Starting with the
    // signature, the content passes the type check, so the size alone decides.
    const QByteArray atLimit = "%PDF" + QByteArray(limit - 4, 'x');
    const QByteArray overLimit = atLimit + 'x';

    setDocument(urlAttachment(u"gross"_s));
    HttpResponse served = FakeRecordServer::content(atLimit, "application/pdf");
    // Without a Content-Length the size cannot be judged from the headers, and the limit has to
    // hold while the body arrives.
    served.omitContentLength = true;
    record.setFile(basePath + u"/gross"_s, served);
    EXPECT_EQ(download().bytes.size(), limit) << "raw, at the limit";
    served.body = overLimit;
    record.setFile(basePath + u"/gross"_s, served);
    EXPECT_EQ(download(), failure(u"Bad state: Datei ist zu groß"_s)) << "raw, one byte more";

    setDocument(inlineAttachment(atLimit, "application/pdf"));
    EXPECT_EQ(download().bytes.size(), limit) << "Base64, at the limit";
    // One byte more need not lengthen the Base64 text: 4 and 5 bytes both encode to 8 characters.
    // The size therefore has to be checked on the decoded bytes too.
    setDocument(inlineAttachment(overLimit, "application/pdf"));
    EXPECT_EQ(download(), failure(u"Bad state: Datei ist zu groß"_s)) << "Base64, one byte more";
    // Eight more characters are two more groups, or 6 bytes, and the length stays a multiple of
    // four, so it is still valid Base64. The content has no PDF signature, and the expected text
    // shows that the size is judged before the type.
    setDocument(R"({"data":")" + QByteArray(atLimit.toBase64().size() + 8, 'A') + "\"}");
    EXPECT_EQ(download(), failure(u"Bad state: Datei ist zu groß"_s)) << "Base64 refused before decoding";
}

TEST_F(EAkteDownloadTest, CertificatesOfTheHops)
{
    // Another host with a certificate nobody trusts is noted and skipped.
    FakePracticeServer stranger;
    ASSERT_TRUE(stranger.listen(QHostAddress(u"127.0.0.2"_s), 0));
    // "/s" is unknown to the practice server, so its 404 is noted first and the stranger is asked
    // next. The failure names both.
    setDocument(urlAttachment(stranger.url(u"/s"_s)));
    EXPECT_EQ(download(),
        failure(u"Bad state: Zertifikat von 127.0.0.2:"_s + QString::number(stranger.port())
            + u" ist nicht bestätigt; Download von "_s + practiceOrigin() + u" fehlgeschlagen (HTTP 404)"_s));

    // A hop on another host that presents the FHIR server's trusted certificate is accepted.
    stranger.setCertificate(practice.certificate());
    stranger.setHandler([](const HttpRequest &) { return FakeRecordServer::content(pdf, "application/pdf"); });
    EXPECT_EQ(download().bytes, pdf);

    // The FHIR server's own certificate changes between the reference and the attachment: the
    // result asks about it instead of failing.
    setDocument(urlAttachment(u"datei"_s));
    record.setFile(basePath + u"/datei"_s, FakeRecordServer::content(pdf, "application/pdf"));
    practice.setHandler([this](const HttpRequest &request) {
        // Swaps the certificate while the reference is being answered. That answer still arrives
        // over the connection made with the old certificate, and the request for the attachment
        // meets the new one.
        if (request.path().contains(u"DocumentReference"_s))
            practice.setCertificate(testsupport::TestCertificate::generate(u"Neu"_s));
        return record.answer(request).value_or(HttpResponse::json("{}", 404));
    });
    // Calls the service directly, because download() treats a certificate question as a failed
    // check.
    const FhirEAkteDocumentResult result = awaitTask(records->downloadEAkteDocument(u"d-1"_s));
    ASSERT_TRUE(result.certificateTrust);
    EXPECT_EQ(result.certificateTrust->port, practice.port());
    EXPECT_TRUE(result.certificateTrust->info.mismatch);
    EXPECT_FALSE(result.file);
}

// With this machine's addresses counted as local, as the program runs.
class EAkteDownloadLocalTest : public EAkteDownloadTest {
protected:
    void SetUp() override
    {
        // Runs first because it builds a record service with no local addresses. In the reverse
        // order it would overwrite the one built below.
        EAkteDownloadTest::SetUp();
        records = makeRecords(LocalAddresses::system());
    }
};

TEST_F(EAkteDownloadLocalTest, AddressesOnThisMachineAreNotFetched)
{
    // A local service, e.g. the language-model server, on another loopback port.
    LocalHttpServer languageModel([](const HttpRequest &) { return FakeRecordServer::content("Bitte", "text/plain"); });
    ASSERT_TRUE(languageModel.listen());
    const QString port = QString::number(languageModel.port());
    // Many spellings of this machine and its link: upper case with a final dot, a subdomain of
    // localhost, IPv6 loopback, an IPv4 address mapped into IPv6, the unspecified address and
    // link-local ones. The last row is the FHIR server's own host on another port, which is not
    // exempt.
    const QStringList addresses {
        languageModel.baseUrl().toString(),
        u"http://localhost:"_s + port,
        u"http://LOCALHOST.:"_s + port,
        u"http://api.localhost:"_s + port,
        u"http://[::1]:"_s + port,
        u"http://[::ffff:127.0.0.1]:"_s + port,
        u"http://0.0.0.0:"_s + port,
        u"http://169.254.169.254"_s,
        u"http://[fe80::1]"_s,
        u"https://"_s + practice.host() + u":1"_s,
    };
    for (const QString &address : addresses) {
        // Forgets the previous address's requests, so that the count of one below belongs to this
        // address.
        practice.clearRequests();
        setDocument(urlAttachment(address + u"/api/tags"_s, "text/plain"));
        const Outcome outcome = download();
        // Checks the start and the rest of the text separately, which leaves open how the message
        // spells the address.
        EXPECT_TRUE(outcome.failure.startsWith(u"Bad state: Download-Adresse "_s)) << outcome;
        EXPECT_TRUE(outcome.failure.contains(
            u" liegt auf diesem Rechner oder im lokalen Netzsegment und wird nicht abgerufen; Download von "_s
            + practiceOrigin()))
            << outcome;
        EXPECT_EQ(requestsTo(practice.requests(), u"/api/tags"_s).size(), 1) << "the FHIR server is asked";
    }
    EXPECT_TRUE(languageModel.requests().isEmpty());

    // A redirect from the FHIR server into this machine is refused as well.
    setDocument(urlAttachment(u"weiter"_s, "text/plain"));
    record.setFile(
        basePath + u"/weiter"_s, HttpResponse::redirect(302, languageModel.baseUrl().resolved(QUrl(u"/api/tags"_s))));
    // The text has one part, in contrast to the loop above: the address is relative, so no second
    // candidate contributes a failure.
    EXPECT_EQ(download(),
        failure(u"Bad state: Download-Adresse "_s + languageModel.baseUrl().toString()
            + u" liegt auf diesem Rechner oder im lokalen Netzsegment und wird nicht abgerufen"_s));
    EXPECT_TRUE(languageModel.requests().isEmpty());

    // The FHIR server itself stays reachable although it is on this machine.
    record.setFile(basePath + u"/weiter"_s, FakeRecordServer::content("Befund", "text/plain"));
    EXPECT_EQ(download().bytes, "Befund");
}

} // namespace
} // namespace fhirtest
