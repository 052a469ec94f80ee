/*
 * Checks text snippets that are called up by a spoken trigger, from stored preference to inserted
 * text. Coercion turns whatever was stored into a list, normalisation drops unusable entries, and
 * matching compares an utterance with the triggers, either as a whole or at its start. Further
 * tests cover removing the trigger from the text, finding placeholders in braces and creating new
 * ids. The functions get all their input as arguments, so most tests are tables of inputs and
 * expected results.
 */
#include "foundation/dictation_text_snippets.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Util = DictationTextSnippetsUtil;

DictationTextSnippet snippet(const QString &id, const QString &trigger, const QString &text = u"Text"_s)
{
    return {id, trigger, text};
}

TEST(DictationTextSnippetRecord, JsonKeepsKeyOrderAndValues)
{
    const DictationTextSnippet item = snippet(u"a1"_s, u" Befund "_s, u"Knie {Seite}"_s);
    // The comparison is on the dumped text, so a change in key order fails here even though the
    // values would be the same.
    EXPECT_EQ(item.toJson().dump(), R"({"id":"a1","trigger":" Befund ","text":"Knie {Seite}"})");
    EXPECT_EQ(DictationTextSnippet::fromJson(item.toJson(), 0), item);
}

TEST(DictationTextSnippetRecord, CopyKeepsTheIdAndReplacesGivenFields)
{
    const DictationTextSnippet item = snippet(u"a1"_s, u"alt"_s, u"Text"_s);
    // An absent argument keeps the old field, and the id cannot be changed this way.
    EXPECT_EQ(item.copyWith(u"neu"_s, std::nullopt), snippet(u"a1"_s, u"neu"_s, u"Text"_s));
    EXPECT_EQ(item.copyWith(std::nullopt, u"Mehr"_s), snippet(u"a1"_s, u"alt"_s, u"Mehr"_s));
}

struct CoerceCase {
    const char *name;
    QVariant stored;
    QList<DictationTextSnippet> expected;
};

TEST(DictationTextSnippetsCoerce, ReadsWhateverThePreferenceStoreReturned)
{
    QVariantMap withoutId {{u"trigger"_s, u"Knie"_s}, {u"text"_s, u"Befund"_s}};
    QVariantMap numericId {{u"id"_s, 7}, {u"trigger"_s, u"Hand"_s}};
    const DictationTextSnippet ready = snippet(u"s9"_s, u"Fuß"_s);
    // A missing or blank id is replaced by one made from the position in the stored list, counted
    // from 1. In the third case 42 is dropped but still counts, so the element at index 2 becomes
    // snippet-3. Input that is not a list gives an empty result instead of an error.
    const CoerceCase cases[] = {
        {"JSON text without id", u"[{\"trigger\":\"Knie\",\"text\":\"Befund\"}]"_s,
            {snippet(u"snippet-1"_s, u"Knie"_s, u"Befund"_s)}},
        {"blank id and untrimmed fields", u"[{\"id\":\"  \",\"trigger\":\" a \",\"text\":\" b \"}]"_s,
            {snippet(u"snippet-1"_s, u" a "_s, u" b "_s)}},
        {"index counts skipped elements", QVariantList {QVariant::fromValue(ready), 42, withoutId},
            {ready, snippet(u"snippet-3"_s, u"Knie"_s, u"Befund"_s)}},
        {"number as id, missing text", QVariantList {numericId}, {snippet(u"7"_s, u"Hand"_s, u""_s)}},
        {"JSON elements that are not objects", u"[1, \"x\", null, {\"id\":\"z\"}]"_s, {snippet(u"z"_s, u""_s, u""_s)}},
        {"broken JSON text", u"[{"_s, {}},
        {"JSON object instead of list", u"{\"id\":\"x\"}"_s, {}},
        {"number", 5, {}},
        {"nothing stored", QVariant(), {}},
    };
    for (const CoerceCase &c : cases)
        EXPECT_EQ(Util::coerceDictationTextSnippets(c.stored), c.expected) << c.name;
}

TEST(DictationTextSnippetsNormalize, DropsBlankTriggersAndTextsButCoerceKeepsThem)
{
    // The first entry has a blank trigger, the second a blank text, and only the third is usable,
    // once its trigger is trimmed.
    const QList<DictationTextSnippet> stored {
        snippet(u"1"_s, u"  "_s, u"Text"_s), snippet(u"2"_s, u"Knie"_s, u" \n "_s), snippet(u"3"_s, u"  Hand "_s)};
    EXPECT_EQ(Util::normalizeDictationTextSnippets(stored), (QList {snippet(u"3"_s, u"Hand"_s)}));
    // The raw list is passed on purpose: matching has to skip the entry with the blank text by
    // itself, even if the caller has not normalised the list.
    EXPECT_FALSE(Util::matchDictationTextSnippet(u"Knie"_s, stored));
    EXPECT_FALSE(Util::matchDictationTextSnippetAtStart(u"Knie rechts"_s, stored));
}

TEST(DictationTextSnippetsNormalize, TriggerTexts)
{
    // Punctuation and symbols act as separators and runs of them shrink to one space, so the
    // hyphen splits a word in two. A trigger made only of such characters ends up empty.
    const std::pair<QString, QString> cases[] = {
        {u"Befund, Knie!"_s, u"befund knie"_s},
        {u"  Befund\t\n Knie  "_s, u"befund knie"_s},
        {u"Röntgen-Thorax + €"_s, u"röntgen thorax"_s},
        {u"«Über» … Fuß"_s, u"über fuß"_s},
        {u"!!!"_s, u""_s},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(Util::normalizeSnippetTrigger(input), expected) << input.toStdString();
}

struct MatchCase {
    const char *utterance;
    const char *whole; // id of the whole-utterance match, "" for none
    const char *atStart; // id of the match at the start, "" for none
};

TEST(DictationTextSnippetsMatch, WholeUtteranceAndStart)
{
    // The list is built to create conflicts. Two snippets share the trigger Knie, and the earlier
    // one has to win; befund is also the beginning of befund knie, where the longer trigger has to
    // win although it comes later.
    const QList<DictationTextSnippet> snippets {
        snippet(u"befund"_s, u"Befund"_s),
        snippet(u"knie"_s, u"Knie"_s),
        snippet(u"befund-knie"_s, u"befund knie"_s),
        snippet(u"uber"_s, u"Über"_s),
        snippet(u"twin"_s, u"Knie"_s),
    };
    // A trigger matches whole words only: Kniegelenk does not start with Knie in this sense, and
    // the digit in Befund2 counts as part of the word.
    const MatchCase cases[] = {
        {"Befund Knie.", "befund-knie", "befund-knie"},
        {"Befund Knie links", "", "befund-knie"},
        {"  ...Befund, – Knie: rechts", "", "befund-knie"},
        {"BEFUND", "befund", "befund"},
        {"Befunde", "", ""},
        {"Kniegelenk rechts", "", ""},
        {"Knie: rechts", "", "knie"},
        {"knie", "knie", "knie"},
        {"über alles", "", "uber"},
        {"Übertrag", "", ""},
        {"Befund2", "", ""},
        {"", "", ""},
        {"...", "", ""},
        {"Hand", "", ""},
    };
    for (const MatchCase &c : cases) {
        const QString utterance = QString::fromUtf8(c.utterance);
        const auto whole = Util::matchDictationTextSnippet(utterance, snippets);
        const auto start = Util::matchDictationTextSnippetAtStart(utterance, snippets);
        // No match is turned into an empty id, so one comparison covers hits and misses.
        EXPECT_EQ(whole ? whole->id : QString(), QString::fromUtf8(c.whole)) << c.utterance;
        EXPECT_EQ(start ? start->id : QString(), QString::fromUtf8(c.atStart)) << c.utterance;
    }
}

TEST(DictationTextSnippetsStrip, RemovesTheSpokenTrigger)
{
    struct Case {
        QString text, trigger, expected;
    };
    // Leading separators go even when the trigger is not found, but only one run of punctuation
    // with the space after it. With " ;, rechts " the whole run disappears, while in " ; ,rechts "
    // the space ends the run after the semicolon and the comma stays.
    const Case cases[] = {
        {u"Befund Knie: rechts ohne Befund"_s, u"Befund Knie"_s, u"rechts ohne Befund"_s},
        {u"  befund, knie!, rechts"_s, u"Befund Knie"_s, u"rechts"_s},
        {u"Kniegelenk rechts"_s, u"Knie"_s, u"Kniegelenk rechts"_s},
        {u" ;, rechts "_s, u"Knie"_s, u"rechts"_s},
        {u" ; ,rechts "_s, u"Knie"_s, u",rechts"_s},
        {u"Über: alles"_s, u"über"_s, u"alles"_s},
        {u"Knie"_s, u"Knie"_s, u""_s},
        {u". rechts"_s, u""_s, u"rechts"_s},
        {u"-- 5 mg"_s, u"!!!"_s, u"5 mg"_s},
        {u"§ 5"_s, u"§"_s, u"5"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Util::stripLeadingSnippetTrigger(c.text, c.trigger), c.expected) << c.text.toStdString();
}

TEST(DictationTextSnippetsPlaceholders, RangesInUtf16Offsets)
{
    using Ranges = QList<SnippetPlaceholderRange>;
    // A range starts at the opening brace and ends one past the closing one: in the first text
    // {Seite} covers offsets 5 to 11 and gives 5, 12. The emoji takes two UTF-16 units, so the
    // brace after it and a space is at 3. A second opening brace restarts the search, and empty or
    // multi-line braces do not count.
    const std::pair<QString, Ranges> cases[] = {
        {u"Knie {Seite}, {Grad} Grad"_s, {{5, 12}, {14, 20}}},
        {u"{}"_s, {}},
        {u"{a\nb}"_s, {}},
        {u"{a\r}"_s, {}},
        {u"{a{b}"_s, {{2, 5}}},
        {u"😀 {Fuß}"_s, {{3, 8}}},
        {u"kein Platzhalter"_s, {}},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(Util::findSnippetPlaceholders(text), expected) << text.toStdString();
}

} // namespace

TEST(DictationTextSnippetsNewId, UniqueEvenWithinOneMillisecond)
{
    // Only the ids matter for finding a free one, so trigger and text are left at values of no
    // importance.
    const auto withId = [](const char *id) { return snippet(QString::fromUtf8(id), {}); };
    struct Case {
        const char *name;
        QList<DictationTextSnippet> existing;
        const char *expected;
    };
    // The plain id is tried first, then suffixes from 2 upwards until one is free. With the plain
    // id and suffix 3 taken, the gap at 2 is filled.
    const QList<Case> cases {
        {"empty list", {}, "snippet-1700000000123"},
        {"other ids", {withId("snippet-1"), withId("snippet-1700000000122")}, "snippet-1700000000123"},
        {"same millisecond", {withId("snippet-1700000000123")}, "snippet-1700000000123-2"},
        {"third in one millisecond",
         {withId("snippet-1700000000123"), withId("snippet-1700000000123-2")},
         "snippet-1700000000123-3"},
        {"gap in the suffixes", {withId("snippet-1700000000123"), withId("snippet-1700000000123-3")},
         "snippet-1700000000123-2"},
    };
    // The time is passed in rather than read from the clock, which lets the test force several ids
    // into the same millisecond.
    for (const Case &c : cases)
        EXPECT_EQ(Util::newSnippetId(c.existing, 1700000000123), QString::fromUtf8(c.expected)) << c.name;
}
