/*
 * Pins down how chat messages, dictated traces and the reasoning defaults look from outside.
 * Stored JSON text goes through parse() and fromJson(), and what toJson() dumps is compared as
 * exact text, so key order counts as much as content. The tests also fix the lenient reading of
 * older or damaged messages and which text of a message is rendered.
 */
#include "core/settings/reasoning_models.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using Json = nlohmann::ordered_json;

namespace {

// Malformed text throws here and fails the test. The ordered JSON type keeps keys in insertion
// order; the default type would sort them by name and hide a wrong order.
Json parse(const char *text)
{
    return Json::parse(text);
}

struct RoundTrip {
    const char *name;
    const char *stored;
    const char *written; // what toJson writes back after fromJson
};

TEST(ReasoningMessageJson, RoundTrips)
{
    // A missing key and a null both give the default role user and empty content. Scalars of
    // another type turn into their text, 5.0 into "5.0", while an attachment or list of the wrong
    // type is dropped. Unknown keys such as extra vanish on writing.
    const RoundTrip cases[] = {
        {"plain", R"({"role":"assistant","content":"Hallo"})", R"({"role":"assistant","content":"Hallo"})"},
        {"key order restored and optional keys kept",
            R"({"displayContent":"Frage","timestamp":"2026-01-05T10:00:00.000","content":"Frage + Text","role":"user"})",
            R"({"role":"user","content":"Frage + Text","timestamp":"2026-01-05T10:00:00.000","displayContent":"Frage"})"},
        {"legacy single attachment", R"({"attachment":{"title":"Befund.pdf"}})",
            R"({"role":"user","content":"","attachments":[{"title":"Befund.pdf"}]})"},
        {"list wins over the legacy attachment",
            R"({"role":"user","content":"x","attachment":{"title":"alt"},"attachments":[{"title":"neu"}]})",
            R"({"role":"user","content":"x","attachments":[{"title":"neu"}]})"},
        {"empty list falls back to the legacy attachment",
            R"({"role":"user","content":"x","attachment":{"title":"alt"},"attachments":[]})",
            R"({"role":"user","content":"x","attachments":[{"title":"alt"}]})"},
        {"only object elements of the list",
            R"({"role":"user","content":"x","attachments":[1,"a",null,{"title":"b"}]})",
            R"({"role":"user","content":"x","attachments":[{"title":"b"}]})"},
        {"wrong types become text or are ignored",
            R"({"role":5,"content":5.0,"timestamp":true,"attachment":"x","attachments":{"title":"y"}})",
            R"({"role":"5","content":"5.0","timestamp":"true"})"},
        {"nulls take the defaults", R"({"role":null,"content":null,"timestamp":null,"displayContent":null})",
            R"({"role":"user","content":""})"},
        {"all attachment fields in order",
            R"({"role":"assistant","content":"","attachments":[{"generated":true,"sourcePath":"/tmp/a b.pdf","mimeType":"application/pdf","title":"A","id":"d1","extra":1}]})",
            R"({"role":"assistant","content":"","attachments":[{"id":"d1","title":"A","mimeType":"application/pdf","sourcePath":"/tmp/a b.pdf","generated":true}]})"},
        {"generated only when it is JSON true",
            R"({"role":"user","content":"","attachments":[{"title":"A","generated":"true"},{"title":"B","generated":false}]})",
            R"({"role":"user","content":"","attachments":[{"title":"A"},{"title":"B"}]})"},
        {"umlauts survive", R"({"role":"user","content":"Größe über 5 cm"})", R"({"role":"user","content":"Größe über 5 cm"})"},
    };
    for (const RoundTrip &c : cases) {
        const ReasoningMessage message = ReasoningMessage::fromJson(parse(c.stored));
        EXPECT_EQ(message.toJson().dump(), c.written) << c.name;
        // Reading back what was written must give an equal message, so a converted legacy form is
        // stable after one pass.
        EXPECT_EQ(ReasoningMessage::fromJson(message.toJson()), message) << c.name;
    }
}

TEST(ReasoningMessageJson, LegacyAttachmentIsExposedAsTheList)
{
    const ReasoningMessage message = ReasoningMessage::fromJson(parse(R"({"attachment":{"title":"Befund.pdf"}})"));
    EXPECT_EQ(message.role(), u"user"_s);
    EXPECT_EQ(message.content(), u""_s);
    ASSERT_EQ(message.attachments().size(), 1);
    EXPECT_EQ(message.attachments().first().title, u"Befund.pdf"_s);
    // A missing id stays absent rather than becoming empty text, so toJson() can leave the key
    // out.
    EXPECT_FALSE(message.attachments().first().id.has_value());
}

TEST(ReasoningMessage, RenderableText)
{
    const ReasoningAttachment pdf {u"d1"_s, u"Befund.pdf"_s, u"application/pdf"_s, std::nullopt, false};
    EXPECT_EQ(ReasoningMessage(u"user"_s, u"Inhalt"_s).renderableText(), u"Inhalt"_s);
    // With an attachment and no display text the result is empty rather than the raw content. A
    // given display text wins, and in the last case even an empty one hides the content, so absent
    // and empty differ.
    EXPECT_EQ(ReasoningMessage(u"user"_s, u"Inhalt + Dokument"_s, {}, {}, {pdf}).renderableText(), u""_s);
    EXPECT_EQ(ReasoningMessage(u"user"_s, u"Inhalt + Dokument"_s, {}, u"Frage"_s, {pdf}).renderableText(), u"Frage"_s);
    EXPECT_EQ(ReasoningMessage(u"user"_s, u"Inhalt"_s, {}, u""_s).renderableText(), u""_s);
}

TEST(AiAgentTraceEntryJson, FourTextsInOrder)
{
    const AiAgentTraceEntry trace {u"fasse zusammen"_s, u"Zusammenfassung"_s, u"dictation-command"_s, u"2026-01-05T10:00:00.000"_s};
    EXPECT_EQ(trace.toJson().dump(),
        R"({"instruction":"fasse zusammen","result":"Zusammenfassung","source":"dictation-command","timestamp":"2026-01-05T10:00:00.000"})");
}

TEST(ReasoningConfig, DefaultIsTemperatureOnly)
{
    const ReasoningConfig config;
    EXPECT_DOUBLE_EQ(config.temperature, 0.3);
    // Joined with ||, the check fails as soon as one of the three starts with a value.
    EXPECT_FALSE(config.systemPrompt || config.history || config.numPredict);
}

} // namespace
