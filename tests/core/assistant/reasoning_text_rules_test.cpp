/*
 * Pins down the text and parsing rules of ReasoningService by calling its static functions on
 * tables of input and expected result. Nothing is sent to a model, and no state passes from one
 * test to the next, so rows can be added or moved freely. The tables cover model replies, offline
 * clean-up, model sizes and listings, and dates.
 */
#include "core/assistant/language_model/reasoning_service.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(ReasoningTextRules, SanitizeRemovesThinking)
{
    // The tags match in either case and close each other, also across lines. An unclosed tag drops
    // the rest only at the very start of the reply: "Antwort <think>offen" stays, and so does
    // "<think>rest" after a removed block, where a line feed still stands before it.
    const std::pair<QString, QString> cases[] = {
        {u"<THINK>plan</THINK> Hallo"_s, u"Hallo"_s},
        {u"<think>unfinished"_s, u""_s},
        {u"<thinking>a\nb</think>Text<think>c</thinking> mehr "_s, u"Text mehr"_s},
        {u"Antwort <think>offen\nbis zum Ende"_s, u"Antwort <think>offen\nbis zum Ende"_s},
        {u"<think>a</think>\n<think>rest"_s, u"\n<think>rest"_s.trimmed()},
        {u"  schlicht  "_s, u"schlicht"_s},
    };
    for (const auto &[reply, expected] : cases)
        EXPECT_EQ(ReasoningService::sanitizeReasoningOutput(reply), expected) << reply.toStdString();
}

TEST(ReasoningTextRules, OfflineCleanUp)
{
    struct Case {
        QString text;
        QStringList dictionary;
        QString expected;
    };
    // Fillers go as whole words together with their comma, so "Hm" vanishes and "Hmm" stays.
    // Dictionary entries are trimmed, blank ones are ignored, and the rest match literally as
    // whole words that know umlauts: "BER" must not hit the end of "über". Capitalising can
    // lengthen the text, as ß becomes SS.
    const Case cases[] = {
        {u"  ähm, das ist ein test  "_s, {}, u"Das ist ein test."_s},
        {u"Frage?"_s, {}, u"Frage?"_s},
        {u"ähm"_s, {}, u""_s},
        {u"   "_s, {}, u""_s},
        {u"Äh, also Hm  uhm, gut"_s, {}, u"Also gut."_s},
        {u"Ähmchen und Hmm bleiben"_s, {}, u"Ähmchen und Hmm bleiben."_s},
        {u"Befund:\n\tfolgt"_s, {}, u"Befund: folgt."_s},
        {u"Ende…"_s, {}, u"Ende…"_s},
        {u"Liste:"_s, {}, u"Liste:"_s},
        {u"mrt heute"_s, {u"MRT"_s}, u"MRT heute."_s},
        {u"mrts und mrt2 bleiben, mrt nicht"_s, {u" MRT "_s, u" "_s}, u"Mrts und mrt2 bleiben, MRT nicht."_s},
        {u"über das Problem"_s, {u"BER"_s}, u"Über das Problem."_s},
        {u"der BER ist über ber"_s, {u"Ber"_s}, u"Der Ber ist über Ber."_s},
        {u"übelkeit seit gestern"_s, {u"Übelkeit"_s}, u"Übelkeit seit gestern."_s},
        {u"café und cafés"_s, {u"Café"_s}, u"Café und cafés."_s},
        {u"c++ und c#"_s, {u"C++"_s, u"$1"_s}, u"C++ und c#."_s},
        {u"ß-haltig"_s, {}, u"SS-haltig."_s},
        {u"𝔞bc"_s, {}, u"𝔞bc."_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReasoningService::processLocallyOffline(c.text, c.dictionary), c.expected) << c.text.toStdString();
}

TEST(ReasoningTextRules, ModelSizes)
{
    // One GB is 1073741824 bytes. One byte less is shown in whole megabytes, and 1023.999 rounds
    // up to "1024 MB". 524288 bytes are half a megabyte and round up to 1.
    const std::pair<qint64, std::optional<QString>> cases[] = {
        {1073741823, u"1024 MB"_s},
        {1073741824, u"1.0 GB"_s},
        {5046586573LL, u"4.7 GB"_s},
        {536870912, u"512 MB"_s},
        {524288, u"1 MB"_s},
        {524287, u"0 MB"_s},
        {1, u"0 MB"_s},
        {0, std::nullopt},
        {-5, std::nullopt},
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(ReasoningService::formatModelSize(bytes), expected) << bytes;
}

TEST(ReasoningTextRules, ModelListParsing)
{
    struct Case {
        const char *body;
        QStringList ids; // the listed ids, with the size after "=" when there is one
    };
    // The model field counts only when the name is null or absent, so the blank name beside "b"
    // drops that entry. An entry rejected by its name goes before its size is read, which is why
    // the size "bad" passes here.
    const Case cases[] = {
        {R"({"models":[{"name":"a","capabilities":["embedding"]}]})", {}},
        {R"({"models":[{"name":"a","capabilities":["Embedding","Completion"]}]})", {u"a"_s}},
        {R"({"models":[{"name":"Nomic-EMBED-text","capabilities":["embedding","completion"]}]})", {}},
        {R"({"models":[{"name":"mxbai-embed"}]})", {}},
        {R"({"models":[{"name":"a","capabilities":[]}]})", {u"a"_s}},
        {R"({"models":[{"name":" ","model":"b"},{"name":null,"model":"c"},{"model":" d "}]})", {u"c"_s, u"d"_s}},
        {R"({"models":[1,"x",null,{"name":"a","size":2147483648.7}]})", {u"a=2.0 GB"_s}},
        {R"({"models":[{"name":"","size":"bad"},{"name":"embed","size":"bad"},{"name":"a","size":null}]})", {u"a"_s}},
        {R"({"models":[{"name":5}]})", {u"5"_s}},
        {R"([{"name":"a"}])", {}},
        {R"({"other":1})", {}},
    };
    for (const Case &c : cases) {
        QStringList ids;
        for (const AiModelOption &model : ReasoningService::parseModelList(QByteArray(c.body))) {
            EXPECT_EQ(model.label, model.id);
            ids.append(model.size ? QString(model.id + u"="_s + *model.size) : model.id);
        }
        EXPECT_EQ(ids, c.ids) << c.body;
    }
}

TEST(ReasoningTextRules, MalformedModelListsFail)
{
    // A wrong type in an entry that would be listed fails the whole list instead of skipping that
    // entry.
    for (const char *body : {"{", R"({"models":"a"})", R"({"models":[{"name":"a","capabilities":{"x":1}}]})",
             R"({"models":[{"name":"a","size":"1 GB"}]})", R"({"models":[{"name":"a","size":true}]})"})
        EXPECT_THROW(ReasoningService::parseModelList(QByteArray(body)), ReasoningError) << body;
}

TEST(ReasoningTextRules, ReplacementModelAfterAListing)
{
    const QList<AiModelOption> listed {{u"a"_s, u"a"_s, {}}, {u"b"_s, u"b"_s, {}}};
    EXPECT_EQ(ReasoningService::replacementModel(u"c"_s, listed), u"a"_s);
    EXPECT_EQ(ReasoningService::replacementModel(u"  "_s, listed), u"a"_s);
    // The choice is compared after trimming; while it is still listed, there is nothing to
    // replace.
    EXPECT_EQ(ReasoningService::replacementModel(u" b "_s, listed), std::nullopt);
    EXPECT_EQ(ReasoningService::replacementModel(u"c"_s, {}), std::nullopt);
}

TEST(ReasoningTextRules, DatesAsYyyyMmDd)
{
    EXPECT_EQ(ReasoningService::formatYyyyMmDd(QDate(2026, 1, 5)), u"2026-01-05"_s);
    EXPECT_EQ(ReasoningService::formatYyyyMmDd(QDate(812, 12, 31)), u"0812-12-31"_s);
}

} // namespace
