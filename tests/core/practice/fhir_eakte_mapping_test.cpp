/*
 * Feeds hand-written FHIR bundle entries to the mapping and compares the record entries that come
 * out: their keys, titles, text, dates, authors and documents. Entries are first collected in a
 * Resources object and turned into the result only by its entries() call, so a Composition can
 * name a document that stands later in the list. Documents named by a Composition hang on that
 * entry, and the remaining ones become entries of their own. Most cases are tables, with the row
 * index or name printed on failure.
 */
#include "core/practice/record/fhir_eakte_mapping.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Json = FhirEAkteMapping::Json;

namespace {

// Absolute references count as local only under this base. The literals below that spell out the
// same address have to change together with it.
const QString baseUrl = u"https://praxis.local:8443/aps/fhir/api/r4"_s;

// Takes the bare entry list, not a whole Bundle. One Resources object serves one call, so ids from
// one test cannot collide with those of another.
QList<EAkteEntry> mapped(const char *entries)
{
    FhirEAkteMapping::Resources resources;
    resources.addBundleEntries(Json::parse(entries));
    return resources.entries(baseUrl);
}

// Keeps the order of the entry's documents, so a comparison with a list checks the order as well
// as the keys.
QStringList documentKeys(const EAkteEntry &entry)
{
    QStringList keys;
    for (const EAkteDocumentRef &document : entry.documents())
        keys.append(document.key);
    return keys;
}

// Six Compositions and two unclaimed documents make eight entries. d1 is taken by a reference and
// d2 by a link in markup, so neither stands alone. The id with a slash, the Patient, the resource
// that is a string and the bare string yield nothing. The repeated document id "frei" replaces the
// earlier resource but keeps its place before "ohne-typ".
TEST(FhirEAkteMapping, KeysTitlesAndStandAloneDocuments)
{
    const QList<EAkteEntry> entries = mapped(R"([
        {"resource":{"resourceType":"Composition","id":"a","title":"Erster"}},
        {"resource":{"resourceType":"Composition","id":"a","title":"Zweiter",
            "section":[{"entry":[{"reference":"DocumentReference/d1"}]}]}},
        {"resource":{"resourceType":"Composition",
            "section":[{"title":"","text":{"div":"<div>leer</div>"}},
                {"title":"Befund","text":{"div":"<div>Knie <a href=\"https://x.example/DocumentReference/d2\">Bild</a></div>"}},
                {"title":"Therapie","text":{"div":"<p>Ruhe</p>"}},
                {"title":"Kontrolle"}]}},
        {"resource":{"resourceType":"Composition","id":"c","type":{"coding":[{"code":"11503-0","display":"Brief"}]}}},
        {"resource":{"resourceType":"Composition","id":"d","type":{"coding":[{"code":"11503-0"},{"system":"x"},{"code":"X1"}]}}},
        {"resource":{"resourceType":"Composition","id":"e","type":{"text":" Laborbefund "},
            "section":[{"entry":[{"reference":"DocumentReference/fehlt"}]}]}},
        {"resource":{"resourceType":"DocumentReference","id":"d1","description":"Röntgen"}},
        {"resource":{"resourceType":"DocumentReference","id":"d2"}},
        {"resource":{"resourceType":"DocumentReference","id":"frei","type":{"text":"Scan"},"description":"Anhang",
            "date":"2024-03-05"}},
        {"resource":{"resourceType":"DocumentReference","id":"ohne-typ","content":[{"attachment":{"title":"Foto"}}]}},
        {"resource":{"resourceType":"DocumentReference","id":"a/b"}},
        {"resource":{"resourceType":"Patient","id":"p"}},
        {"resource":"Composition"},
        "kaputt",
        {"resource":{"resourceType":"DocumentReference","id":"frei","description":"Anhang neu"}}
    ])");
    // Stops the test here on a wrong count, because the loop below indexes the table of eight by
    // the entries' size and later lines read fixed positions.
    ASSERT_EQ(entries.size(), 8);
    // The second Composition with id "a" becomes "a-2", and the third, without an id, is keyed by
    // its position. Its title is the first section title that isn't empty, "Befund", and that
    // section's text then goes without a heading, while "Therapie" keeps one and "Kontrolle"
    // stands alone. Code 11503-0 gives no title of its own, even with a display: "c" falls back to
    // "Eintrag", and "d" moves on to the code "X1".
    const struct {
        QString key;
        QString title;
        QString kind;
        QString text;
        QStringList documents;
    } expected[] = {
        {u"a"_s, u"Erster"_s, u"Erster"_s, QString(), {}},
        {u"a-2"_s, u"Zweiter"_s, u"Zweiter"_s, QString(), {u"d1"_s}},
        {u"eintrag-3"_s, u"Befund"_s, u"Befund"_s, u"leer\n\nKnie Bild\n\nTherapie:\nRuhe\n\nKontrolle"_s, {u"d2"_s}},
        {u"c"_s, u"Eintrag"_s, u"Eintrag"_s, QString(), {}},
        {u"d"_s, u"X1"_s, u"X1"_s, QString(), {}},
        {u"e"_s, u"Laborbefund"_s, u"Laborbefund"_s, QString(), {u"fehlt"_s}},
        {u"DocumentReference/frei"_s, u"Anhang neu"_s, u"Dokument"_s, u"Anhang neu"_s, {u"frei"_s}},
        {u"DocumentReference/ohne-typ"_s, u"Foto"_s, u"Dokument"_s, QString(), {u"ohne-typ"_s}},
    };
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto &want = expected[i];
        const EAkteEntry &entry = entries.at(i);
        EXPECT_EQ(entry.key(), want.key) << i;
        EXPECT_EQ(entry.title(), want.title) << i;
        EXPECT_EQ(entry.kind(), want.kind) << i;
        EXPECT_EQ(entry.text(), want.text) << i;
        EXPECT_EQ(documentKeys(entry), want.documents) << i;
    }
    // The label comes from d1's description, though d1 follows the Composition in the list. For a
    // document the bundle lacks, the label is built from the key instead.
    EXPECT_EQ(entries.at(1).documents().first().label(), u"Röntgen"_s);
    EXPECT_EQ(entries.at(5).documents().first().label(), u"Dokument fehlt"_s);
    // The first resource with this id had a date. Its absence shows that the later resource
    // replaces the earlier one whole, without merging members.
    EXPECT_FALSE(entries.at(6).date()) << "the replacing resource has no date";
}

TEST(FhirEAkteMapping, DocumentsInTheOrderTheyAppear)
{
    // Members are walked in the order written, references resolved only on the configured server,
    // mentions found anywhere in the markup, each document once.
    const QList<EAkteEntry> entries = mapped(R"([
        {"resource":{"resourceType":"Composition","id":"k",
            "zeta":{"reference":"DocumentReference/z"},
            "section":[{"text":{"div":"<a href='DocumentReference/m1.'>x</a> DocumentReference/m2-x DocumentReference/m3_y https://fremd/DocumentReference/z"}}],
            "alpha":[{"reference":"https://praxis.local:8443/aps/fhir/api/r4/DocumentReference/a/_history/3"},
                {"reference":"https://fremd.local/aps/fhir/api/r4/DocumentReference/fremd"},
                {"reference":"Binary/b"}, {"reference":{"reference":"DocumentReference/tief"}}],
            "text":{"div":{"nested":{"reference":"DocumentReference/objekt-div"}}}}}
    ])");
    // "zeta" comes first because it is written first. In the markup "m1." loses its full stop,
    // "m3_y" ends at the underscore, and the second mention of z adds nothing. The reference with
    // a version suffix resolves to a, while the one on another host and the Binary are dropped. An
    // object as the value of "reference" is not followed, yet an object in place of the markup is
    // walked.
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(
        documentKeys(entries.first()), (QStringList {u"z"_s, u"m1"_s, u"m2-x"_s, u"m3"_s, u"a"_s, u"objekt-div"_s}));
}

TEST(FhirEAkteMapping, MentionsInTheMarkup)
{
    // A mention takes the longest id of at most 64 characters that ends in a letter, digit or
    // "-" and is not followed by one; the next mention is looked for after it.
    const QString mention = u"DocumentReference/"_s;
    const QString longest(64, u'a');
    // With 65 letters each shorter cut is still followed by a letter, so nothing is taken. With 63
    // letters and ".b" the 64th character is a full stop, so the id falls back to 63. In the
    // doubled mention the first id is the word "DocumentReference" itself, and the search goes on
    // at "/x", which holds no further mention. A letter such as ä is no id character: it ends an
    // id, and cannot start one.
    const struct {
        const char *name;
        QString markup;
        QStringList keys;
    } cases[] = {
        {"the longest id", mention + longest + u"<"_s, {longest}},
        {"an id one too long", mention + longest + u"a"_s, {}},
        {"a full stop after 63 characters", mention + QString(63, u'a') + u".b"_s, {QString(63, u'a')}},
        {"full stops at the end", mention + u"abc...<"_s, {u"abc"_s}},
        {"full stops alone", mention + u"..."_s, {}},
        {"a mention inside an id", mention + mention + u"x"_s, {u"DocumentReference"_s}},
        {"repeats once", u"x"_s + mention + u"a "_s + mention + u"a "_s + mention + u"b"_s, {u"a"_s, u"b"_s}},
        {"letters beyond ASCII", mention + u"\u00E4 "_s + mention + u"a\u00E4"_s, {u"a"_s}},
        {"a hyphen alone", mention + u"-"_s, {u"-"_s}},
        {"an underscore ends the id", mention + u"a_b"_s, {u"a"_s}},
        {"only the exact spelling", u"documentreference/a DocumentReference /b"_s, {}},
    };
    for (const auto &[name, markup, keys] : cases) {
        // The markup sits in the Composition's own text, outside any section. A fresh Resources
        // object per row lets each row use the id "k" again.
        const Json entry = {{"resource",
            {{"resourceType", "Composition"}, {"id", "k"}, {"text", {{"div", markup.toStdString()}}}}}};
        FhirEAkteMapping::Resources resources;
        resources.addBundleEntries(Json::array({entry}));
        const QList<EAkteEntry> entries = resources.entries(baseUrl);
        // The next line reads the first entry, so a wrong count ends the whole test, not just this
        // row.
        ASSERT_EQ(entries.size(), 1) << name;
        EXPECT_EQ(documentKeys(entries.first()), keys) << name;
    }
}

TEST(FhirEAkteMapping, DepthLimits)
{
    // Sections count to eight levels below the top list; the walk for documents to sixteen.
    QByteArray sections = R"({"title":"L9","text":{"div":"neun"}})";
    // Wraps from the inside out: L9 ends up inside L8, and so on up to L0, which is in the top
    // list. L8 is thus eight levels below it and L9 nine.
    for (int level = 8; level >= 0; --level)
        sections = "{\"title\":\"L" + QByteArray::number(level) + "\",\"section\":[" + sections + "]}";
    QByteArray deep = R"({"reference":"DocumentReference/tief"})";
    // Sixteen wrappers plus the member "a" put the reference object seventeen steps below the
    // resource, one more than the walk goes.
    for (int level = 0; level < 16; ++level)
        deep = "{\"x\":" + deep + "}";
    // "b" is written after the deep member, so finding it shows that reaching the limit ends only
    // that branch and not the whole walk.
    const QByteArray bundle = "[{\"resource\":{\"resourceType\":\"Composition\",\"id\":\"s\",\"section\":[" + sections
        + "],\"a\":" + deep + ",\"b\":{\"reference\":\"DocumentReference/flach\"}}}]";
    const QList<EAkteEntry> entries = mapped(bundle.constData());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().title(), u"L0"_s);
    EXPECT_TRUE(entries.first().text().contains(u"L8"_s)) << entries.first().text().toStdString();
    EXPECT_FALSE(entries.first().text().contains(u"L9"_s)) << entries.first().text().toStdString();
    EXPECT_EQ(documentKeys(entries.first()), QStringList {u"flach"_s});
}

TEST(FhirEAkteMapping, DatesAuthorsAndDocumentTypes)
{
    // Name and id of an author may come from different items: the first has a display but no
    // reference, the second is an Organization and is passed over, the third gives p7.
    const QList<EAkteEntry> entries = mapped(R"([
        {"resource":{"resourceType":"Composition","id":"zulu","date":"2024-03-05T10:15:00Z",
            "author":[{"display":"Dr. Erste"},{"reference":"Organization/o"},{"reference":"Practitioner/p7"}]}},
        {"resource":{"resourceType":"Composition","id":"lokal","date":"2024-03-05T10:15:00",
            "author":{"reference":"Practitioner/p1"}}},
        {"resource":{"resourceType":"Composition","id":"tag","date":" 2024-03-05 "}},
        {"resource":{"resourceType":"Composition","id":"monat","date":"2024-03"}},
        {"resource":{"resourceType":"Composition","id":"jahr","date":"2024"}},
        {"resource":{"resourceType":"Composition","id":"kaputt","date":"2024-13-45"}},
        {"resource":{"resourceType":"Composition","id":"versatz","date":"2024-03-05T23:30:00+02:00",
            "author":[{"reference":"https://praxis.local:8443/aps/fhir/api/r4/Practitioner/p9","display":""}]}}
    ])");
    ASSERT_EQ(entries.size(), 7);
    const QDateTime zulu(QDate(2024, 3, 5), QTime(10, 15), Qt::UTC);
    EXPECT_EQ(entries.at(0).date(), zulu.toLocalTime());
    // QDateTime compares points in time, so the equality above would also hold for a UTC value.
    // The time spec needs its own check.
    EXPECT_EQ(entries.at(0).date()->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(entries.at(0).authorId(), u"p7"_s);
    EXPECT_EQ(entries.at(0).authorName(), u"Dr. Erste"_s);
    // A time without an offset is read as local time, and a plain date, trimmed of blanks, as
    // local midnight.
    EXPECT_EQ(entries.at(1).date(), QDateTime(QDate(2024, 3, 5), QTime(10, 15)));
    EXPECT_EQ(entries.at(1).authorId(), std::nullopt) << "author must be a list";
    EXPECT_EQ(entries.at(2).date(), QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
    // A month or a year alone gives no date instead of being filled up to its first day, and
    // neither does a month 13.
    EXPECT_EQ(entries.at(3).date(), std::nullopt);
    EXPECT_EQ(entries.at(4).date(), std::nullopt);
    EXPECT_EQ(entries.at(5).date(), std::nullopt);
    // 23:30 at +02:00 is 21:30 UTC, again handed out in local time.
    EXPECT_EQ(entries.at(6).date(), QDateTime(QDate(2024, 3, 5), QTime(21, 30), Qt::UTC).toLocalTime());
    EXPECT_EQ(entries.at(6).authorId(), u"p9"_s);
    EXPECT_EQ(entries.at(6).authorName(), std::nullopt);
}

TEST(FhirEAkteMapping, DocumentReferenceTitleAndType)
{
    // Types are lowercased and cut at the semicolon: "Application/PDF; x=1" becomes
    // "application/pdf". In " ; a" only a blank is left before the semicolon, which counts as no
    // type.
    const struct {
        const char *name;
        const char *resource;
        std::optional<QString> title;
        std::optional<QString> contentType;
    } cases[] = {
        {"description wins",
            R"({"description":"Brief","content":[{"attachment":{"title":"t","contentType":"text/plain"}}]})",
            u"Brief"_s, u"text/plain"_s},
        {"first attachment title, first type, parameters dropped",
            R"({"content":[{"attachment":{}},{"attachment":{"title":"A","contentType":"Application/PDF; x=1"}},
                {"attachment":{"title":"B","contentType":"image/png"}}]})",
            u"A"_s, u"application/pdf"_s},
        {"image/jpg is read as image/jpeg", R"({"content":[{"attachment":{"contentType":"image/jpg"}}]})", std::nullopt,
            u"image/jpeg"_s},
        {"empty and blank give none",
            R"({"description":"  ","content":[{"attachment":{"title":"","contentType":" ; a"}}]})", std::nullopt,
            std::nullopt},
        {"items of another shape are skipped", R"({"content":[5,{"attachment":"x"},{"attachment":{"contentType":7}}]})",
            std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        const Json resource = Json::parse(c.resource);
        // The resource is passed by pointer because a document may be named without being in the
        // bundle. Null then leaves just the key, as the last check shows.
        const EAkteDocumentRef document = FhirEAkteMapping::documentRef(u"k"_s, &resource);
        EXPECT_EQ(document.title, c.title) << c.name;
        EXPECT_EQ(document.contentType, c.contentType) << c.name;
    }
    EXPECT_EQ(FhirEAkteMapping::documentRef(u"k"_s, nullptr), (EAkteDocumentRef {u"k"_s, std::nullopt, std::nullopt}));
}

} // namespace
