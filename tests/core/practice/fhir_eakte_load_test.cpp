/*
 * Loads a patient's record through the record service from a scripted practice server and checks
 * the requests sent, the entries built and the failure texts. A test scripts the pages with
 * setPages() or chainPages(), then calls load() for a result or loadFailure() for the error's
 * text. The service walks from page to page along the "next" links, and recordRequests() shows
 * which pages it asked for and in what order. Limits count when the service is built, so they are
 * set before SetUp or the service is built anew.
 */
#include "core/practice/fhir_test_fixture.h"

#include "support/qt_printers.h"
#include "support/servers/fake_record_server.h"
#include "support/servers/local_http_server.h"

#include <QUrlQuery>

namespace fhirtest {
namespace {

using testsupport::FakeRecordServer;
using testsupport::LocalHttpServer;

const QString basePath = u"/aps/fhir/api/r4"_s;

// The title repeats the id, which is inserted without escaping and must therefore be plain text.
QByteArray composition(const QByteArray &id)
{
    return R"({"resourceType":"Composition","id":")" + id + R"(","title":"Eintrag )" + id + "\"}";
}

class EAkteLoadTest : public RecordServiceTest {
protected:
    // An absent start or end is left out of the query. An empty string is not the same as absent:
    // it is refused as a bad period.
    FhirEAkteLoadResult load(const std::optional<QString> &start = std::nullopt,
        const std::optional<QString> &end = std::nullopt, const QString &patientId = u"p1"_s)
    {
        return awaitTask(records->loadEAkte(patientId, start, end));
    }

    QString loadFailure(const std::optional<QString> &start = std::nullopt,
        const std::optional<QString> &end = std::nullopt, const QString &patientId = u"p1"_s)
    {
        return failureText([&] { load(start, end, patientId); });
    }

    // Filters out requests that are not for record pages. The first page is recognised by its
    // Patient path and the following ones by "eakte-seite"; the order of arrival is kept.
    QList<HttpRequest> recordRequests() const
    {
        QList<HttpRequest> found;
        for (const HttpRequest &request : practice.requests()) {
            if (request.path().startsWith(basePath + u"/Patient/"_s) || request.path().contains(u"eakte-seite"_s))
                found.append(request);
        }
        return found;
    }

    QString pageUrl(int n) const { return practice.url(record.pagePath(n)); }

    // Pages 0 to count - 1, each with one Composition and a link to the next.
    void chainPages(int count)
    {
        QList<HttpResponse> pages;
        for (int n = 0; n < count; ++n) {
            // The last page gets an empty link and so ends the chain. With a count of 5, pages 0
            // to 3 point onwards and page 4 does not.
            const QString next = n + 1 < count ? record.pagePath(n + 1) : QString();
            pages.append(HttpResponse::json(FakeRecordServer::bundle({composition(QByteArray::number(n))}, next)));
        }
        record.setPages(pages);
    }
};

TEST_F(EAkteLoadTest, SendsThePeriodAndTheHeaders)
{
    // The expected query has a fixed order: start, end, embedEncounter. Years and months go out as
    // given and are not filled up to full dates.
    const struct {
        std::optional<QString> start;
        std::optional<QString> end;
        QByteArray query;
    } cases[] = {
        {std::nullopt, std::nullopt, "embedEncounter=false"},
        {u"2024"_s, std::nullopt, "start=2024&embedEncounter=false"},
        {u"2024-03"_s, u"2024-03-31"_s, "start=2024-03&end=2024-03-31&embedEncounter=false"},
        {std::nullopt, u"2025-01-02"_s, "end=2025-01-02&embedEncounter=false"},
    };
    for (const auto &c : cases) {
        practice.clearRequests();
        EXPECT_TRUE(load(c.start, c.end).entries.isEmpty());
        // Fatal, because first() on an empty list would be invalid.
        ASSERT_EQ(recordRequests().size(), 1);
        const HttpRequest request = recordRequests().first();
        EXPECT_EQ(request.target, (basePath + u"/Patient/p1/$eakte?"_s).toUtf8() + c.query);
        EXPECT_EQ(request.header("authorization"), "Bearer token-1");
        EXPECT_EQ(request.header("accept"), "application/fhir+json");
        EXPECT_EQ(request.header("x-treatwarningaserror"), "true");
    }
}

TEST_F(EAkteLoadTest, RefusesABadPeriodOrPatientBeforeAnyRequest)
{
    // The line break at the end would slip past a pattern closed with "$", which also matches
    // before a final line break. The escaped characters are the Arabic-Indic digits of 2024, which
    // a test for any Unicode digit would accept. The slash in "p/1" would add a segment to the
    // path.
    const struct {
        std::optional<QString> start;
        std::optional<QString> end;
        QString patientId;
        QString failure;
    } cases[] = {
        {u"24-03-01"_s, std::nullopt, u"p1"_s, u"FormatException: Ungültiger eAkte-Zeitraum"_s},
        {u"2024-3-1"_s, std::nullopt, u"p1"_s, u"FormatException: Ungültiger eAkte-Zeitraum"_s},
        {std::nullopt, u"2024-03-01T00:00"_s, u"p1"_s, u"FormatException: Ungültiger eAkte-Zeitraum"_s},
        {u""_s, std::nullopt, u"p1"_s, u"FormatException: Ungültiger eAkte-Zeitraum"_s},
        {u"2024"_s, u"2024-03-01\n"_s, u"p1"_s, u"FormatException: Ungültiger eAkte-Zeitraum"_s},
        {u"\u0662\u0660\u0662\u0664"_s, std::nullopt, u"p1"_s, u"FormatException: Ungültiger eAkte-Zeitraum"_s},
        {std::nullopt, std::nullopt, u"p/1"_s, u"FormatException: Ungültige oder fehlende Patienten-ID"_s},
        {std::nullopt, std::nullopt, u""_s, u"FormatException: Ungültige oder fehlende Patienten-ID"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(loadFailure(c.start, c.end, c.patientId), c.failure) << c.patientId.toStdString();
    // Checked once after all rows: not one of them led to a request.
    EXPECT_TRUE(recordRequests().isEmpty());
}

TEST_F(EAkteLoadTest, FollowsNextLinksOnTheConfiguredServerOnly)
{
    LocalHttpServer elsewhere;
    ASSERT_TRUE(elsewhere.listen(QHostAddress(u"127.0.0.2"_s)));
    const QString elsewherePage = elsewhere.baseUrl().toString() + record.pagePath(1);
    // The first link resolves from /aps/fhir/api/r4/Patient/p1/$eakte: two steps up lead to
    // /aps/fhir/api/r4/, where the next page lies. The dot segments of the last but one lead to
    // /aps/admin, so the check has to follow their resolution. "r4x" shows that comparing the bare
    // text of the base path is not enough; it must end at a segment.
    const struct {
        const char *name;
        QString link;
        std::optional<QString> failure; // none: both pages are read
    } cases[] = {
        {"relative to the page", u"../../eakte-seite?n=1"_s, std::nullopt},
        {"absolute path", record.pagePath(1), std::nullopt},
        {"another host, path under the base path", elsewherePage, std::nullopt},
        {"user information is dropped",
            u"https://jemand:geheim@"_s + practice.host() + u':' + QString::number(practice.port())
                + record.pagePath(1),
            std::nullopt},
        {"a path outside the base path", u"/aps/fhir/api/eakte-seite?n=1"_s,
            u"FormatException: eAkte-Seitenverweis zeigt auf einen anderen Server"_s},
        {"a path only sharing the base path's text", u"/aps/fhir/api/r4x/eakte-seite?n=1"_s,
            u"FormatException: eAkte-Seitenverweis zeigt auf einen anderen Server"_s},
        {"dot segments leaving the base path", basePath + u"/../../../admin?n=1"_s,
            u"FormatException: eAkte-Seitenverweis zeigt auf einen anderen Server"_s},
        {"a link back to the first page", practice.url(basePath + u"/Patient/p1/$eakte?embedEncounter=false"_s),
            u"FormatException: eAkte-Seiten enthalten eine Schleife"_s},
    };
    for (const auto &c : cases) {
        practice.clearRequests();
        // The second page has no link, so a load that succeeds ends after two pages. In the
        // failing rows the error is raised although the first page was read.
        record.setPages({HttpResponse::json(FakeRecordServer::bundle({composition("a")}, c.link)),
            HttpResponse::json(FakeRecordServer::bundle({composition("b")}))});
        if (c.failure) {
            EXPECT_EQ(loadFailure(), *c.failure) << c.name;
            continue;
        }
        const FhirEAkteLoadResult result = load();
        ASSERT_EQ(result.entries.size(), 2) << c.name;
        EXPECT_EQ(result.entries.at(1).key(), u"b"_s) << c.name;
        ASSERT_EQ(recordRequests().size(), 2) << c.name;
        // Whatever host or user information the link named, the request reaches the practice
        // server with the page's path and query.
        EXPECT_EQ(recordRequests().at(1).target, record.pagePath(1).toUtf8()) << c.name;
        EXPECT_EQ(recordRequests().at(1).header("authorization"), "Bearer token-1") << c.name;
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST_F(EAkteLoadTest, ReadsAtMostTheLimitsPages)
{
    // A few pages, where the program's limit takes fifty round trips.
    limits.recordPages = 5;
    service = makeService();
    records = makeRecords();
    chainPages(5);
    const FhirEAkteLoadResult result = load();
    ASSERT_EQ(result.entries.size(), 5);
    // Pages count from 0, so key "4" is the entry of the fifth page.
    EXPECT_EQ(result.entries.last().key(), u"4"_s);

    practice.clearRequests();
    chainPages(6);
    EXPECT_EQ(loadFailure(), u"FormatException: Die eAkte hat zu viele Seiten"_s);
    // The sixth page is not requested: the link to it on the fifth is enough to fail, and the five
    // pages already read are not returned as a partial record.
    EXPECT_EQ(recordRequests().size(), 5);
}

TEST_F(EAkteLoadTest, JoinsPagesIntoEntries)
{
    // A DocumentReference on the last page belongs to a Composition of the first; one nobody names
    // becomes an entry of its own at the end.
    record.setPages({
        HttpResponse::json(FakeRecordServer::bundle(
            {R"({"resourceType":"Composition","id":"a","title":"Befund","section":[{"entry":[{"reference":"DocumentReference/d1"}]}]})",
                R"({"resourceType":"Composition","id":"a"})"},
            record.pagePath(1))),
        HttpResponse::json(FakeRecordServer::bundle({R"({"resourceType":"Composition"})",
            FakeRecordServer::documentReference(u"d1"_s, R"({"title":"Röntgen.pdf","contentType":"application/pdf"})"),
            FakeRecordServer::documentReference(u"d2"_s, "{}")})),
    });
    const FhirEAkteLoadResult result = load();
    EXPECT_FALSE(result.certificateTrust);
    QStringList keys;
    QStringList titles;
    for (const EAkteEntry &entry : result.entries) {
        keys.append(entry.key());
        titles.append(entry.title());
    }
    // A repeated id gets a number, so the second "a" becomes "a-2". A Composition without an id is
    // named by its position, and since it is the third although it opens the second page, the
    // count runs on across pages. d1 has no entry of its own because the first Composition refers
    // to it.
    EXPECT_EQ(keys, (QStringList {u"a"_s, u"a-2"_s, u"eintrag-3"_s, u"DocumentReference/d2"_s}));
    EXPECT_EQ(titles, (QStringList {u"Befund"_s, u"Eintrag"_s, u"Eintrag"_s, u"Dokument d2"_s}));
    ASSERT_EQ(result.entries.first().documents().size(), 1);
    // The Composition names the document only by reference; title and type come from the
    // attachment on the later page.
    EXPECT_EQ(result.entries.first().documents().first(),
        (EAkteDocumentRef {u"d1"_s, u"Röntgen.pdf"_s, u"application/pdf"_s}));
    EXPECT_EQ(result.entries.last().kind(), u"Dokument"_s);
}

TEST_F(EAkteLoadTest, ReportsWhatTheServerGetsWrong)
{
    const QByteArray outcome
        = R"({"resourceType":"OperationOutcome","issue":[{"diagnostics":"Unbekannte Operation"}]})";
    // Expected with 400, 404, 405 and 501, but not with 500.
    const QString hint = u"\nHinweis: Die eAkte kann erst ab t2med 26.11 gelesen werden."_s;
    // The first row shows that diagnostics from an OperationOutcome take the place of the general
    // text. The later rows have status 200 but the wrong shape: another resource type, a list
    // around the Bundle, an object where "entry" must be a list, and text that is no JSON.
    const struct {
        HttpResponse answer;
        QString failure;
    } cases[] = {
        {HttpResponse::json(outcome, 404), u"Bad state: HTTP 404: Unbekannte Operation"_s + hint},
        {HttpResponse::json("{}", 400), u"Bad state: HTTP 400 — unerwartete Antwort vom FHIR-Server"_s + hint},
        {HttpResponse::json("", 405), u"Bad state: HTTP 405 — unerwartete Antwort vom FHIR-Server"_s + hint},
        {HttpResponse::json("{}", 501), u"Bad state: HTTP 501 — unerwartete Antwort vom FHIR-Server"_s + hint},
        {HttpResponse::json("{}", 500), u"Bad state: HTTP 500 — unerwartete Antwort vom FHIR-Server"_s},
        {HttpResponse::json(R"({"resourceType":"Patient"})"), u"FormatException: Ungültige eAkte-Antwort vom Server"_s},
        {HttpResponse::json(R"([{"resourceType":"Bundle"}])"),
            u"FormatException: Ungültige eAkte-Antwort vom Server"_s},
        {HttpResponse::json(R"({"resourceType":"Bundle","entry":{}})"),
            u"FormatException: Ungültige eAkte-Antwort vom Server"_s},
        {HttpResponse::json("kein JSON"), u"FormatException: Ungültige eAkte-Antwort vom Server"_s},
        // 100,000 levels: the JSON library copies an entry recursively, one call per level.
        {HttpResponse::json(R"({"resourceType":"Bundle","entry":[{"resource":{"resourceType":"DocumentReference","x":)"
             + QByteArray(100000, '[') + QByteArray(100000, ']') + "}}]}"),
            u"FormatException: Ungültige eAkte-Antwort vom Server"_s},
    };
    for (const auto &c : cases) {
        record.setPages({c.answer});
        EXPECT_EQ(loadFailure(), c.failure) << c.answer.status;
    }
}

TEST_F(EAkteLoadTest, AnEmptyBundleGivesNoEntries)
{
    // A missing "entry" is an empty record and no error, unlike an "entry" of the wrong type. A
    // "next" link without a url ends the walk.
    record.setPages({HttpResponse::json(R"({"resourceType":"Bundle","link":[{"relation":"next"}]})")});
    EXPECT_TRUE(load().entries.isEmpty());
}

// With limits a record reaches in a few round trips.
class EAkteLoadLimitTest : public EAkteLoadTest {
protected:
    void SetUp() override
    {
        // Has to precede the base SetUp, which builds the service that is to keep these limits.
        limits = smallLimits;
        EAkteLoadTest::SetUp();
    }
};

TEST_F(EAkteLoadLimitTest, APageIsReadUpToItsSizeLimitAndNoFurther)
{
    // The filler goes into a member "x" that means nothing to the loader, so a page that is
    // accepted yields an empty record and the size alone decides.
    for (const auto &[name, page, accepted] :
        testsupport::answersAroundLimit(limits.response, R"({"resourceType":"Bundle","x":")", "\"}")) {
        record.setPages({page});
        if (accepted)
            EXPECT_TRUE(load().entries.isEmpty()) << name;
        else
            EXPECT_EQ(loadFailure(), u"FormatException: Die Antwort des FHIR-Servers ist zu groß"_s) << name;
    }
}

TEST_F(EAkteLoadLimitTest, ARecordIsReadUpToItsTotalLimitThoughEachPageIsBelowItsOwn)
{
    // Three pages, each below the page limit, that fill the record's limit or pass it by a byte.
    constexpr qint64 pageBytes = 60'000;
    // What remains of the record's limit after two pages of 60,000 bytes.
    constexpr qint64 lastPageBytes = smallLimits.record - 2 * pageBytes;
    // Keeps the page limit out of play. Because the last page is smaller than the others, it stays
    // within 60,000 bytes even with the extra byte, so a failure can come only from the total.
    static_assert(pageBytes < smallLimits.response && lastPageBytes < pageBytes);
    for (const qint64 beyond : {0, 1}) {
        const qint64 sizes[] = {pageBytes, pageBytes, lastPageBytes + beyond};
        QList<HttpResponse> pages;
        for (int n = 0; n < 3; ++n) {
            QByteArray page = FakeRecordServer::bundle(
                {composition(QByteArray::number(n))}, n < 2 ? record.pagePath(n + 1) : QString());
            // Reopens the finished Bundle so that a padding member can be added; the tail passed
            // below closes it again and brings the page to the size wanted.
            page.chop(1); // the closing brace, which follows the padding
            pages.append(HttpResponse::streamedJson(page + R"(,"padding":")", "\"}", sizes[n]));
        }
        record.setPages(pages);
        practice.clearRequests();
        if (beyond)
            EXPECT_EQ(loadFailure(), u"FormatException: Die Antwort des FHIR-Servers ist zu groß"_s);
        else
            EXPECT_EQ(load().entries.size(), 3) << "a record that fills its limit is read";
        // The same in both rounds: the first two pages stay below the total, so the third has to
        // be requested before the limit can be passed.
        EXPECT_EQ(recordRequests().size(), 3) << beyond;
    }
}

TEST_F(EAkteLoadTest, PagesAfterATokenRefreshGoOutWithTheNewToken)
{
    // Stored so that the service can obtain a new token once the first is refused.
    awaitTask(secrets->saveFhirRefreshToken(u"refresh-1"_s));
    ExpiringToken token;
    practice.setHandler([this, &token](const HttpRequest &request) {
        // The token script goes first and may refuse a request or answer the refresh; what it
        // leaves open goes to the record, and the rest gets a 404.
        return token.answer(request).value_or(record.answer(request).value_or(HttpResponse::json("{}", 404)));
    });
    chainPages(5);

    EXPECT_EQ(load().entries.size(), 5);
    EXPECT_EQ(recordRequests().size(), 6) << "one page refused once, then each page once";
    // Page 0 is served with the first token and page 1 is refused with it. Page 1 again and pages
    // 2 to 4 then make the four requests with the new token. If the loader kept the old token,
    // later pages would be refused as well.
    EXPECT_EQ(ExpiringToken::sentWith(practice.requests(), "token-1"), 2);
    EXPECT_EQ(ExpiringToken::sentWith(practice.requests(), "token-2"), 4);
}

TEST_F(EAkteLoadTest, AnUntrustedCertificateGivesTheQuestion)
{
    // The connection was made with the previous certificate, so the new one counts as a mismatch
    // and not as a first meeting.
    practice.setCertificate(testsupport::TestCertificate::generate(u"Neu"_s));
    // Gives the server an entry to deliver, so that the empty result below shows that nothing was
    // read from it.
    record.setPages({HttpResponse::json(FakeRecordServer::bundle({composition("a")}))});
    const FhirEAkteLoadResult result = load();
    ASSERT_TRUE(result.certificateTrust);
    EXPECT_EQ(result.certificateTrust->host, practice.host());
    EXPECT_EQ(result.certificateTrust->port, practice.port());
    EXPECT_TRUE(result.certificateTrust->info.mismatch);
    EXPECT_TRUE(result.entries.isEmpty());
}

TEST_F(EAkteLoadTest, NotConnected)
{
    awaitTask(service->disconnect());
    EXPECT_EQ(loadFailure(), u"Bad state: Nicht mit t2med verbunden"_s);
}

} // namespace
} // namespace fhirtest
