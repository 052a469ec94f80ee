// The record tools of the agent: argument checks, the research scope, the load window, the
// budgets of a read, the search over documents and what is kept from one message to the next.
#include "core/assistant/agent/document_text_service.h"
#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/pdf/pdf_engine.h"
#include "core/practice/fhir/fhir_error.h"
#include "core/practice/record/eakte_agent_tools.h"
#include "core/practice/record/eakte_document_cache.h"
#include "core/practice/record/eakte_record_source.h"
#include "core/practice/record/eakte_tool_filter.h"

#include "support/await_task.h"
#include "support/test_pdf_builder.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <ctime>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::TestPdfPage;
using Json = JsonText::Json;

namespace {

// The practice system as the tools see it: the whole record for every load (the tools filter
// the days themselves), documents by key, and practitioners; every request recorded.
class FakeRecordSource final : public EAkteRecordSource {
public:
    // The arguments of one load; nullopt means that side of the window was left open.
    struct Load {
        QString patientId;
        std::optional<QString> start;
        std::optional<QString> end;
    };

    QCoro::Task<FhirEAkteLoadResult> loadEAkte(
        QString patientId, std::optional<QString> start, std::optional<QString> end) override
    {
        // Recorded before the outcome is decided, so a load refused for its certificate counts as
        // well.
        loads.append({patientId, start, end});
        FhirEAkteLoadResult result;
        // An unconfirmed certificate comes back as a result without entries, not as an exception.
        if (untrusted)
            result.certificateTrust = FhirCertificateTrustResult {};
        else
            result.entries = entries;
        co_return result;
    }

    QCoro::Task<FhirEAkteDocumentResult> downloadEAkteDocument(QString key) override
    {
        downloads.append(key);
        // The hook runs after the request is recorded and before any failure, so a test can make
        // the run stale and let the same download fail.
        if (onDownload)
            onDownload();
        if (failing.contains(key))
            throw FhirError(FhirError::Kind::general, u"Dokument nicht erreichbar"_s);
        const auto file = files.constFind(key);
        if (file == files.cend())
            throw FhirError(FhirError::Kind::state, u"Kein Dokument "_s + key);
        co_return FhirEAkteDocumentResult {std::nullopt, EAkteDocumentFile(file->first, file->second, key)};
    }

    QCoro::Task<FhirResourceChoicesResult> searchPractitioners() override
    {
        // Counted before the failure, so a failed attempt shows in the number.
        ++practitionerSearches;
        if (practitionersFail)
            throw FhirError(FhirError::Kind::general, u"Praxisverwaltung nicht erreichbar"_s);
        co_return FhirResourceChoicesResult {std::nullopt, practitioners};
    }

    void addText(const QString &key, const QString &text) { files.insert(key, {text.toUtf8(), u"text/plain"_s}); }

    QList<EAkteEntry> entries;
    QHash<QString, std::pair<QByteArray, QString>> files; // bytes and content type by key
    QSet<QString> failing;
    bool untrusted = false;
    QList<FhirResourceChoice> practitioners;
    bool practitionersFail = false;
    std::function<void()> onDownload;
    QList<Load> loads;
    QStringList downloads;
    int practitionerSearches = 0;
};

// A fixed local time of day, which reappears in the cited sources as "09:30".
QDateTime at(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(9, 30));
}

// An empty content type becomes no type at all, which leaves the file name as the only hint to the
// kind of document.
EAkteDocumentRef document(const QString &key, const QString &title, const QString &contentType = u"text/plain"_s)
{
    return {key, title, contentType.isEmpty() ? std::nullopt : std::optional<QString>(contentType)};
}

// Uses the title as the kind too. List answers leave out a kind equal to the title, so tests that
// look at `kind` build their entries directly.
EAkteEntry entry(const QString &key, std::optional<QDateTime> date, const QString &title, const QString &text = {},
    QList<EAkteDocumentRef> documents = {})
{
    return EAkteEntry({.key = key, .date = date, .title = title, .kind = title, .text = text, .documents = documents});
}

std::string utf8(const QString &value)
{
    return value.toStdString();
}

// Falls back to the JSON text for other types, so a wrong type shows up in the failure message
// instead of throwing.
std::string text(const Json &value)
{
    return value.is_string() ? value.get<std::string>() : value.dump();
}

class EAkteAgentToolsTest : public ::testing::Test {
protected:
    // Each call makes a new tool set, as for a new message, while records, document texts and
    // cache stay shared. The returned reference remains valid when further sets are made, because
    // the vector holds pointers and not the sets themselves.
    EAkteAgentTools &tools(std::optional<QDate> from = std::nullopt, std::optional<QDate> to = std::nullopt)
    {
        EAkteAgentTools::Run run;
        run.patient.patientId = u"p1"_s;
        run.patient.fhirBaseUrl = u"https://praxis.example/fhir"_s;
        run.patient.patientLabel = u"Weber, Anna"_s;
        run.scopeFrom = from;
        run.scopeTo = to;
        // Reads the member at the time of asking, so a test can end the run in the middle of a
        // call.
        run.isCurrent = [this] { return current; };
        // Writes one line per report, for example "Scan 1/1 2/3" for the second of three pages in
        // the only document.
        run.onProgress = [this](const QString &title, int document, int documents, int page, int pages) {
            progress.append(title + u" "_s + QString::number(document) + u"/"_s + QString::number(documents) + u" "_s
                + QString::number(page) + u"/"_s + QString::number(pages));
        };
        toolSets.push_back(std::make_unique<EAkteAgentTools>(records, documentTexts, cache, std::move(run)));
        return *toolSets.back();
    }

    Json call(EAkteAgentTools &set, const QString &name, const Json &arguments = Json::object())
    {
        return awaitTask(set.call(name, arguments));
    }

    // Uses the newest tool set and makes one if there is none. A test that calls tools() in
    // between therefore also switches the set used here.
    Json call(const QString &name, const Json &arguments = Json::object())
    {
        return call(toolSets.empty() ? tools() : *toolSets.back(), name, arguments);
    }

    // Keeps the order of the answer, so comparisons cover sorting and numbering together.
    QStringList ids(const Json &list) const
    {
        QStringList result;
        for (const Json &item : list)
            result.append(JsonText::qtext(item["id"].get<std::string>()));
        return result;
    }

    FakeRecordSource records;
    PdfEngine engine;
    // Scanned pages are read by "image recognition" from this list, in order.
    QStringList recognized;
    // Each recognition uses up one text, and an empty list makes the page fail. Tests therefore
    // choose how many pages succeed by the number of texts, and a page recognized twice would be
    // noticed.
    DocumentTextService documentTexts {engine, [this](QByteArray) -> QCoro::Task<QString> {
        if (recognized.isEmpty())
            throw UserError(u"Seite unleserlich"_s);
        co_return recognized.takeFirst();
    }};
    // Shared by the tool sets of one test, which is how tests tell what outlives a message from
    // what belongs to one set.
    EAkteDocumentCache cache;
    bool current = true;
    QStringList progress;
    // Declared last so that the sets are destroyed before the members handed to them.
    std::vector<std::unique_ptr<EAkteAgentTools>> toolSets;
};

TEST_F(EAkteAgentToolsTest, InvalidArgumentsAnswerWithTheMessageAndLoadNothing)
{
    // Several cases sit just beside valid input. 2023 is no leap year, and neither is 1900, being
    // divisible by 100 but not by 400. The full-width digits are digits in Unicode but not in the
    // required format. 5.0 is whole in value yet not an integer in JSON. Blank ids do not count as
    // ids, while the lower-case "d4" counts as a fourth document.
    const struct {
        const char *tool;
        Json arguments;
        std::string error;
    } cases[] = {
        {"lese_eakte", {}, "Unbekanntes eAkte-Werkzeug: lese_eakte"},
        {"list_eakte", {{"query", 5}}, "query muss Text sein"},
        {"search_eakte", {{"author", Json::array()}}, "author muss Text sein"},
        {"list_eakte", {{"onlyWithDocuments", "ja"}}, "onlyWithDocuments muss boolesch sein"},
        {"list_eakte", {{"from", "2024-02-30"}}, "from ist kein gültiges Datum"},
        {"list_eakte", {{"from", "2023-02-29"}}, "from ist kein gültiges Datum"},
        {"list_eakte", {{"to", "1900-02-29"}}, "to ist kein gültiges Datum"},
        {"list_eakte", {{"to", "2024-13-01"}}, "to ist kein gültiges Datum"},
        {"list_eakte", {{"to", "3.2.2024"}}, "to muss im Format JJJJ-MM-TT angegeben werden"},
        {"list_eakte", {{"to", 20240203}}, "to muss im Format JJJJ-MM-TT angegeben werden"},
        {"list_eakte", {{"to", "２０２４-02-03"}}, "to muss im Format JJJJ-MM-TT angegeben werden"},
        {"list_eakte", {{"from", "2024-03-02"}, {"to", "2024-03-01"}}, "from darf nicht nach to liegen"},
        {"list_eakte", {{"fileTypes", "pdf"}}, R"(fileTypes muss eine Liste aus "pdf", "image" oder "text" sein)"},
        {"list_eakte", {{"fileTypes", {1}}}, R"(fileTypes muss eine Liste aus "pdf", "image" oder "text" sein)"},
        {"list_eakte", {{"fileTypes", {"doc "}}}, "Unbekannter Dateityp \"doc \". Erlaubt: pdf, image, text."},
        {"list_eakte", {{"sort", "newest"}}, R"(sort muss "newestFirst" oder "oldestFirst" sein)"},
        {"list_eakte", {{"limit", 0}}, "limit muss eine positive ganze Zahl sein"},
        {"list_eakte", {{"limit", -3}}, "limit muss eine positive ganze Zahl sein"},
        {"list_eakte", {{"limit", 5.0}}, "limit muss eine positive ganze Zahl sein"},
        {"list_eakte", {{"limit", "10"}}, "limit muss eine positive ganze Zahl sein"},
        {"read_eakte", {{"entries", "E1"}}, "entries muss eine Liste von IDs sein"},
        {"read_eakte", {{"documents", {1}}}, "documents muss eine Liste von IDs sein"},
        {"read_eakte", {{"entries", {"E1"}}, {"page", 0}}, "page muss positiv und offset nicht negativ sein"},
        {"read_eakte", {{"entries", {"E1"}}, {"offset", -1}}, "page muss positiv und offset nicht negativ sein"},
        {"read_eakte", {{"entries", {"E1"}}, {"page", 1.5}}, "page muss positiv und offset nicht negativ sein"},
        {"read_eakte", {{"entries", {"E1"}}, {"query", true}}, "query muss Text sein"},
        {"read_eakte", {{"entries", {" ", ""}}},
            "Mindestens eine Eintrags-ID (E…) oder Dokument-ID (D…) aus den Suchergebnissen angeben."},
        {"read_eakte", {{"entries", {"E1", "E2", "E3", "E4", "E5", "E6", "E7", "E8", "E9"}}},
            "Höchstens 8 Einträge und 3 Dokumente pro Aufruf."},
        {"read_eakte", {{"documents", {"D1", "D2", "D3", "d4"}}}, "Höchstens 8 Einträge und 3 Dokumente pro Aufruf."},
    };
    EAkteAgentTools &set = tools();
    for (const auto &c : cases) {
        const Json result = call(set, QString::fromLatin1(c.tool), c.arguments);
        // Comparing the whole answer as text also catches any member besides `error`.
        EXPECT_EQ(result.dump(), Json({{"error", c.error}}).dump()) << c.tool << " " << c.arguments.dump();
    }
    EXPECT_TRUE(records.loads.isEmpty());
}

TEST_F(EAkteAgentToolsTest, AcceptedArgumentsAreTrimmedLoweredAndBounded)
{
    // The days run from 16 January to 29 February 2024, so the leap day holds exactly one entry,
    // the one for day 45.
    for (int day = 1; day <= 45; ++day)
        records.entries.append(entry(u"k"_s + QString::number(day), at(2024, 1, 15).addDays(day), u"Befund"_s));
    // Lies in 2023, outside the date filters below. It has one document without a type, one of an
    // unsupported type and one image.
    records.entries.append(entry(u"pdf"_s, at(2023, 5, 2), u"Röntgen"_s, {},
        {document(u"a"_s, u"Befund.PDF"_s, {}), document(u"b"_s, u"Brief"_s, u"application/msword"_s),
            document(u"c"_s, u"Foto"_s, u"image/jpeg"_s)}));

    // Blanks around a date are trimmed, and a blank date counts as not given. Without `limit`, 30
    // entries are shown, while `matches` still counts the 45 that fit.
    const Json all = call(u"list_eakte"_s, {{"from", " 2024-01-02 "}, {"to", "  "}});
    EXPECT_EQ(all["activeFrom"], "2024-01-02");
    EXPECT_FALSE(all.contains("activeTo"));
    EXPECT_EQ(all["matches"], 45);
    EXPECT_EQ(all["entries"].size(), 30u);
    EXPECT_EQ(all["hint"], "Es werden 30 von 45 passenden Einträgen angezeigt. Mit limit, sort oder weiteren Filtern eingrenzen.");
    const Json capped = call(u"list_eakte"_s, {{"from", "2024-01-02"}, {"limit", 80}});
    EXPECT_EQ(capped["entries"].size(), 45u);
    EXPECT_FALSE(capped.contains("hint"));

    // Ids follow the dates, newest first, and not the order of the record: the last entry added is
    // E1.
    const Json leap = call(u"list_eakte"_s, {{"from", "2024-02-29"}, {"to", "2024-02-29"}});
    EXPECT_EQ(ids(leap["entries"]), QStringList {u"E1"_s}) << "29 February 2024 is a day of its own";

    // File types are trimmed and lowered, and blank ones are dropped. The untyped document is
    // recognized by the ending of its name. D2 is filtered out but keeps its number, hence D1 and
    // D3.
    const Json typed = call(u"list_eakte"_s, {{"fileTypes", {"PDF", " image ", ""}}});
    ASSERT_EQ(typed["entries"].size(), 1u);
    EXPECT_EQ(typed["entries"][0]["documents"].dump(),
        R"([{"id":"D1","title":"Befund.PDF"},{"id":"D3","title":"Foto","type":"image/jpeg"}])");
    EXPECT_EQ(typed["matchingDocuments"], 2);
    const Json pdfOnly = call(u"list_eakte"_s, {{"fileTypes", {"pdf"}}});
    EXPECT_EQ(pdfOnly["entries"][0]["documents"].dump(), R"([{"id":"D1","title":"Befund.PDF"}])")
        << "a word-processor type is no type the tools know";

    // Terms are split at commas, semicolons and blanks, lowered and freed of duplicates; the
    // second argument is the shortest length kept. With 2, "a" is dropped, with 1 it stays.
    EXPECT_EQ(EAkteToolFilter::terms(u"a, bb;CC  bb"_s, 2), (QStringList {u"bb"_s, u"cc"_s}));
    EXPECT_EQ(EAkteToolFilter::terms(u"a"_s, 1), QStringList {u"a"_s});
}

TEST_F(EAkteAgentToolsTest, QueryRanksAndKindNeedsEveryTerm)
{
    records.entries = {
        entry(u"a"_s, at(2024, 3, 1), u"Röntgen Thorax"_s),
        EAkteEntry({.key = u"b"_s, .date = at(2024, 2, 1), .title = u"Knie rechts"_s, .kind = u"Röntgen"_s}),
        entry(u"c"_s, at(2024, 1, 1), u"Labor"_s),
    };
    // E2 matches both terms, one in its title and one in its kind, and so comes before the newer
    // E1, which matches only one.
    EXPECT_EQ(ids(call(u"list_eakte"_s, {{"query", "röntgen knie"}})["entries"]), (QStringList {u"E2"_s, u"E1"_s}));
    // As a `kind` filter the same words must both be found. The title is searched too, since
    // "knie" stands only there.
    EXPECT_EQ(ids(call(u"list_eakte"_s, {{"kind", "röntgen knie"}})["entries"]), QStringList {u"E2"_s});
    const Json shortQuery = call(u"search_eakte"_s, {{"query", "x"}});
    EXPECT_EQ(shortQuery.dump(), call(u"list_eakte"_s).dump()) << "a query of short terms only lists";
    EXPECT_TRUE(records.downloads.isEmpty());
}

// The scope of the screen, 2024 here, which a request may narrow but never leave.
TEST_F(EAkteAgentToolsTest, RequestsStayInsideTheScope)
{
    records.entries = {entry(u"a"_s, at(2024, 6, 1), u"Befund"_s), entry(u"b"_s, at(2023, 6, 1), u"Alt"_s)};
    // A flag is set when the scope cut the request on that side, and a side left open counts as
    // cut. Asking for exactly the first and last day of the scope sets neither flag.
    const struct {
        Json arguments;
        const char *activeFrom;
        const char *activeTo;
        bool restrictedFrom;
        bool restrictedTo;
    } cases[] = {
        {Json::object(), "2024-01-01", "2024-12-31", true, true},
        {{{"from", "2023-06-01"}}, "2024-01-01", "2024-12-31", true, true},
        {{{"from", "2024-03-01"}, {"to", "2025-02-01"}}, "2024-03-01", "2024-12-31", false, true},
        {{{"from", "2024-01-01"}, {"to", "2024-12-31"}}, "2024-01-01", "2024-12-31", false, false},
    };
    EAkteAgentTools &set = tools(QDate(2024, 1, 1), QDate(2024, 12, 31));
    for (const auto &c : cases) {
        const Json result = call(set, u"list_eakte"_s, c.arguments);
        EXPECT_EQ(result["activeFrom"], c.activeFrom) << c.arguments.dump();
        EXPECT_EQ(result["activeTo"], c.activeTo) << c.arguments.dump();
        EXPECT_EQ(result.contains("scopeRestrictedFrom"), c.restrictedFrom) << c.arguments.dump();
        EXPECT_EQ(result.contains("scopeRestrictedTo"), c.restrictedTo) << c.arguments.dump();
        // The fake returns the entry of 2023 as well, so the tools themselves must drop it.
        EXPECT_EQ(ids(result["entries"]), QStringList {u"E1"_s}) << c.arguments.dump();
    }
    EXPECT_EQ(call(set, u"list_eakte"_s)["scopeRestrictedFrom"], "2024-01-01");

    // Forgets the loads made by the cases above, so the check below concerns this request alone.
    records.loads.clear();
    // No day is left between 1 January 2025 and the end of the scope, so the answer comes without
    // asking the server.
    const Json outside = call(set, u"search_eakte"_s, {{"from", "2025-01-01"}, {"query", "befund"}});
    EXPECT_EQ(outside.dump(),
        R"({"totalLoadedEntries":0,"matches":0,"documentsIndexed":false,"complete":true,)"
        R"("scopeRestrictedFrom":"2024-01-01","scopeRestrictedTo":"2024-12-31","entries":[],)"
        R"("hint":"Der angefragte Zeitraum liegt außerhalb des aktuell eingestellten eAkte-Filters."})");
    EXPECT_TRUE(records.loads.isEmpty());
    EXPECT_EQ(call(tools(QDate(2024, 5, 1), QDate(2024, 4, 1)), u"list_eakte"_s)["hint"],
        "Der angefragte Zeitraum liegt außerhalb des aktuell eingestellten eAkte-Filters.")
        << "a scope whose first day lies after its last";
}

// The load window only widens, and the server is asked for one calendar day more on each side,
// also on the days the clocks change.
TEST_F(EAkteAgentToolsTest, LoadWindowWidensByCalendarDays)
{
    // Kept so that the time zone can be put back at the end; the environment is shared by the
    // whole test process.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library takes over a changed TZ only after this call.
    tzset();
    EAkteAgentTools &set = tools();
    // Gives the window of the request as "start..end", with "open" for a missing side, or "none"
    // if the window already loaded was wide enough.
    const auto loadOf = [&](const Json &arguments) {
        records.loads.clear();
        call(set, u"list_eakte"_s, arguments);
        return records.loads.isEmpty() ? QString(u"none"_s)
                                       : records.loads[0].start.value_or(u"open"_s) + u".."_s
                + records.loads[0].end.value_or(u"open"_s);
    };
    // 1 March less one day is 29 February, as 2024 is a leap year; 30 March plus one day is 31
    // March, when the clocks change.
    EXPECT_EQ(loadOf({{"from", "2024-03-01"}, {"to", "2024-03-30"}}), u"2024-02-29..2024-03-31"_s);
    EXPECT_EQ(loadOf({{"from", "2024-03-01"}, {"to", "2024-03-30"}}), u"none"_s);
    // Lies within the first window, so nothing is loaded.
    EXPECT_EQ(loadOf({{"from", "2024-03-10"}, {"to", "2024-03-20"}}), u"none"_s);
    // The windows 1 to 30 March and 1 April to 27 October do not touch. The load spans both,
    // including 31 March between them.
    EXPECT_EQ(loadOf({{"from", "2024-04-01"}, {"to", "2024-10-27"}}), u"2024-02-29..2024-10-28"_s)
        << "the union of both windows, across both changes of the clocks";
    // Only the start moves, and the end reached earlier is kept. 2023 has no 29 February, so the
    // day before 1 March is the 28th.
    EXPECT_EQ(loadOf({{"from", "2023-03-01"}, {"to", "2024-03-31"}}), u"2023-02-28..2024-10-28"_s);
    EXPECT_EQ(loadOf({{"to", "2024-03-31"}}), u"open..2024-10-28"_s);
    EXPECT_EQ(loadOf({{"from", "2020-01-01"}, {"to", "2024-03-31"}}), u"none"_s) << "the start stays open";

    // A new set starts without a loaded window. Adding or subtracting 24 hours instead of a day
    // would miss both dates: midnight of 1 April less 24 hours is 23:00 on 30 March, and midnight
    // of 27 October plus 24 hours is 23:00 on the same day.
    EAkteAgentTools &summer = tools();
    records.loads.clear();
    call(summer, u"list_eakte"_s, {{"from", "2024-04-01"}, {"to", "2024-10-27"}});
    ASSERT_EQ(records.loads.size(), 1);
    EXPECT_EQ(records.loads[0].start, u"2024-03-31"_s) << "the day after the clocks went forward";
    EXPECT_EQ(records.loads[0].end, u"2024-10-28"_s) << "the day the clocks went back";
    EXPECT_EQ(records.loads[0].patientId, u"p1"_s);
    // A null value means TZ was not set at all, which differs from being set to an empty text, so
    // it is removed again.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
}

TEST_F(EAkteAgentToolsTest, IdsKeepTheirMeaningAcrossWiderLoads)
{
    records.entries = {entry(u"a"_s, at(2024, 3, 3), u"A"_s, {}, {document(u"x"_s, u"X"_s)}),
        entry(u"b"_s, at(2024, 3, 2), u"B"_s), entry(u"c"_s, at(2024, 3, 1), u"C"_s)};
    EAkteAgentTools &set = tools();
    EXPECT_EQ(ids(call(set, u"list_eakte"_s, {{"from", "2024-03-01"}})["entries"]),
        (QStringList {u"E1"_s, u"E2"_s, u"E3"_s}));
    // One entry now comes before the known ones and one after them, so numbering by position would
    // shift the ids already handed out.
    records.entries.prepend(entry(u"new"_s, at(2024, 5, 1), u"Neu"_s, {}, {document(u"y"_s, u"Y"_s)}));
    records.entries.append(entry(u"old"_s, at(2023, 1, 1), u"Alt"_s));
    // Reaches further back than the first request and so forces a second load. Known entries keep
    // E1 to E3; the additions get E4 and E5, and the new document gets D2.
    const Json wider = call(set, u"list_eakte"_s, {{"from", "2022-01-01"}});
    EXPECT_EQ(ids(wider["entries"]), (QStringList {u"E4"_s, u"E1"_s, u"E2"_s, u"E3"_s, u"E5"_s}));
    EXPECT_EQ(wider["entries"][0]["documents"][0]["id"], "D2");
    EXPECT_EQ(call(tools(), u"read_eakte"_s, {{"entries", {"E5"}}})["entries"][0]["id"], "E5")
        << "a new tool set numbers afresh";
}

TEST_F(EAkteAgentToolsTest, Snippets)
{
    // The match lies at 500 of 1000 characters. The snippet starts 80 characters before it, at
    // 420, and is 280 long, so it is cut on both sides.
    const QString thousand = QString(500, u'a') + u"befund"_s + QString(494, u'b');
    // With the match at 10 there are no 80 characters before it, so the snippet starts at 0 and
    // has no leading ellipsis.
    const QString early = QString(10, u'c') + u"befund"_s + QString(984, u'd');
    // A text of exactly 280 characters stays whole, and runs of white space shrink to one blank.
    // In the last case the match is at 900 of 906; the window moves back to 626, so that it still
    // holds 280 characters.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {thousand, u"…"_s + thousand.mid(420, 280) + u"…"_s},
        {early, early.left(280) + u"…"_s},
        {QString(280, u'e'), QString(280, u'e')},
        {u"  Befund \n\t rechts  "_s, u"Befund rechts"_s},
        {QString(900, u'f') + u"befund"_s, u"…"_s + QString(QString(900, u'f') + u"befund"_s).right(280)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EAkteAgentTools::snippet(c.text, {u"befund"_s}), c.expected) << c.text.left(20).toStdString();
}

class EAkteReadTest : public EAkteAgentToolsTest {
protected:
    void SetUp() override
    {
        // Given newest first with the undated entry last, so the ids run from E1 to E4 in this
        // order. Both documents belong to E3: the scan is D1 and the note D2.
        records.entries = {
            entry(u"a"_s, at(2024, 3, 3), u"Arztbrief"_s, QString(5000, u'a')),
            entry(u"b"_s, at(2024, 3, 2), u"Befund"_s, QString(4990, u'b') + u"          "_s + QString(100, u'x')),
            entry(u"c"_s, at(2024, 3, 1), u"Labor"_s, QString(5000, u'c'),
                {document(u"scan"_s, u"Scan"_s, u"application/pdf"_s), document(u"note"_s, u"Notiz"_s)}),
            entry(u"d"_s, std::nullopt, u"Ohne"_s),
        };
        const QSizeF small {72, 72};
        // The scan has three pages, whose texts come from `recognized`.
        records.files.insert(u"scan"_s,
            {testsupport::pagesPdf({TestPdfPage {{}, small, true}, TestPdfPage {{}, small, true},
                 TestPdfPage {{}, small, true}}),
                u"application/pdf"_s});
        records.addText(u"note"_s, u"  Befund: Knie rechts unauffällig.  "_s);
        // Each page text has 2000 + 8 + 2992 = 5000 characters, and the B of "Befund" stands at
        // index 2001 because a blank comes before it.
        for (const QChar letter : {u'p', u'q', u'r'})
            recognized.append(QString(2000, letter) + u" Befund "_s + QString(2992, letter));
    }
};

TEST_F(EAkteReadTest, EntriesShareTheBudgetOfTheCall)
{
    // "e1" and the repeated id both mean E1, so four entries are answered, the unknown E9 among
    // them.
    const Json result = call(u"read_eakte"_s, {{"entries", {"e1", "E2", "e1", "E3", "E9"}}, {"documents", {"D1"}}});
    const Json &entries = result["entries"];
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(text(entries[0]["text"]), utf8(QString(4000, u'a') + u"… (gekürzt)"_s));
    EXPECT_EQ(text(entries[1]["text"]), utf8(QString(4000, u'b') + u"… (gekürzt)"_s));
    // The figures follow from a budget of 12000 characters. The first two entries take 4000 each
    // plus 11 for the mark of the cut, 8022 together, which leaves 3978.
    EXPECT_EQ(text(entries[2]["text"]), utf8(QString(3978, u'c') + u"… (gekürzt)"_s));
    EXPECT_EQ(entries[2]["documents"].size(), 2u) << "a read entry names all its documents";
    EXPECT_EQ(entries[3].dump(), R"({"id":"E9","error":"Unbekannte ID"})");
    EXPECT_EQ(result["documents"].dump(),
        R"js([{"id":"D1","title":"Scan","entry":"E3","text":"(Nicht geladen: Umfang dieses Aufrufs erschöpft. Einzeln erneut lesen.)"}])js");
    // With the budget used up, the document is not even fetched.
    EXPECT_TRUE(records.downloads.isEmpty());
    EXPECT_EQ(records.loads.size(), 1);
    EXPECT_EQ(call(u"read_eakte"_s, {{"entries", {"E4", "E3"}}})["entries"][0]["text"], "(kein Text)");
    // Sources are listed once, in the order first read. The unknown E9 and the document that was
    // not loaded are missing.
    const QStringList expected {u"03.03.2024 09:30 – Arztbrief"_s, u"02.03.2024 09:30 – Befund"_s,
        u"01.03.2024 09:30 – Labor"_s, u"Ohne Datum – Ohne"_s};
    EXPECT_EQ(toolSets.back()->usedSources(), expected);

    // The first three entries use up the budget again, so E4 is refused although it has no text to
    // deliver.
    const Json late = call(u"read_eakte"_s, {{"entries", {"E1", "E2", "E3", "E4"}}});
    EXPECT_EQ(late["entries"][3].dump(),
        R"js({"id":"E4","text":"(Nicht geladen: Umfang dieses Aufrufs erschöpft. Einzeln erneut lesen.)"})js");
}

TEST_F(EAkteReadTest, DocumentPagesWithinTheAllowance)
{
    // The read delivers 8000 characters of the document: the first page whole with 5000, then 3000
    // of the second. The third is named in `omittedPages`.
    const Json first = call(u"read_eakte"_s, {{"documents", {"D1"}}});
    const Json &document = first["documents"][0];
    EXPECT_EQ(document["totalPages"], 3);
    ASSERT_EQ(document["pages"].size(), 2u);
    EXPECT_EQ(document["pages"][0]["text"].get<std::string>().size(), 5000u);
    EXPECT_EQ(document["pages"][0]["vision"], true);
    // `nextOffset` appears only where a page was cut, and is the value to pass as `offset` to go
    // on reading.
    EXPECT_FALSE(document["pages"][0].contains("nextOffset"));
    EXPECT_EQ(document["pages"][1]["offset"], 0);
    EXPECT_EQ(document["pages"][1]["text"].get<std::string>().size(), 3000u);
    EXPECT_EQ(document["pages"][1]["nextOffset"], 3000);
    EXPECT_EQ(document["omittedPages"].dump(), "[3]");
    EXPECT_EQ(progress, QStringList()) << "a read reports no indexing";

    // Offset 3000 lies behind the word in the middle of the page, so the remaining 2000 characters
    // are one letter repeated.
    const Json rest = call(u"read_eakte"_s, {{"documents", {"D1"}}, {"page", 2}, {"offset", 3000}});
    EXPECT_EQ(rest["documents"][0]["pages"].dump(),
        Json::array({{{"page", 2}, {"text", utf8(QString(2000, u'q'))}, {"offset", 3000}, {"vision", true}}}).dump());
    EXPECT_EQ(records.downloads, QStringList {u"scan"_s}) << "the pages are kept for the tool set";

    // The page lacks the word, but a page asked for by number is returned anyway.
    const Json byQuery = call(u"read_eakte"_s, {{"documents", {"D1"}}, {"page", 2}, {"query", "knie"}});
    EXPECT_EQ(byQuery["documents"][0]["pages"][0]["offset"], 0) << "the page is read from its beginning";
    // The word stands at 2001, and reading starts 80 characters before it, at 1921.
    const Json found = call(u"read_eakte"_s, {{"documents", {"D1"}}, {"query", "befund"}});
    EXPECT_EQ(found["documents"][0]["pages"][0]["offset"], 1921);
    const Json missing = call(u"read_eakte"_s, {{"documents", {"D1"}}, {"page", 7}});
    EXPECT_EQ(missing["documents"][0].dump(),
        R"({"id":"D1","title":"Scan","entry":"E3","totalPages":3,"pages":[],)"
        R"("hint":"Keine passende Seite. page oder query ändern.","omittedPages":[]})");
    // The page has 5000 characters, so an offset equal to its length is already outside.
    const Json beyond = call(u"read_eakte"_s, {{"documents", {"D1"}}, {"page", 3}, {"offset", 5000}});
    EXPECT_EQ(beyond["documents"][0]["pages"].dump(), R"([{"page":3,"error":"Offset außerhalb der Seite"}])");

    // The page number applies to both documents. A text file counts as one page, and the blanks
    // around its text are trimmed.
    const Json plain = call(u"read_eakte"_s, {{"documents", {"D2", "D1"}}, {"page", 1}});
    EXPECT_EQ(plain["documents"][0]["pages"].dump(),
        R"([{"page":1,"text":"Befund: Knie rechts unauffällig.","offset":0,"vision":false}])");
    const QStringList expected {u"Dokument „Scan“, Seite 1 [KI-Bilderkennung] (01.03.2024 09:30 – Labor)"_s,
        u"Dokument „Scan“, Seite 2 [KI-Bilderkennung] (01.03.2024 09:30 – Labor)"_s,
        u"Dokument „Scan“, Seite 3 [KI-Bilderkennung] (01.03.2024 09:30 – Labor)"_s,
        u"Dokument „Notiz“, Seite 1 (01.03.2024 09:30 – Labor)"_s};
    EXPECT_EQ(toolSets.back()->usedSources(), expected) << "each page is cited once";
}

// Twenty-five documents in scope: the first twenty in the requested order are read, once.
TEST_F(EAkteAgentToolsTest, SearchReadsTwentyDocumentsOnce)
{
    for (int n = 1; n <= 25; ++n) {
        const QString key = u"doc"_s + QString::number(n);
        records.entries.append(entry(u"e"_s + QString::number(n), at(2024, 1, 1).addDays(n), u"Eintrag "_s + QString::number(n),
            {}, {document(key, u"Brief "_s + QString::number(n))}));
        // The hit belongs to the third oldest entry. Ids count from the newest of 25, so its
        // document is D23. Read newest first, the twenty documents would end at doc6 and miss it.
        records.addText(key, n == 3 ? u"Diagnose: Gonarthrose links"_s : u"Kontrolle ohne Befund"_s);
    }
    EAkteAgentTools &set = tools();
    const Json first = call(set, u"search_eakte"_s, {{"query", "gonarthrose"}, {"sort", "oldestFirst"}});
    EXPECT_EQ(first["documentCount"], 25);
    EXPECT_EQ(first["indexedDocuments"], 20);
    EXPECT_EQ(first["skippedDocuments"], 5);
    EXPECT_EQ(first["complete"], false);
    EXPECT_EQ(first["hint"], "Im gewählten Filter lagen 25 Dokumente; aus Zeitgründen wurden nur die ersten 20 "
                             "indexiert. Bitte mit from/to, fileTypes, kind, title oder list_eakte weiter eingrenzen.");
    ASSERT_EQ(first["entries"].size(), 1u);
    EXPECT_EQ(first["entries"][0]["documentMatches"].dump(),
        R"([{"document":"D23","page":1,"snippet":"Diagnose: Gonarthrose links"}])");
    EXPECT_EQ(first["entries"][0]["matchingPages"], 1);
    EXPECT_EQ(records.downloads.size(), 20);
    EXPECT_EQ(records.downloads.first(), u"doc1"_s) << "the oldest entries first";
    EXPECT_EQ(records.downloads.last(), u"doc20"_s);

    // The five documents left out are not made up for by repeating the search: the same twenty
    // count, and the answer is the same.
    records.downloads.clear();
    const Json second = call(set, u"search_eakte"_s, {{"query", "gonarthrose"}, {"sort", "oldestFirst"}});
    EXPECT_TRUE(records.downloads.isEmpty());
    EXPECT_EQ(second.dump(), first.dump());

    // A new tool set has read nothing itself; documents taken from the cache count as indexed all
    // the same.
    const Json again = call(tools(), u"search_eakte"_s, {{"query", "gonarthrose"}, {"sort", "oldestFirst"}});
    EXPECT_TRUE(records.downloads.isEmpty()) << "whole documents stay in the screen's cache";
    EXPECT_EQ(again["indexedDocuments"], 20);
}

TEST_F(EAkteAgentToolsTest, FailedDownloadIsReportedAndTheSearchGoesOn)
{
    // Exactly twenty documents, so none is skipped and the failed download alone makes the search
    // incomplete.
    for (int n = 1; n <= 20; ++n) {
        const QString key = u"doc"_s + QString::number(n);
        records.entries.append(entry(u"e"_s + QString::number(n), at(2024, 1, 1).addDays(n), u"Eintrag"_s, {},
            {document(key, u"Brief "_s + QString::number(n))}));
        records.addText(key, u"Befund unauffällig"_s);
    }
    records.failing.insert(u"doc7"_s);
    EAkteAgentTools &set = tools();
    const Json result = call(set, u"search_eakte"_s, {{"query", "befund"}, {"limit", 2}});
    // Of twenty ids counted from the newest, the seventh oldest is number 14.
    EXPECT_EQ(result["documentErrors"].dump(), R"([{"id":"D14","error":"Exception: Dokument nicht erreichbar"}])");
    EXPECT_EQ(result["indexedDocuments"], 19);
    EXPECT_EQ(result["complete"], false);
    // `limit` shortens only the list shown. The other 19 documents are searched and counted, and
    // the entry with the failed one has no match of its own.
    EXPECT_EQ(result["matches"], 19);
    EXPECT_EQ(result["hint"], "Nur die ersten 2 Treffer. Suche oder Filter weiter eingrenzen.");
    EXPECT_EQ(set.warnings(), QStringList {u"Brief 7: Exception: Dokument nicht erreichbar"_s});

    const Json read = call(set, u"read_eakte"_s, {{"documents", {"D14"}}});
    EXPECT_EQ(read["documents"][0].dump(),
        R"({"id":"D14","title":"Brief 7","entry":"E14","error":"Exception: Dokument nicht erreichbar"})");
    EXPECT_EQ(set.warnings().size(), 1) << "one warning per document";
}

// A document with a page that could not be read is warned about once, reused within the
// message and read again in the next one; a whole one stays in the screen's cache.
TEST_F(EAkteReadTest, FailedPagesAreTriedAgainInTheNextMessage)
{
    // One text for three pages: the first succeeds and the other two fail.
    recognized = {u"Seite eins mit Befund"_s};
    EAkteAgentTools &first = tools();
    // The file type keeps the note out, so the scan is the only document searched.
    const Json search = call(first, u"search_eakte"_s, {{"query", "befund"}, {"fileTypes", {"pdf"}}});
    EXPECT_EQ(search["documentErrors"].dump(),
        R"([{"id":"D1","page":2,"error":"Seite unleserlich"},{"id":"D1","page":3,"error":"Seite unleserlich"}])");
    // A document with failed pages still counts as indexed; only `complete` tells that something
    // is missing.
    EXPECT_EQ(search["indexedDocuments"], 1);
    EXPECT_EQ(search["complete"], false);
    EXPECT_EQ(search["entries"][0]["documentMatches"].dump(),
        R"([{"document":"D1","page":1,"snippet":"Seite eins mit Befund","vision":true}])");
    EXPECT_EQ(progress, (QStringList {u"Scan 1/1 1/3"_s, u"Scan 1/1 2/3"_s, u"Scan 1/1 3/3"_s}));
    EXPECT_EQ(first.warnings(), QStringList {u"Scan: Seite 2: Seite unleserlich; Seite 3: Seite unleserlich"_s});
    // The same set reuses the failed result, error included, so there is neither a second download
    // nor a second warning.
    const Json read = call(first, u"read_eakte"_s, {{"documents", {"D1"}}});
    EXPECT_EQ(read["documents"][0]["pages"][1].dump(), R"({"page":2,"error":"Seite unleserlich"})");
    EXPECT_EQ(first.warnings().size(), 1);
    EXPECT_EQ(records.downloads, QStringList {u"scan"_s});

    // Enough texts for the whole scan this time. The new set downloads it again, because the
    // incomplete result was not kept in the cache.
    recognized = {u"eins"_s, u"zwei"_s, u"drei"_s};
    EAkteAgentTools &second = tools();
    EXPECT_FALSE(call(second, u"read_eakte"_s, {{"documents", {"D1"}}})["documents"][0]["pages"][1].contains("error"));
    EXPECT_TRUE(second.warnings().isEmpty());
    call(second, u"read_eakte"_s, {{"documents", {"D2"}}});
    EXPECT_EQ(records.downloads, (QStringList {u"scan"_s, u"scan"_s, u"note"_s}));

    // `recognized` is empty by now, so reading the scan anew would fail its pages as well as raise
    // the count.
    call(tools(), u"read_eakte"_s, {{"documents", {"D1", "D2"}}});
    EXPECT_EQ(records.downloads.size(), 3) << "documents that came out whole are not downloaded again";
    // Once the cache is cleared, even a document that came out whole has to be fetched again.
    cache.clear();
    recognized = {u"eins"_s, u"zwei"_s, u"drei"_s};
    call(tools(), u"read_eakte"_s, {{"documents", {"D1"}}});
    EXPECT_EQ(records.downloads.size(), 4);
}

TEST_F(EAkteReadTest, RunThatIsNoLongerCurrentEndsWithoutAnError)
{
    EAkteAgentTools &set = tools();
    // Loads the record while the run is still current, so the calls below get as far as the
    // download.
    call(set, u"list_eakte"_s);
    // The run goes stale during a download, and the note's download fails as well. The
    // cancellation must win: no error answer and no warning.
    records.onDownload = [this] { current = false; };
    records.failing.insert(u"note"_s);
    for (const auto &[name, arguments] : {std::pair {u"read_eakte"_s, Json {{"documents", {"D2"}}}},
             std::pair {u"search_eakte"_s, Json {{"query", "befund"}}}}) {
        // The hook cleared the flag in the round before.
        current = true;
        EXPECT_THROW(awaitTask(set.call(name, arguments)), PdfChatToolCancelled) << name.toStdString();
    }
    EXPECT_TRUE(set.warnings().isEmpty());
    // The flag is still false from the last round, so even a call that needs no download is
    // refused.
    EXPECT_THROW(awaitTask(set.call(u"list_eakte"_s, Json::object())), PdfChatToolCancelled);
}

TEST_F(EAkteAgentToolsTest, UntrustedCertificateAndMissingPractitioners)
{
    records.entries = {EAkteEntry({.key = u"a"_s, .date = at(2024, 3, 1), .title = u"Brief"_s, .kind = u"Arztbrief"_s,
                           .authorId = u"pr1"_s}),
        EAkteEntry({.key = u"b"_s, .date = at(2024, 2, 1), .title = u"Labor"_s, .kind = u"Labor"_s,
            .authorId = u"pr2"_s, .authorName = u" Dr. Sommer "_s})};
    records.untrusted = true;
    EAkteAgentTools &set = tools();
    // The missing confirmation is answered as an error in JSON, not thrown.
    EXPECT_EQ(call(set, u"list_eakte"_s).dump(),
        R"({"error":"FHIR-Zertifikat nicht bestätigt. Bitte im FHIR-Kontext-Dialog bestätigen."})");

    records.untrusted = false;
    records.practitionersFail = true;
    // The refused load was not taken for an empty record: the same set asks again and gets the
    // entries, although the practitioners cannot be read.
    const Json without = call(set, u"list_eakte"_s);
    EXPECT_FALSE(without["entries"][0].contains("author")) << "an author known only by id shows none";
    EXPECT_EQ(without["entries"][0]["kind"], "Arztbrief");
    EXPECT_EQ(without["entries"][1]["author"], "Dr. Sommer");
    // The kind equals the title here and is therefore left out.
    EXPECT_FALSE(without["entries"][1].contains("kind"));
    call(set, u"list_eakte"_s, {{"author", "weber"}});
    EXPECT_EQ(records.practitionerSearches, 1) << "one attempt per tool set";

    records.practitionersFail = false;
    // The name is the part before the separator. The entry for pr3 carries only a general word
    // instead of a name and is not kept, as the check of the cached keys shows.
    records.practitioners = {{u"pr1"_s, u"Dr. Anna Weber · ID pr1"_s}, {u"pr3"_s, u"Practitioner · ID pr3"_s}};
    // A failed search leaves nothing in the cache, so the new set asks a second time. Its labels
    // are then stored under the address of the server.
    const Json named = call(tools(), u"list_eakte"_s, {{"author", "weber"}});
    EXPECT_EQ(ids(named["entries"]), QStringList {u"E1"_s});
    EXPECT_EQ(named["entries"][0]["author"], "Dr. Anna Weber");
    EXPECT_EQ(cache.practitionerLabels.value(u"https://praxis.example/fhir"_s).keys(), QStringList {u"pr1"_s});
    call(tools(), u"list_eakte"_s);
    EXPECT_EQ(records.practitionerSearches, 2) << "the labels of a server are kept in the cache";
}

} // namespace
