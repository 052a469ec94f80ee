/*
 * Table-driven tests for the pure helpers and value types behind the record view: HTML to plain
 * text, file names, date display, document labels, stored bytes, and the search and filtering of
 * entries. Each table row carries its input and the exact expected result, and a loop runs the
 * rows with EXPECT, so one failing row does not hide the next. The entry tests build their data
 * through small helpers that fill in default values, and some expected results depend on those
 * defaults. No state is shared between tests; within a test, rows may share entries.
 */
#include "core/practice/record/eakte_models.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Row type for the two tests that turn one string into another. The name is printed when a row
// fails and has no part in the check.
struct TextCase {
    const char *name;
    QString input;
    QString expected;
};

// The rows fix the order of the steps as well as their results. Tags go before references are
// decoded, so "&lt;b&gt;fett" ends as the visible text "<b>fett". References are decoded once
// only: "&amp;lt;" becomes "&lt;" and stops there.
TEST(EAkteHtmlToText, ConvertsNarratives)
{
    // Broken markup has exact results too. In "<scr<script>x</script>ipt>z</script>w" the inner
    // element goes with its x, which leaves "<script>z</script>w"; the tag formed that way is then
    // removed without its content, giving "zw". References that cannot be decoded, such as "&#0;",
    // an unknown name or a surrogate code point, must come out unchanged and not be dropped.
    const TextCase cases[] = {
        {"paragraphs become lines", u"<p>A</p><p>B</p>"_s, u"A\nB"_s},
        {"list items get bullets", u"<ul><li>x</li><li class=\"k\">y</li></ul>"_s, u"• x\n• y"_s},
        {"table cells are separated by one blank", u"<table><tr><td>a</td><th>b</th></tr></table>"_s, u"a b"_s},
        {"numeric references in both bases and both cases of x", u"&#65;&#x42;&#X43;"_s, u"ABC"_s},
        {"leading zeros count for nothing", u"&#x0000000041;&#0066;"_s, u"AB"_s},
        {"code point zero, unknown names and a name in the wrong case stay", u"&#0;&foo;&AMP;"_s, u"&#0;&foo;&AMP;"_s},
        {"beyond Unicode stays", u"&#x110000;&#1114112;&#x10FFFF;"_s, u"&#x110000;&#1114112;\U0010FFFF"_s},
        {"surrogate code points stay undecoded", u"&#xD800;&#55296;&#xDFFF;"_s, u"&#xD800;&#55296;&#xDFFF;"_s},
        {"named references, case counting",
            u"&Auml;&auml;&szlig;&euro;&deg;&micro;&middot;&ndash;&mdash;&quot;&apos;"_s,
            u"\u00C4\u00E4\u00DF\u20AC\u00B0\u00B5\u00B7\u2013\u2014\"'"_s},
        {"markup written as references stays text", u"&amp;lt;b&amp;gt;"_s, u"&lt;b&gt;"_s},
        {"escaped markup is decoded after tags were removed", u"&lt;b&gt;fett&lt;/b&gt;"_s, u"<b>fett</b>"_s},
        {"script and style go with their content", u"a<SCRIPT type=\"x\">alert(1)\n</script >b<style>p{}</style>c"_s,
            u"abc"_s},
        {"four line breaks leave one empty line", u"a<br><br/><BR /><br>b"_s, u"a\n\nb"_s},
        {"a line break with attributes vanishes without a line feed", u"a<br class=\"x\">b"_s, u"ab"_s},
        {"blanks, tabs and no-break spaces fold, lines are trimmed", u"  a \t&nbsp;\u00A0 b  \r\n  c "_s, u"a b\nc"_s},
        {"headings and divisions end lines", u"<h2>Titel</h2><div>Text</div >Rest"_s, u"Titel\nText\nRest"_s},
        {"a list tag that is not an item stays plain", u"<link rel=\"x\">a"_s, u"a"_s},
        {"empty", QString(), QString()},
        // Markup that is broken or plays with the tag names comes out as it did when every kind
        // of tag was removed by a pass of its own.
        {"an open angle bracket inside a tag", u"a <x <br> b"_s, u"a <x\nb"_s},
        {"a line break inside a list item's tag", u"<li <br> x>y"_s, u"\u2022 y"_s},
        {"a script tag formed by a removed one", u"<scr<script>x</script>ipt>z</script>w"_s, u"zw"_s},
        {"comparison signs", u"1 < 2 and 3 > 2"_s, u"1 2"_s},
        {"blanks of every kind before the closing bracket", u"<p>a</p\n>b</P\u000B>c"_s, u"a\nb\nc"_s},
        {"cell and row ends in any case", u"</TD\t>x</Tr >y<td>z</th/>w"_s, u"x\nyzw"_s},
        {"list items end their name at a character outside words",
            u"<li>a<li-x>b<lix>c<li_>d<LI>e<li\u00E9>f"_s, u"\u2022 a\n\u2022 bcd\n\u2022 e\n\u2022 f"_s},
        {"a slash followed by a blank is no line break", u"a<br/ >b<br\t/>c<BR\n>d"_s, u"ab\nc\nd"_s},
        {"references that end early or never", u"a&#x41b;&#12a;&#x;&;&amp&amp;&#x41;"_s, u"a\u041B&#12a;&#x;&;&amp&A"_s},
        {"letters that match tag names only with their case folded",
            u"<\u017Fcript>alert</script>x</bloc\u212Aquote>y"_s, u"x\ny"_s},
        {"empty lines and Unicode blanks",
            u"\n\n\n\na\n\n\n b\u2003 \t c\r\r\n\n\n\nd"_s, u"a\n\nb\u2003 c\n\nd"_s},
        {"a tag that never closes", u"<p>offen <b"_s, u"offen <b"_s},
        {"brackets the wrong way round", u"a>b<c"_s, u"a>b<c"_s},
        {"a style element that never closes", u"<style>offen"_s, u"offen"_s},
        {"blanks outside the folded ones stay", u"a\u00A0\u00A0 \t b \u3000\u2028x\u0085y"_s,
            u"a b \u3000\u2028x\u0085y"_s},
        {"nested blocks and a heading beyond six", u"<div><p>x<ul><li>y</li></ul></p></div><h7>z</h7><h6>w</h6>"_s,
            u"x\n\u2022 y\n\nzw"_s},
        {"preformatted text, quotes and tables",
            u"<pre>a\n\n\n\nb</pre><blockquote>c</blockquote><table><tr><td>1</td></tr></table>"_s,
            u"a\n\nb\nc\n1"_s},
        {"carriage returns before line feeds", u"\r\n\r\n\r\n\r\na"_s, u"a"_s},
        {"a closing bracket inside an attribute ends the tag", u"<a title=\"a>b\">c</a>"_s, u"b\">c"_s},
    };
    // The converter gets each input untouched, and the row's name identifies a failure, since many
    // inputs look alike when printed.
    for (const TextCase &c : cases)
        EXPECT_EQ(eakteHtmlToText(c.input), c.expected) << c.name;
}

// The limit is 200 bytes of UTF-8, not 200 characters, and the cut may not split a code point.
// Trimming has to follow the cut as well, and a name with nothing usable left becomes "Dokument".
TEST(EAkteSafeFileName, MakesNamesFileSystemsAccept)
{
    // One byte per character and no blanks, so this input shows the bare limit: 250 bytes in, 200
    // out.
    const QString tooLong = QString(250, u'x');
    // The two blanks fold into one, which makes 199 + 1 + 1 = 201 bytes. The cut at 200 then
    // leaves a blank at the end, and only a trim after the cut brings the name to 199 letters.
    const QString cutAtBlank = QString(199, u'a') + u"  b"_s;
    // Four bytes in UTF-8 and a surrogate pair in QString. Fifty of them fill the 200 bytes
    // exactly. With a letter in front, 199 bytes remain, room for 49 emoji (196 bytes); a fiftieth
    // would end at byte 201.
    const QString emoji = u"\U0001F600"_s;
    // Three bytes in UTF-8 but one QChar. 72 of them take 216 bytes though they are only 72
    // characters long; 66 take 198, and a 67th would reach 201.
    const QString han = u"\u75C5"_s;
    const TextCase cases[] = {
        {"separators become blanks", u"a/b:c"_s, u"a b c"_s},
        {"every rejected character", u"a\\b*c?d\"e<f>g|h\u0001i\u001Fj"_s, u"a b c d e f g h i j"_s},
        {"dots and blanks at both ends", u"  .Befund. "_s, u"Befund"_s},
        {"inner dots stay", u"..Befund.pdf.."_s, u"Befund.pdf"_s},
        {"only dots", u"..."_s, u"Dokument"_s},
        {"empty", QString(), u"Dokument"_s},
        {"only rejected characters", u"/:*"_s, u"Dokument"_s},
        {"runs of white space fold", u"a \t\n b"_s, u"a b"_s},
        {"250 bytes are cut to 200", tooLong, QString(200, u'x')},
        {"blanks at the cut are trimmed", cutAtBlank, QString(199, u'a')},
        {"50 emoji (200 bytes) stay whole", emoji.repeated(50), emoji.repeated(50)},
        {"the cut falls between code points, never inside a pair", u"a"_s + emoji.repeated(90),
            u"a"_s + emoji.repeated(49)},
        {"72 Chinese characters are cut by bytes, not rejected", han.repeated(72), han.repeated(66)},
        {"umlauts stay", u"Röntgen Knie"_s, u"Röntgen Knie"_s},
    };
    for (const TextCase &c : cases)
        EXPECT_EQ(eakteSafeFileName(c.input), c.expected) << c.name;
}

// Midnight stands for a date without a time, and it is judged by hour and minute alone: 00:00:30
// shows just the date, 00:05 shows the time.
TEST(FormatEAkteDate, ShowsTheTimeOnlyWhenNotMidnight)
{
    // Seconds are cut off, not rounded, so 09:07:59 gives 09:07. Day and month are padded to two
    // digits, while the year 812 stays at three.
    const struct {
        QDateTime date;
        QString expected;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(0, 0, 30)), u"05.03.2024"_s},
        {QDateTime(QDate(2024, 3, 5), QTime(0, 0, 0, 999)), u"05.03.2024"_s},
        {QDateTime(QDate(2024, 3, 5), QTime(0, 5)), u"05.03.2024 00:05"_s},
        {QDateTime(QDate(2024, 3, 5), QTime(9, 7, 59)), u"05.03.2024 09:07"_s},
        {QDateTime(QDate(812, 7, 9), QTime(14, 0)), u"09.07.812 14:00"_s},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59)), u"31.12.2024 23:59"_s},
    };
    // The expected text doubles as the row's label in a failure.
    for (const auto &c : cases)
        EXPECT_EQ(formatEAkteDate(c.date), c.expected) << c.expected.toStdString();
}

// A title counts only if something is left after trimming. Absent, empty and blank titles all lead
// to "Dokument " and the key, so a document always has a visible label here.
TEST(EAkteDocumentRef, LabelFallsBackToTheKey)
{
    const struct {
        std::optional<QString> title;
        QString expected;
    } cases[] = {
        {std::nullopt, u"Dokument d-1"_s},
        {u""_s, u"Dokument d-1"_s},
        {u"   "_s, u"Dokument d-1"_s},
        {u"  Befund  "_s, u"Befund"_s},
    };
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas in the initializer would otherwise split the macro's arguments.
    for (const auto &c : cases)
        EXPECT_EQ((EAkteDocumentRef {u"d-1"_s, c.title, std::nullopt}.label()), c.expected) << c.expected.toStdString();
}

// The file object must own its bytes, because a caller may hand over a QByteArray that merely
// points into a buffer of its own.
TEST(EAkteDocumentFile, KeepsTheBytesItWasGiven)
{
    std::array<char, 5> buffer {'%', 'P', 'D', 'F', '-'};
    // fromRawData does not copy; the array refers to the buffer, so a plain implicitly shared copy
    // of it would still see later changes there.
    const QByteArray wrapped = QByteArray::fromRawData(buffer.data(), qsizetype(buffer.size()));
    const EAkteDocumentFile file(wrapped, u"application/pdf"_s, u"a.pdf"_s);
    // Overwriting the buffer after construction is the actual test. Had the constructor kept only
    // a reference to the memory, bytes() would now return "xxxxx".
    std::memset(buffer.data(), 'x', buffer.size());
    EXPECT_EQ(file.bytes(), QByteArray("%PDF-"));
    EXPECT_EQ(file.contentType(), u"application/pdf"_s);
    EXPECT_EQ(file.fileName(), u"a.pdf"_s);
}

// Builds an entry from a key, a date and whatever fields a test cares about. The arguments for key
// and date replace those in the fields; title and kind get a default only when they are empty. The
// fields come by value, so they can be changed and moved on without touching the caller's.
EAkteEntry entry(const QString &key, std::optional<QDateTime> date, EAkteEntry::Fields fields = {})
{
    fields.key = key;
    fields.date = std::move(date);
    // The default title contains the key, which makes the key searchable text: a filter query that
    // happens to match a key would find the entry.
    if (fields.title.isEmpty())
        fields.title = u"Eintrag "_s + key;
    // The filter test relies on this default: its exact search for the kind "Brief" expects the
    // four entries that set no kind.
    if (fields.kind.isEmpty())
        fields.kind = u"Brief"_s;
    return EAkteEntry(std::move(fields));
}

// A time in March 2024. Tests that compare only days can leave the hour at noon; those that check
// the bounds of a day set it.
QDateTime at(int day, int hour = 12)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, 0));
}

// Reduces entries to their keys in the given order, so one comparison checks both which entries
// were kept and how they were sorted.
QStringList keys(const QList<EAkteEntry> &entries)
{
    QStringList result;
    for (const EAkteEntry &e : entries)
        result.append(e.key());
    return result;
}

// Every term has to occur somewhere in the title, kind, text, document labels or the extra. The
// entry's side is lowered before comparing, but the terms are not, so callers must pass them in
// lower case: "knie" finds "Knie LINKS", "Knie" does not.
TEST(EAkteEntry, MatchesTermsInItsTextOrTheExtra)
{
    const EAkteEntry empty(EAkteEntry::Fields {.key = u"e"_s, .title = u"T"_s, .kind = u"K"_s});
    // The first document has no title and is therefore searched under its fallback label "Dokument
    // d1"; the second is found by its own title.
    const EAkteEntry full = entry(u"f"_s, std::nullopt,
        {.title = u"Röntgen"_s,
            .kind = u"Befund"_s,
            .text = u"Knie LINKS"_s,
            .documents = {{u"d1"_s, std::nullopt, std::nullopt}, {u"d2"_s, u"Arztbrief"_s, std::nullopt}}});
    // The rows hold references to the two entries above, which must outlive the table. Sharing
    // them also means that most rows meet an entry that has been searched before.
    const struct {
        const char *name;
        const EAkteEntry &entry;
        QStringList terms;
        std::optional<QString> extra;
        bool matches;
    } cases[] = {
        {"no terms match even without text", empty, {}, std::nullopt, true},
        {"title, kind and text in lower case", full, {u"röntgen"_s, u"befund"_s, u"links"_s}, std::nullopt, true},
        {"a document label", full, {u"arztbrief"_s}, std::nullopt, true},
        {"the fallback label of a document", full, {u"dokument d1"_s}, std::nullopt, true},
        {"a term only in the extra", full, {u"meyer"_s}, u"Dr. MEYER"_s, true},
        {"every term must be found", full, {u"knie"_s, u"hüfte"_s}, std::nullopt, false},
        {"terms are not split", full, {u"knie rechts"_s}, std::nullopt, false},
        {"terms are taken as given, not lowered", full, {u"Knie"_s}, std::nullopt, false},
        {"none as the extra", empty, {u"x"_s}, std::nullopt, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.entry.matchesTerms(c.terms, c.extra), c.matches) << c.name;
        // The same question is asked twice because the entry may keep its search text from the
        // first call; the answer must not depend on whether it was already there.
        EXPECT_EQ(c.entry.matchesTerms(c.terms, c.extra), c.matches) << c.name << " (kept search text)";
    }
}

TEST(EAkteFilter, KeepsAndSortsEntries)
{
    // The input is deliberately out of order. The two undated entries show that entries which
    // compare equal keep their input order. "early" lies at 00:00 and "knee" at 23:00, the edges
    // where a day bound that compared times would go wrong. "early" also has its kind in lower
    // case, which the exact kind filter must not accept.
    const QList<EAkteEntry> entries {
        entry(u"undated"_s, std::nullopt),
        entry(u"early"_s, at(1, 0), {.kind = u"brief"_s}),
        entry(u"knee"_s, at(5, 23), {.title = u"Röntgen Knie"_s, .authorId = u"p1"_s}),
        entry(u"late"_s, at(9),
            {.text = u"Röntgen"_s,
                .authorId = u"p2"_s,
                .authorName = u"Dr. Knie"_s,
                .documents = {{u"d"_s, std::nullopt, std::nullopt}}}),
        entry(u"undated2"_s, std::nullopt, {.authorName = u"Knie Röntgen"_s}),
    };
    // A label found for the author's id replaces the stored name in the search. "late" is
    // therefore searched as "Dr. Meyer" and no longer as "Dr. Knie": the query "Röntgen Knie"
    // finds its text but not the second term, and the entry drops out. "undated2" has no author
    // id, so its stored name still counts.
    const QHash<QString, QString> labels {{u"p2"_s, u"Dr. Meyer"_s}};
    // Any date bound drops undated entries, and both bounds include their whole day: from 5 March
    // keeps "knee" and "late", to 5 March keeps "early" and "knee".
    const struct {
        const char *name;
        EAkteFilter filter;
        QStringList expected;
    } cases[] = {
        {"defaults sort newest first, undated last", {},
            {u"late"_s, u"knee"_s, u"early"_s, u"undated"_s, u"undated2"_s}},
        {"oldest first, undated still last", {.sort = EAkteSort::oldestFirst},
            {u"early"_s, u"knee"_s, u"late"_s, u"undated"_s, u"undated2"_s}},
        {"from drops undated entries, bounds are whole days", {.from = QDate(2024, 3, 5)}, {u"late"_s, u"knee"_s}},
        {"to is inclusive", {.to = QDate(2024, 3, 5)}, {u"knee"_s, u"early"_s}},
        {"both bounds", {.from = QDate(2024, 3, 1), .to = QDate(2024, 3, 1)}, {u"early"_s}},
        {"kind is exact", {.kind = u"Brief"_s}, {u"late"_s, u"knee"_s, u"undated"_s, u"undated2"_s}},
        {"author id", {.authorId = u"p1"_s}, {u"knee"_s}},
        {"only with documents", {.onlyWithDocuments = true}, {u"late"_s}},
        {"all terms, the author's label in place of the name", {.query = u" Röntgen  Knie "_s},
            {u"knee"_s, u"undated2"_s}},
        {"the label is searched", {.query = u"meyer"_s}, {u"late"_s}},
        {"a query of blanks keeps everything", {.query = u"   "_s},
            {u"late"_s, u"knee"_s, u"early"_s, u"undated"_s, u"undated2"_s}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keys(c.filter.apply(entries, labels)), c.expected) << c.name;
    // The filter has to sort a list of its own; the caller's list still begins with the undated
    // entry that every sorted result puts near the end.
    EXPECT_EQ(keys(entries).first(), u"undated"_s) << "the input stays as it was";
}

// Active means that the filter can hide entries, which a sort order cannot do.
TEST(EAkteFilter, IsActiveForEverythingButTheSortOrder)
{
    // A query of white space is inactive, in line with apply, which keeps everything for it. A
    // kind set to the empty string is active all the same: being set is what counts, not its
    // content.
    const struct {
        const char *name;
        EAkteFilter filter;
        bool active;
    } cases[] = {
        {"defaults", {}, false},
        {"blank query, oldest first", {.query = u"  \t"_s, .sort = EAkteSort::oldestFirst}, false},
        {"query", {.query = u"x"_s}, true},
        {"from", {.from = QDate(2024, 1, 1)}, true},
        {"to", {.to = QDate(2024, 1, 1)}, true},
        {"kind", {.kind = u""_s}, true},
        {"author", {.authorId = u"p"_s}, true},
        {"documents", {.onlyWithDocuments = true}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.filter.isActive(), c.active) << c.name;
}

} // namespace
