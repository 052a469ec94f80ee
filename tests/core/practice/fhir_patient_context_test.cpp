/*
 * Runs the service's patient search, its practitioner and organisation lists, and the creation and
 * verification of the transfer context against a fake practice server. The fixture connects and
 * trusts the server first, then lets it answer from a set of records that the tests fill and
 * alter. Where a test needs a particular answer, it replaces the server's handler. Results are
 * checked together with the requests as they arrived, so a test clears the request log after its
 * preparation when it counts them. Failures are compared by their full text.
 */
#include "core/practice/fhir_test_fixture.h"

#include <QJsonArray>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace fhirtest {
namespace {

const QByteArray patientPath = "/aps/fhir/api/r4/Patient";

// A connected, trusted practice system that serves the records' patients, practitioners,
// organisations and encounters.
class PatientContextTest : public FhirServiceTest {
protected:
    // The server has to be trusted and connected before it can be searched. Clearing comes last,
    // so that requests made while connecting don't count in the tests. The records are handed over
    // still empty: what a test adds later shows up in the answers.
    void SetUp() override
    {
        FhirServiceTest::SetUp();
        trustPractice();
        connectManually(u"token-1"_s);
        // The records must file patient numbers under the same system the service asks for, or a
        // search by number would find nothing.
        records.patientNumberSystem = FhirConfig::patientNumberSystem();
        practice.serve(records);
        practice.clearRequests();
    }

    // Arguments left out are empty strings, which the service treats as inputs not filled in. A
    // fifth kind of input would need a place in the braces below, where the order alone decides
    // the meaning.
    FhirPatientSearchResult search(const QString &family, const QString &given = {}, const QString &birthDate = {},
        const QString &number = {})
    {
        return awaitTask(service->searchPatientByName({family, given, birthDate, number}));
    }

    // The request targets as they arrived, path and query.
    QList<QByteArray> targets() const
    {
        // Built anew from the log on each call, in the order of arrival, so a comparison also
        // checks which request came first.
        QList<QByteArray> sent;
        for (const HttpRequest &request : practice.requests())
            sent << request.target;
        return sent;
    }

    // Registers the patient that patientEntry() looks for and the practitioner and organisation
    // that create() uses by default. The organisation is filed under "dr1", the practitioner it
    // belongs to.
    void choosableTarget()
    {
        records.addPatient(u"p1"_s, u"Mustermann"_s, u"Erika"_s, u"1964-08-12"_s, u"4711"_s);
        records.addPractitioner(u"dr1"_s, u"Hausarzt"_s, u"Anna"_s);
        records.addOrganization(u"dr1"_s, u"bs1"_s, u"Praxis am Markt"_s);
    }

    // Goes through a real search, so it sends a request of its own and needs a connection. With no
    // hit, value(0) gives a default entry instead of reading past the end.
    FhirContextEntry patientEntry() { return search(u"Mustermann"_s).entries.value(0); }

    // The service takes the organisation first and the practitioner last, the reverse of this
    // helper. Both are strings, so the compiler would not notice a swap.
    FhirPatientContextResult create(const FhirContextEntry &patient, const QString &practitioner = u"dr1"_s,
        const QString &organization = u"bs1"_s)
    {
        return awaitTask(service->createPatientContext(organization, patient, practitioner));
    }

    // The server answers from this object, so changes made in the middle of a test take effect on
    // the next request.
    FakeFhirRecords records;
};

// ---- Patient search --------------------------------------------------------------------------

TEST_F(PatientContextTest, TheSearchRoutesByNumberOrByNamesWithSpellingVariants)
{
    // p2 and p3 have no birth date, so a search with one cannot find them. That is what leaves
    // "Mueller" with a date without hits and brings on the second spelling.
    records.addPatient(u"p1"_s, u"Müller"_s, u"Jörg"_s, u"1980-02-01"_s);
    records.addPatient(u"p2"_s, u"Mueller"_s, u"Raphael"_s, {});
    records.addPatient(u"p3"_s, u"Schmidt"_s, u"Anna Lena"_s, {}, u"4711"_s);
    // The number is searched as a FHIR token, system and value joined by a vertical bar. The
    // system's colon and slashes and the bar arrive percent-encoded.
    const QByteArray number = "identifier=https%3A%2F%2Ffhir.t2med.de%2Fidentifier%2Fpatientennummer%7C";
    // Spellings are tried in turn until one has hits: as typed, then with umlauts written out,
    // then with ae, oe and ue drawn together. "Michael" thereby becomes "Michäl" in the third
    // attempt, and a form equal to one already tried is not sent. The dates 1.2.1980 and 19800201
    // both go out as 1980-02-01, while other input is passed on as it is. A number, trimmed,
    // overrides the other three inputs.
    const struct {
        const char *name;
        FhirPatientQuery query;
        QList<QByteArray> queries;
        QStringList found;
    } cases[] = {
        {"a number ignores the names", {u"Müller"_s, u"Jörg"_s, u"1.2.1980"_s, u" 4711 "_s}, {number + "4711"},
            {u"Patient/p3"_s}},
        {"names with a birth date", {u" Müller "_s, u"Jörg"_s, u"1.2.1980"_s, u"  "_s},
            {"family=M%C3%BCller&given=J%C3%B6rg&birthdate=1980-02-01"}, {u"Patient/p1"_s}},
        {"Mueller without hits is searched as Müller", {u"Mueller"_s, {}, u"19800201"_s, {}},
            {"family=Mueller&birthdate=1980-02-01", "family=M%C3%BCller&birthdate=1980-02-01"}, {u"Patient/p1"_s}},
        {"Müller without hits is searched as Mueller", {u"Müller"_s, u"Raph"_s, {}, {}},
            {"family=M%C3%BCller&given=Raph", "family=Mueller&given=Raph"}, {u"Patient/p2"_s}},
        {"three attempts: as typed, without and with umlauts", {u"Müller"_s, u"Michael"_s, {}, {}},
            {"family=M%C3%BCller&given=Michael", "family=Mueller&given=Michael",
                "family=M%C3%BCller&given=Mich%C3%A4l"},
            {}},
        {"a name neither form changes is searched once", {u"Schmitt"_s, {}, {}, {}}, {"family=Schmitt"}, {}},
        {"blanks and other characters as a form sends them", {{}, u"Anna Lena"_s, u"1980/02/01"_s, {}},
            {"given=Anna+Lena&birthdate=1980%2F02%2F01"}, {}},
        {"a birth date alone, unchanged when not a date", {{}, {}, u"-"_s, {}}, {"birthdate=-"}, {}},
        {"four empty inputs send nothing", {u" "_s, u""_s, u"\t"_s, u" "_s}, {}, {}},
    };
    for (const auto &[name, query, queries, found] : cases) {
        // Each row counts only its own requests, since the expected list is compared whole.
        practice.clearRequests();
        const FhirPatientSearchResult result = awaitTask(service->searchPatientByName(query));
        QList<QByteArray> expected;
        for (const QByteArray &sent : queries)
            expected << patientPath + '?' + sent;
        // Comparing full lists catches an attempt too many as well as a missing one, and the wrong
        // order.
        EXPECT_EQ(targets(), expected) << name;
        QStringList references;
        for (const FhirContextEntry &entry : result.entries)
            references << entry.reference;
        EXPECT_EQ(references, found) << name;
        EXPECT_FALSE(result.certificateTrust) << name;
    }
}

TEST_F(PatientContextTest, ASearchSendsTheTokenTheProfileAndTheApiKey)
{
    // Set after the fixture has connected, so the key has to reach the header without a new
    // connection.
    environment.insert(u"HALVIX_FHIR_API_KEY"_s, u"api-key-1"_s);
    records.addPatient(u"p1"_s, u"Mustermann"_s, u"Erika"_s, u"1964-08-12"_s, u"4711"_s);
    const FhirPatientSearchResult result = search(u"Mustermann"_s);

    ASSERT_EQ(practice.requests().size(), 1);
    const HttpRequest &request = practice.requests().first();
    EXPECT_EQ(request.header("authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("accept"), "application/fhir+json");
    EXPECT_EQ(request.header("x-api-key"), "api-key-1");
    EXPECT_EQ(request.header("x-fhir-profile"), "https://fhir.t2med.de/StructureDefinition/FhirApiPatient|1.0.0");
    ASSERT_EQ(result.entries.size(), 1);
    // The label puts the given name first and turns the ISO birth date into the German form.
    EXPECT_EQ(result.entries.first().label, u"Erika Mustermann, geb. 12.08.1964"_s);
    EXPECT_EQ(result.entries.first().patientNumber, u"4711"_s);
}

TEST_F(PatientContextTest, ACertificateQuestionOnTheFirstRequestEndsTheSearch)
{
    // The fixture trusted the server's earlier certificate, so the new one raises the question
    // again.
    practice.setCertificate(testsupport::TestCertificate::generate(u"Another Practice"_s));
    // Connecting in the fixture may already have made handshakes, so only the difference counts.
    // The name "Mueller" is chosen because it has a second spelling that could follow.
    const int handshakesBefore = practice.handshakes();
    const FhirPatientSearchResult result = search(u"Mueller"_s);

    ASSERT_TRUE(result.certificateTrust);
    EXPECT_EQ(result.certificateTrust->info.fingerprint, practice.certificate().fingerprint());
    EXPECT_TRUE(result.entries.isEmpty());
    EXPECT_EQ(practice.handshakes() - handshakesBefore, 1) << "no spelling variant follows";
}

TEST_F(PatientContextTest, SearchAnswersMustBeBundlesOfPatients)
{
    // One bad entry spoils the whole answer: the valid patient before the OperationOutcome is not
    // returned either. Unlike the practitioner list, which takes each id once, the patient search
    // keeps duplicates.
    const struct {
        const char *name;
        HttpResponse answer;
        int entries;
        QString failure;
    } cases[] = {
        {"no entry member", jsonAnswer(R"({"resourceType":"Bundle"})"), 0, {}},
        {"duplicates kept in order",
            jsonAnswer(R"({"resourceType":"Bundle","entry":[{"resource":{"resourceType":"Patient","id":"a"}},)"
                       R"({"resource":{"resourceType":"Patient","id":"a"}}]})"),
            2, {}},
        {"not a bundle", jsonAnswer(R"({"resourceType":"Patient","id":"a"})"), 0,
            u"FormatException: Ungültiges Patienten-Suchergebnis"_s},
        {"entry not a list", jsonAnswer(R"({"resourceType":"Bundle","entry":{}})"), 0,
            u"FormatException: Ungültiges Patienten-Suchergebnis"_s},
        {"an OperationOutcome entry",
            jsonAnswer(R"({"resourceType":"Bundle","entry":[{"resource":{"resourceType":"Patient","id":"a"}},)"
                       R"({"resource":{"resourceType":"OperationOutcome"}}]})"),
            0, u"FormatException: Ungültiger Patient im Suchergebnis"_s},
        {"an entry without resource", jsonAnswer(R"({"resourceType":"Bundle","entry":[{}]})"), 0,
            u"FormatException: Ungültiger Patient im Suchergebnis"_s},
        {"an entry that is no object", jsonAnswer(R"({"resourceType":"Bundle","entry":[1]})"), 0,
            u"FormatException: Ungültiger Patient im Suchergebnis"_s},
        {"a patient without id",
            jsonAnswer(R"({"resourceType":"Bundle","entry":[{"resource":{"resourceType":"Patient"}}]})"), 0,
            u"FormatException: Ungültige oder fehlende Patienten-ID"_s},
        {"an error status", jsonAnswer(R"({"resourceType":"OperationOutcome"})", 500), 0,
            u"Bad state: HTTP 500 — unerwartete Antwort vom FHIR-Server"_s},
        {"no JSON object", jsonAnswer("[]"), 0, u"FormatException: Ungültige FHIR-Antwort vom Server"_s},
    };
    for (const auto &[name, answer, entries, failure] : cases) {
        practice.setHandler([answer](const HttpRequest &) { return answer; });
        practice.clearRequests();
        try {
            // Searching by number sends a single request, so no spelling variant blurs an answer
            // without entries.
            EXPECT_EQ(search({}, {}, {}, u"4711"_s).entries.size(), entries) << name;
            // Reached only when nothing was thrown, so a row that expects a failure is reported
            // here if the search succeeds.
            EXPECT_TRUE(failure.isEmpty()) << name;
        } catch (const FhirError &error) {
            EXPECT_EQ(error.textForm(), failure) << name;
        }
    }
}

TEST_F(PatientContextTest, AFailingSpellingVariantRaisesItsFailure)
{
    // The request is in the log before the handler runs, so a size of one means the first attempt.
    // Its bundle without entries makes the service go on to "Müller", which then gets the 503.
    practice.setHandler([this](const HttpRequest &) {
        return practice.requests().size() == 1 ? jsonAnswer(R"({"resourceType":"Bundle"})")
                                               : jsonAnswer(R"({"resourceType":"OperationOutcome"})", 503);
    });
    EXPECT_EQ(failureText([&] { search(u"Mueller"_s); }), u"Bad state: HTTP 503 — unerwartete Antwort vom FHIR-Server"_s);
    // The failure ends the search: "Mueller" and "Müller" are the only two requests, and the first
    // attempt's empty answer does not hide the error of the second.
    EXPECT_EQ(practice.requests().size(), 2);
}

TEST_F(PatientContextTest, WithoutAConnectionNothingIsRequested)
{
    // The disconnect may send something itself, so the log is cleared after it and must then stay
    // empty.
    awaitTask(service->disconnect());
    practice.clearRequests();
    EXPECT_EQ(failureText([&] { search(u"Mustermann"_s); }), u"Exception: Nicht mit t2med verbunden"_s);
    EXPECT_EQ(failureText([&] { awaitTask(service->searchPractitioners()); }), u"Bad state: Nicht mit t2med verbunden"_s);
    // The entry is written by hand, because patientEntry() would search first and fail there,
    // before the creation is tried.
    EXPECT_EQ(failureText([&] { create(FhirContextEntry {u"Patient/p1"_s, {}, {}, {}, {}}); }),
        u"Bad state: Nicht mit t2med verbunden"_s);
    EXPECT_TRUE(practice.requests().isEmpty());
}

// ---- Practitioners and organisations -----------------------------------------------------

QStringList labelsOf(const FhirResourceChoicesResult &result)
{
    // Joins id and label in one string, so one list comparison covers both and their order.
    QStringList labels;
    for (const FhirResourceChoice &choice : result.choices)
        labels << choice.id + u'=' + choice.label;
    return labels;
}

TEST_F(PatientContextTest, PractitionersAreReadAlongNextLinksAndTakenOnce)
{
    // Four resources at two a page: dr1 and dr2 on the first, the PractitionerRole and the
    // repeated dr1 on the second. The repeat falls on another page, so ids must be remembered
    // across pages and not just within one.
    records.pageSize = 2;
    records.addPractitioner(u"dr1"_s, u"Hausarzt"_s, u"Anna"_s);
    // Has no name at all, so its label falls back to the resource type.
    records.practitioners.append(QJsonObject {{u"resourceType"_s, u"Practitioner"_s}, {u"id"_s, u"dr2"_s}});
    records.practitioners.append(QJsonObject {{u"resourceType"_s, u"PractitionerRole"_s}, {u"id"_s, u"role1"_s}});
    records.addPractitioner(u"dr1"_s, u"Umbenannt"_s);

    // Whether the server sends the next link absolute or relative, the same two targets must
    // arrive. Pages count from zero, so _page=1 is the second.
    for (const bool relative : {false, true}) {
        records.relativeNextLinks = relative;
        practice.clearRequests();
        const FhirResourceChoicesResult result = awaitTask(service->searchPractitioners());
        // The role is passed over, and the first dr1 wins: the later name "Umbenannt" doesn't
        // replace its label.
        EXPECT_EQ(labelsOf(result), QStringList({u"dr1=Anna Hausarzt · ID dr1"_s, u"dr2=Practitioner · ID dr2"_s}))
            << "relative links: " << relative;
        EXPECT_EQ(targets(), QList<QByteArray>({"/aps/fhir/api/r4/Practitioner", "/aps/fhir/api/r4/Practitioner?_page=1"}));
    }
}

TEST_F(PatientContextTest, PagesAfterATokenRefreshGoOutWithTheNewToken)
{
    // One practitioner a page makes four pages, so the token runs out in the middle of the paging.
    records.pageSize = 1;
    for (const QString &id : {u"dr1"_s, u"dr2"_s, u"dr3"_s, u"dr4"_s})
        records.addPractitioner(id, u"Arzt"_s);
    // The refresh that the service makes when a page is refused needs a stored refresh token.
    awaitTask(secrets->saveFhirRefreshToken(u"refresh-1"_s));
    ExpiringToken token;
    // Requests that the token helper answers itself, such as the refused page, get its answer. The
    // others are answered from the records.
    practice.setHandler([this, &token](const HttpRequest &request) {
        return token.answer(request).value_or(*records.answer(request, practice.baseUrl()));
    });

    EXPECT_EQ(awaitTask(service->searchPractitioners()).choices.size(), 4);
    EXPECT_EQ(countPath(practice.requests(), u"/aps/fhir/api/r4/Practitioner"_s), 5)
        << "one page refused once, then each page once";
    // token-1 goes out with the first page and with the second, which is refused. token-2 then
    // carries the repeat of the second page and the third and fourth, so the new token is kept for
    // the pages that follow.
    EXPECT_EQ(ExpiringToken::sentWith(practice.requests(), "token-1"), 2);
    EXPECT_EQ(ExpiringToken::sentWith(practice.requests(), "token-2"), 3);
}

TEST_F(PatientContextTest, PagingStopsAtThePageLimitAndAtLinksThatLeaveTheSearch)
{
    // A few pages, where the program's limit takes twenty round trips.
    limits.searchPages = 4;
    // The limit is changed first and the service built anew with it. It searches without
    // connecting again.
    service = makeService();
    records.pageSize = 1;
    // Differs from the practice server in the host alone, and the next address in the port alone,
    // so each part is shown to be compared by itself.
    const QString otherHost = u"https://127.0.0.2:"_s + QString::number(practice.port());
    const QString otherPort = u"https://"_s + practice.host() + u":1"_s;
    // The link function gets the page's number, from zero, and the link the records would send,
    // and returns the one to send instead. With none the records' own link stays. The link back is
    // given on page 2, so pages 0, 1 and 2 are read before the loop is noticed, three requests in
    // all. An empty link resolves to the current page and is thus a loop after one request. With
    // five pages the fifth is not requested: the failure comes after the fourth.
    const struct {
        const char *name;
        int practitioners;
        std::function<QString(int, const QString &)> link;
        int requests;
        QString failure;
    } cases[] = {
        {"as many pages as the limit", 4, {}, 4, {}},
        {"one page more", 5, {}, 4, u"FormatException: Zu viele FHIR-Suchseiten"_s},
        {"a link back to a page already read", 5,
            [](int page, const QString &link) { return page == 2 ? u"Practitioner?_page=1"_s : link; }, 3,
            u"FormatException: FHIR-Suchseiten enthalten eine Schleife"_s},
        {"another host", 3, [&](int, const QString &) -> QString { return otherHost + u"/aps/fhir/api/r4/Practitioner?_page=1"_s; },
            1, u"FormatException: FHIR-Seitenverweis zeigt auf einen anderen Server"_s},
        {"another port", 3, [&](int, const QString &) -> QString { return otherPort + u"/aps/fhir/api/r4/Practitioner?_page=1"_s; },
            1, u"FormatException: FHIR-Seitenverweis zeigt auf einen anderen Server"_s},
        {"another path", 3, [](int, const QString &) { return u"Organization?_page=1"_s; }, 1,
            u"FormatException: FHIR-Seitenverweis zeigt auf einen anderen Server"_s},
        {"an empty link names the same page again", 3, [](int, const QString &) { return QString(); }, 1,
            u"FormatException: FHIR-Suchseiten enthalten eine Schleife"_s},
    };
    for (const auto &[name, count, link, requests, failure] : cases) {
        // Rows differ in their number of pages, so the list is refilled for each. At one
        // practitioner a page, the count is also the number of pages.
        records.practitioners.clear();
        for (int i = 0; i < count; ++i)
            records.addPractitioner(u"dr"_s + QString::number(i), u"Arzt"_s);
        records.nextLink = link;
        practice.clearRequests();
        try {
            EXPECT_EQ(awaitTask(service->searchPractitioners()).choices.size(), count) << name;
            EXPECT_TRUE(failure.isEmpty()) << name;
        } catch (const FhirError &error) {
            EXPECT_EQ(error.textForm(), failure) << name;
        }
        // Stands after the try block so that it also counts for the failing rows, where it shows
        // that the service did not follow the link it refused.
        EXPECT_EQ(practice.requests().size(), requests) << name;
    }
}

TEST_F(PatientContextTest, SearchPagesMustBeBundlesWithAtMostOneNextLink)
{
    // Two next links are refused even though each would be valid alone, since nothing says which
    // one to follow. A url that is not a string gets the same failure.
    const struct {
        const char *name;
        QByteArray page;
        QString failure;
    } cases[] = {
        {"not a bundle", R"({"resourceType":"Practitioner"})", u"FormatException: Ungültiges FHIR-Suchergebnis"_s},
        {"entry not a list", R"({"resourceType":"Bundle","entry":"x"})", u"FormatException: Ungültiges FHIR-Suchergebnis"_s},
        {"an entry without resource", R"({"resourceType":"Bundle","entry":[{"resource":1}]})",
            u"FormatException: Ungültiger Eintrag im FHIR-Suchergebnis"_s},
        {"a practitioner without id", R"({"resourceType":"Bundle","entry":[{"resource":{"resourceType":"Practitioner"}}]})",
            u"FormatException: Ungültige oder fehlende Practitioner-ID"_s},
        {"two next links",
            R"({"resourceType":"Bundle","link":[{"relation":"next","url":"Practitioner?p=2"},{"relation":"next","url":"Practitioner?p=3"}]})",
            u"FormatException: Ungültiger FHIR-Seitenverweis"_s},
        {"a next link without url", R"({"resourceType":"Bundle","link":[{"relation":"next","url":5}]})",
            u"FormatException: Ungültiger FHIR-Seitenverweis"_s},
    };
    for (const auto &[name, page, failure] : cases) {
        practice.setHandler([page](const HttpRequest &) { return jsonAnswer(page); });
        EXPECT_EQ(failureText([&] { awaitTask(service->searchPractitioners()); }), failure) << name;
    }
    // The body is an empty object without any detail, so the text for a 403 has to come from the
    // status alone.
    practice.setHandler([](const HttpRequest &) { return jsonAnswer("{}", 403); });
    EXPECT_EQ(failureText([&] { awaitTask(service->searchPractitioners()); }),
        u"Bad state: Zugriff verweigert (403) — API-Key ungültig, oder Demo-/Test-Key-Limit von 100 Aufrufen pro Serverprozess erreicht"_s);
}

TEST_F(PatientContextTest, OrganisationsAreThoseOfThePractitioner)
{
    // The blanks around the name must be gone from the label.
    records.addOrganization(u"dr1"_s, u"bs1"_s, u"  Praxis am Markt "_s);
    // Added by hand because this organisation is to have no name, which makes the label fall back
    // to the type.
    records.organizationsOf[u"dr1"_s].append(QJsonObject {{u"resourceType"_s, u"Organization"_s}, {u"id"_s, u"bs2"_s}});
    records.addOrganization(u"dr2"_s, u"bs3"_s, u"Filiale"_s);

    // bs3 belongs to dr2 and must not appear. The practitioner goes out as a query parameter, so
    // the choice is left to the server.
    const FhirResourceChoicesResult result = awaitTask(service->searchOrganizations(u"dr1"_s));
    EXPECT_EQ(labelsOf(result), QStringList({u"bs1=Praxis am Markt · ID bs1"_s, u"bs2=Organization · ID bs2"_s}));
    EXPECT_EQ(targets(), QList<QByteArray>({"/aps/fhir/api/r4/Organization?practitioner=dr1"}));

    // Ids that are empty, hold a blank or would start another query parameter are refused before a
    // request is built.
    for (const QString &id : {u""_s, u"dr 1"_s, u"dr1&x=1"_s}) {
        EXPECT_EQ(failureText([&] { awaitTask(service->searchOrganizations(id)); }),
            u"FormatException: Ungültige oder fehlende Arztrollen-ID"_s);
    }
    // Still the one request of the valid search above: the three refused ids sent nothing.
    EXPECT_EQ(practice.requests().size(), 1);
}

// Both calls finish before the loop body runs. The first question is left unanswered, so the
// second call has to ask again.
TEST_F(PatientContextTest, ListsMeetingAnUntrustedCertificateAskForTrust)
{
    records.addPractitioner(u"dr1"_s, u"Hausarzt"_s);
    practice.setCertificate(testsupport::TestCertificate::generate(u"Another Practice"_s));
    for (const FhirResourceChoicesResult &result :
        {awaitTask(service->searchPractitioners()), awaitTask(service->searchOrganizations(u"dr1"_s))}) {
        ASSERT_TRUE(result.certificateTrust);
        EXPECT_EQ(result.certificateTrust->host, practice.host());
        // A mismatch, not a first meeting: the fixture had already trusted another certificate for
        // this server.
        EXPECT_TRUE(result.certificateTrust->info.mismatch);
        EXPECT_TRUE(result.choices.isEmpty());
    }
}

// ---- Creating the transfer context -------------------------------------------------------

TEST_F(PatientContextTest, CreatingAContextPostsTheEncounterReadsItBackAndSelectsIt)
{
    choosableTarget();
    const FhirContextEntry patient = patientEntry();
    // Created after the preparation and before the creation, so the single signal counted below
    // belongs to the new selection.
    QSignalSpy changed(service.get(), &FhirContextService::changed);
    // Removes the patient search that patientEntry() sent, leaving the POST and the read that
    // follows it.
    practice.clearRequests();

    const FhirPatientContextResult result = create(patient);

    ASSERT_TRUE(result.context);
    EXPECT_FALSE(result.certificateTrust);
    // Compares the pointers: the service hands out the very object it has selected, on which
    // verifySelectedContext() relies later.
    EXPECT_EQ(service->selectedContext(), result.context);
    EXPECT_EQ(changed.size(), 1);
    const FhirPatientContext &context = *result.context;
    EXPECT_EQ(context.patientId, u"p1"_s);
    EXPECT_EQ(context.patientNumber, u"4711"_s);
    EXPECT_EQ(context.patientLabel, u"Erika Mustermann, geb. 12.08.1964"_s);
    // The id of the first Encounter in the records. It reaches the service through the location of
    // the POST's answer and is then used in the path of the second request.
    EXPECT_EQ(context.kontextId, u"1"_s);
    EXPECT_EQ(context.fhirBaseUrl, baseUrl());
    EXPECT_EQ(context.practitionerId, u"dr1"_s);
    EXPECT_EQ(context.organizationId, u"bs1"_s);
    // The records' Encounter names no episode of care, and that is valid: the field stays empty
    // and the creation succeeds.
    EXPECT_EQ(context.episodeOfCareId, std::nullopt);

    ASSERT_EQ(practice.requests().size(), 2);
    const HttpRequest &post = practice.requests().at(0);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, "/aps/fhir/api/r4/Encounter");
    EXPECT_EQ(post.header("content-type"), "application/fhir+json");
    EXPECT_EQ(post.header("authorization"), "Bearer token-1");
    // Compared byte for byte, including the order of the members. That order is not alphabetical,
    // while QJsonObject sorts its keys, so building the body with that class would break this
    // check.
    EXPECT_EQ(post.body,
        R"({"resourceType":"Encounter","meta":{"profile":["https://fhir.t2med.de/StructureDefinition/FhirApiEncounter|1.0.0"]},)"
        R"("subject":{"reference":"Patient/p1"},"participant":[{"individual":{"reference":"Practitioner/dr1"}}],)"
        R"("serviceProvider":{"reference":"Organization/bs1"}})");
    EXPECT_EQ(practice.requests().at(1).target, "/aps/fhir/api/r4/Encounter/1");

    // The same choices again make a second Encounter. Nothing is reused, and the earlier context
    // remains valid as an object but is no longer the selected one.
    const FhirPatientContextResult again = create(patient);
    EXPECT_EQ(service->selectedContext(), again.context) << "a new creation replaces the selection";
    EXPECT_NE(again.context, result.context);
    EXPECT_EQ(records.encounters.size(), 2);
}

using Encounter = QJsonObject;

// Builds the list that replaces an Encounter's participants. An id may occur twice, which a case
// below needs to show that repeats of one practitioner still count as one.
QJsonArray participants(const QStringList &practitioners)
{
    QJsonArray list;
    for (const QString &id : practitioners)
        list.append(QJsonObject {{u"individual"_s, QJsonObject {{u"reference"_s, QString(u"Practitioner/"_s + id)}}}});
    return list;
}

// Takes whole references instead of ids, so that a case can name a resource of another type. An
// empty list of references gives an empty array.
QJsonArray episodes(const QStringList &references)
{
    QJsonArray list;
    for (const QString &reference : references)
        list.append(QJsonObject {{u"reference"_s, reference}});
    return list;
}

TEST_F(PatientContextTest, TheCreatedContextCountsOnlyAsTheServerConfirmsIt)
{
    choosableTarget();
    const FhirContextEntry patient = patientEntry();
    using Location = std::function<std::optional<QByteArray>(const QString &)>;
    // For an Encounter that names exactly one practitioner, but not the chosen one. The next text
    // is for one where no single answer can be read, because there are two different practitioners
    // or no practice site.
    const QString mismatch = u"Bad state: t2med hat einen anderen Behandler oder Behandlungsort zugeordnet. Bitte die Auswahl prüfen."_s;
    const QString notUnique = u"FormatException: Der t2med-Kontext enthält keinen eindeutigen Behandler oder Behandlungsort"_s;
    // Status and location shape the answer to the POST, while alter changes the Encounter as it is
    // read back afterwards. A location function that returns nothing leaves the header out, and an
    // empty function keeps the records' usual location. The first row shows that a relative
    // location with a version suffix still yields the plain id. Rows with an empty failure are
    // expected to succeed, and episode is compared only for those.
    const struct {
        const char *name;
        int status;
        Location location;
        std::function<void(Encounter &)> alter;
        QString failure;
        std::optional<QString> episode;
    } cases[] = {
        {"a relative location with its version", 201, [](const QString &id) { return std::optional<QByteArray>("Encounter/" + id.toUtf8() + "/_history/1"); }, {}, {}, {}},
        {"the same practitioner twice", 201, {}, [](Encounter &e) { e[u"participant"_s] = participants({u"dr1"_s, u"dr1"_s}); }, {}, {}},
        {"one episode of care", 201, {}, [](Encounter &e) { e[u"episodeOfCare"_s] = episodes({u"EpisodeOfCare/f1"_s}); }, {}, u"f1"_s},
        {"an empty list of episodes", 201, {}, [](Encounter &e) { e[u"episodeOfCare"_s] = QJsonArray(); }, {}, {}},
        {"status 200 instead of 201", 200, {}, {}, u"Bad state: HTTP 200 — unerwartete Antwort vom FHIR-Server"_s, {}},
        {"no location", 201, [](const QString &) { return std::optional<QByteArray>(); }, {},
            u"FormatException: t2med lieferte keine gültige Kontext-ID"_s, {}},
        {"a location on another server", 201, [](const QString &id) { return std::optional<QByteArray>("https://127.0.0.2/aps/fhir/api/r4/Encounter/" + id.toUtf8()); }, {},
            u"FormatException: t2med lieferte keine gültige Kontext-ID"_s, {}},
        {"a location of another type", 201, [](const QString &id) { return std::optional<QByteArray>("Patient/" + id.toUtf8()); }, {},
            u"FormatException: t2med lieferte keine gültige Kontext-ID"_s, {}},
        {"another practitioner assigned", 201, {}, [](Encounter &e) { e[u"participant"_s] = participants({u"dr9"_s}); }, mismatch, {}},
        {"another practice site assigned", 201, {}, [](Encounter &e) { e[u"serviceProvider"_s] = QJsonObject {{u"reference"_s, u"Organisation/bs9"_s}}; }, mismatch, {}},
        {"two practitioners", 201, {}, [](Encounter &e) { e[u"participant"_s] = participants({u"dr1"_s, u"dr2"_s}); }, notUnique, {}},
        {"no practice site", 201, {}, [](Encounter &e) { e.remove(u"serviceProvider"_s); }, notUnique, {}},
        {"another patient", 201, {}, [](Encounter &e) { e[u"subject"_s] = QJsonObject {{u"reference"_s, u"Patient/p2"_s}}; },
            u"Bad state: Der t2med-Kontext gehört nicht zum ausgewählten Patienten. Es wurde nichts übertragen."_s, {}},
        {"another id", 201, {}, [](Encounter &e) { e[u"id"_s] = u"99"_s; }, u"FormatException: Der t2med-Kontext ist ungültig"_s, {}},
        {"two episodes of care", 201, {}, [](Encounter &e) { e[u"episodeOfCare"_s] = episodes({u"EpisodeOfCare/f1"_s, u"EpisodeOfCare/f2"_s}); },
            u"FormatException: Der t2med-Behandlungsfall ist nicht eindeutig"_s, {}},
        {"an episode of care of another type", 201, {}, [](Encounter &e) { e[u"episodeOfCare"_s] = episodes({u"Encounter/f1"_s}); },
            u"FormatException: Ungültige Behandlungsfall-Referenz"_s, {}},
    };
    for (const auto &[name, status, location, alter, failure, episode] : cases) {
        // All three are set in each row, with empty functions where a row has none, so nothing
        // carries over from the row before.
        records.createStatus = status;
        records.location = location;
        records.alterOnRead = alter;
        // Without this, the context selected by an earlier row would still be there, and the null
        // check for a failing row would prove nothing.
        service->clearSelectedPatient();
        // The records number Encounters from one, so with three already created the next has the
        // id 4.
        const qsizetype created = records.encounters.size();
        try {
            const FhirPatientContextResult result = create(patient);
            EXPECT_TRUE(failure.isEmpty()) << name;
            ASSERT_TRUE(result.context) << name;
            EXPECT_EQ(result.context->kontextId, QString::number(created + 1)) << name;
            EXPECT_EQ(result.context->episodeOfCareId, episode) << name;
            EXPECT_EQ(service->selectedContext(), result.context) << name;
        } catch (const FhirError &error) {
            EXPECT_EQ(error.textForm(), failure) << name;
            // A failure after the POST must not leave a half-confirmed selection behind.
            EXPECT_EQ(service->selectedContext(), nullptr) << name;
        }
        // Holds for failing rows too: the service does not take the Encounter back when its check
        // fails.
        EXPECT_EQ(records.encounters.size(), created + 1) << name << ": the Encounter stays in the practice system";
    }
}

TEST_F(PatientContextTest, ChoicesAreCheckedBeforeAnythingIsSent)
{
    // Each row has one bad choice and two good ones, so the text tells which check refused it. The
    // patient entry carries only its reference, which is enough for the check.
    const struct {
        FhirContextEntry patient;
        QString practitioner;
        QString organization;
        QString failure;
    } cases[] = {
        {{u"Encounter/p1"_s, {}, {}, {}, {}}, u"dr1"_s, u"bs1"_s, u"FormatException: Bitte einen gültigen Patienten auswählen"_s},
        {{u"Patient/p1"_s, {}, {}, {}, {}}, u"../dr1"_s, u"bs1"_s, u"FormatException: Ungültige oder fehlende Arztrollen-ID"_s},
        {{u"Patient/p1"_s, {}, {}, {}, {}}, u"dr1"_s, u""_s, u"FormatException: Ungültige oder fehlende Behandlungsort-ID"_s},
    };
    for (const auto &[patient, practitioner, organization, failure] : cases)
        EXPECT_EQ(failureText([&] { create(patient, practitioner, organization); }), failure);
    // Checked once after all rows. A POST sent before the last check would leave an Encounter
    // behind for a choice that was then refused.
    EXPECT_TRUE(practice.requests().isEmpty());
}

// A repeated POST would leave a second Encounter in the practice system.
TEST_F(PatientContextTest, AnEncounterIsPostedOnceEvenWhenTheConnectionDropsBeforeTheAnswer)
{
    choosableTarget();
    const FhirContextEntry patient = patientEntry();
    // The records answer first and so store the Encounter, and only then is the connection
    // dropped. The service cannot tell this from a request that was lost.
    practice.setHandler([this](const HttpRequest &request) {
        HttpResponse answer = *records.answer(request, practice.baseUrl());
        answer.dropConnection = request.method == "POST";
        return answer;
    });
    practice.clearRequests();

    EXPECT_EQ(failureText([&] { create(patient); }),
        u"Verbindung unterbrochen: Der FHIR-Server hat die Verbindung vor seiner Antwort geschlossen"_s);
    // One request and one stored Encounter: the service neither repeats the POST nor tries to read
    // back an Encounter whose id it did not learn.
    EXPECT_EQ(practice.requests().size(), 1);
    EXPECT_EQ(records.encounters.size(), 1);
    EXPECT_EQ(service->selectedContext(), nullptr);
}

TEST_F(PatientContextTest, ACreationMeetingAnUntrustedCertificateAsksForTrust)
{
    choosableTarget();
    // Has to come before the certificate changes, because the search behind it would otherwise end
    // in the same question.
    const FhirContextEntry patient = patientEntry();
    practice.setCertificate(testsupport::TestCertificate::generate(u"Another Practice"_s));
    const FhirPatientContextResult result = create(patient);
    // The question comes back as a result, not as a failure, and without a context, so a caller
    // has to look at both fields.
    EXPECT_TRUE(result.certificateTrust);
    EXPECT_FALSE(result.context);
    EXPECT_EQ(service->selectedContext(), nullptr);
}

TEST_F(PatientContextTest, ClearingTheSelectionDuringACreationEndsItWithoutSelecting)
{
    choosableTarget();
    const FhirContextEntry patient = patientEntry();
    // Leaves a context selected, so that the clearing in the handler has something to remove and
    // therefore notifies.
    const auto previous = create(patient).context;
    QSignalSpy changed(service.get(), &FhirContextService::changed);
    // The handler runs while create() is still waiting for its answer. When the answer arrives,
    // the service has to notice that the selection was cleared in the meantime and must not put
    // the new context in its place.
    practice.setHandler([this](const HttpRequest &request) {
        if (request.method == "POST")
            service->clearSelectedPatient(); // the user starts a new chat while the Encounter is created
        return *records.answer(request, practice.baseUrl());
    });

    EXPECT_EQ(failureText([&] { create(patient); }), u"Bad state: Die Verbindung oder Patientenauswahl wurde geändert"_s);
    EXPECT_EQ(service->selectedContext(), nullptr);
    EXPECT_EQ(changed.size(), 1) << "only the clearing notified";
    // One from the earlier creation and one from the interrupted one.
    EXPECT_EQ(records.encounters.size(), 2) << "the Encounter remains in the practice system";
    EXPECT_NE(previous, nullptr);

    // In this second round the selection is empty before and after, so comparing the selected
    // context alone would show no change. The creation must fail all the same, which it can only
    // do by a count that moves with each clearing.
    practice.setHandler([this](const HttpRequest &request) {
        if (request.method == "POST")
            service->clearSelectedPatient(); // nothing selected: only the revision moves on
        return *records.answer(request, practice.baseUrl());
    });
    EXPECT_EQ(failureText([&] { create(patient); }), u"Bad state: Die Verbindung oder Patientenauswahl wurde geändert"_s);
    EXPECT_EQ(changed.size(), 1) << "clearing with nothing selected notifies nobody";
}

// ---- Verifying the selected context --------------------------------------------------------

TEST_F(PatientContextTest, TheSelectedContextIsVerifiedAgainstTheServerAndTheSelection)
{
    choosableTarget();
    const auto context = create(patientEntry()).context;
    ASSERT_TRUE(context);
    // Success shows by the absence of an exception. It is checked first, so the failures below
    // come from the changes made in between.
    awaitTask(service->verifySelectedContext(context));

    // Equal in all its fields, but another object. A caller therefore has to keep the pointer it
    // was given and cannot rebuild a context from its values.
    const auto equalCopy = std::make_shared<const FhirPatientContext>(*context);
    EXPECT_EQ(failureText([&] { awaitTask(service->verifySelectedContext(equalCopy)); }),
        u"Bad state: Das ausgewählte Patientenziel wurde geändert"_s)
        << "contexts are compared by identity";

    const QString changedText = u"Bad state: Der t2med-Kontext hat sich geändert. Bitte den Patienten erneut auswählen."_s;
    // The context was created without an episode of care. One that turns up later counts as a
    // change, even though patient, practitioner and practice site are the same.
    records.alterOnRead = [](Encounter &e) { e[u"episodeOfCare"_s] = episodes({u"EpisodeOfCare/f1"_s}); };
    EXPECT_EQ(failureText([&] { awaitTask(service->verifySelectedContext(context)); }), changedText);
    EXPECT_EQ(service->selectedContext(), context) << "the selection is not replaced by the fresh reading";

    // Restores the unchanged Encounter, so that the next failure can only come from the clearing.
    records.alterOnRead = {};
    // Clears the selection while the verification waits for its answer. The server then confirms
    // the context, but the service has to compare with the selection again after the wait, and
    // reports the same text as for a changed Encounter.
    practice.setHandler([this](const HttpRequest &request) {
        service->clearSelectedPatient();
        return *records.answer(request, practice.baseUrl());
    });
    EXPECT_EQ(failureText([&] { awaitTask(service->verifySelectedContext(context)); }), changedText);
}

} // namespace
} // namespace fhirtest
