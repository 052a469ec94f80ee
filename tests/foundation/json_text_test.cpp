#include "foundation/json_text.h"
#include "foundation/json_value_text.h"

#include <QByteArray>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray nested(int depth, const QByteArray &inner = "1")
{
    QByteArray text;
    for (int level = 0; level < depth; ++level)
        text += level % 2 ? "{\"a\":" : "[";
    text += inner;
    for (int level = depth - 1; level >= 0; --level)
        text += level % 2 ? "}" : "]";
    return text;
}

QString parseFailure(const QByteArray &bytes)
{
    try {
        JsonText::parseOrThrow(bytes);
    } catch (const JsonText::ParseError &error) {
        return QString::fromUtf8(error.what());
    }
    return u"(no failure)"_s;
}

const QString tooDeep = u"JSON ist tiefer als 256 Ebenen verschachtelt"_s;

struct DepthCase {
    const char *what;
    QByteArray text;
    bool tooDeep;
};

// Brackets count only outside strings; escaped quotes do not end a string.
TEST(JsonTextDepth, CountsTheNestingOfArraysAndObjectsOnly)
{
    const QByteArray brackets(1000, '[');
    const DepthCase cases[] = {
        {"at the limit", nested(JsonText::maxNestingDepth), false},
        {"one level more", nested(JsonText::maxNestingDepth + 1), true},
        {"100,000 levels, about 200 KB", nested(100000), true},
        {"brackets inside a string", "[\"" + brackets + "\"]", false},
        {"brackets after an escaped quote", "[\"\\\"" + brackets + "\"]", false},
        {"brackets after an escaped backslash", "[\"\\\\\"," + nested(300) + "]", true},
        {"many siblings", "[" + QByteArray("[1],").repeated(10000) + "[1]]", false},
    };
    for (const DepthCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JsonText::nestsTooDeep(c.text), c.tooDeep);
        EXPECT_EQ(JsonText::parse(c.text).is_discarded(), c.tooDeep);
        EXPECT_EQ(parseFailure(c.text) == tooDeep, c.tooDeep) << parseFailure(c.text).toStdString();
        EXPECT_EQ(JsonValueText::parseDocument(c.text).isNull(), c.tooDeep);
    }
}

TEST(JsonTextDepth, QtDocumentsReportTheDeepNesting)
{
    QJsonParseError error {};
    EXPECT_TRUE(JsonValueText::parseDocument(nested(100000), &error).isNull());
    EXPECT_EQ(error.error, QJsonParseError::DeepNesting);

    const QJsonDocument document = JsonValueText::parseDocument(R"({"a": [1, 2]})", &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(document.object().value(u"a"_s).toArray().size(), 2);
}

// The reason names where the text broke off, never the text itself: it may be a patient's.
TEST(JsonTextParse, ARefusalGivesTheReasonWithoutTheText)
{
    const QString failure = parseFailure(R"({"patient": "Erika Mustermann)");
    EXPECT_NE(failure, u"(no failure)"_s);
    EXPECT_FALSE(failure.contains(u"Mustermann"_s)) << failure.toStdString();
    EXPECT_TRUE(JsonText::parse("{\"a\": ").is_discarded());
    EXPECT_EQ(JsonText::parseOrThrow(R"({"a": [1, 2.0]})").dump(), R"({"a":[1,2.0]})");
}

} // namespace
