// The shipped translation tables against the texts the application's code asks for.
#include "core/platform/translation_call_scanner.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::scanTranslationCalls;
using testsupport::TranslationCall;

namespace {

// Base for the locale files and the scanned `src` folder alike. The build has to define the macro
// as a string.
const QString sourceDir = QString::fromUtf8(HALVIX_SOURCE_DIR);

// Problems are recorded with ADD_FAILURE, which does not end the test, and an empty object is
// returned. The calling test goes on and then reports the keys it misses in that table as well.
QJsonObject readTable(const QString &language)
{
    QFile file(QDir(sourceDir).filePath(u"assets/locales/"_s + language + u"/translation.json"_s));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << file.fileName().toStdString() << ": cannot be read";
        return {};
    }
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject())
        ADD_FAILURE() << file.fileName().toStdString() << ": not a JSON object: " << error.errorString().toStdString();
    return document.object();
}

std::string where(const TranslationCall &call)
{
    return QString(call.file + u':' + QString::number(call.line)).toStdString();
}

TEST(TranslationCallScanner, FindsLiteralCallsAndSkipsBuiltOnes)
{
    struct Case {
        const char *source;
        QList<TranslationCall> expected;
    };
    const QList<Case> cases {
        {R"(i18n.t(u"a.b"_s, u"Text"_s);)", {{u"f"_s, 1, u"a.b"_s, u"Text"_s}}},
        {"x;\nI18nService::instance().t(\n  QStringLiteral(\"k\"),\n  QString::fromUtf8(\"Wert\"), params);",
         {{u"f"_s, 2, u"k"_s, u"Wert"_s}}},
        {R"(m_i18n->t(u"k"_s);)", {{u"f"_s, 1, u"k"_s, std::nullopt}}},
        {R"(return t(u"k"_s, u"Zwei " "Teile \"zitiert\"\u2026 \x41"_s);)",
         {{u"f"_s, 1, u"k"_s, u"Zwei Teile \"zitiert\"\u2026 A"_s}}},
        {R"(t(u"k"_s, uR"x(roh "text")x"_s);)", {{u"f"_s, 1, u"k"_s, u"roh \"text\""_s}}},
        {R"(i18n.t(u"k."_s + id, u"Text"_s);)", {}},
        {R"(i18n.t(u"k"_s, german ? u"Ja"_s : u"Yes"_s);)", {}},
        {R"(i18n.t(key, u"Text"_s);)", {}},
        {R"(const QString t(u"not.a.call"_s);)", {}},
        {R"(QString I18nService::t(const QString &key) const)", {}},
        {"// i18n.t(u\"in.comment\"_s, u\"X\"_s);\n/* i18n.t(u\"in.block\"_s) */ c = '\"'; i18n.t(u\"after\"_s, u\"Y\"_s);",
         {{u"f"_s, 2, u"after"_s, u"Y"_s}}},
        {"start(u\"x\"_s); n = 1'000; i18n.t(u\"k\"_s, u\"Z\"_s);", {{u"f"_s, 1, u"k"_s, u"Z"_s}}},
    };
    for (const Case &c : cases) {
        const QList<TranslationCall> found = scanTranslationCalls(QString::fromUtf8(c.source), u"f"_s);
        // Has to be fatal: the loop below indexes both lists by the size of `found`.
        ASSERT_EQ(found.size(), c.expected.size()) << c.source;
        for (qsizetype i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].line, c.expected[i].line) << c.source;
            EXPECT_EQ(found[i].key, c.expected[i].key) << c.source;
            // Compares optionals, so a missing default differs from an empty one.
            EXPECT_EQ(found[i].defaultValue, c.expected[i].defaultValue) << c.source;
        }
    }
}

// Every literal key the application asks for is in both tables, and the German table holds
// exactly the German default given at the call.
TEST(TranslationTables, HoldEveryKeyTheApplicationUses)
{
    const QJsonObject german = readTable(u"de"_s);
    const QJsonObject english = readTable(u"en"_s);
    const QList<TranslationCall> calls =
        testsupport::scanTranslationCallsInFolder(QDir(sourceDir).filePath(u"src"_s), sourceDir);
    // Without this check a scan that found nothing would let the loop below pass without testing a
    // single key.
    ASSERT_TRUE(std::any_of(calls.cbegin(), calls.cend(), [](const TranslationCall &call) {
        return call.key == u"controlPanel.history.dateGroups.today"_s;
    })) << "the source scan found none of the known calls";

    for (const TranslationCall &call : calls) {
        const std::string key = call.key.toStdString();
        // The key is looked up as one member name, dots included, not as a path into nested
        // objects. A missing key yields an undefined value, so absent keys and values that are no
        // text are reported alike.
        if (!german.value(call.key).isString())
            ADD_FAILURE() << where(call) << ": \"" << key << "\" has no text in de/translation.json";
        if (!english.value(call.key).isString())
            ADD_FAILURE() << where(call) << ": \"" << key << "\" has no text in en/translation.json";
        // The isString test avoids a second report for a text already reported as missing. Calls
        // without a default have nothing to compare, and the English text is not compared with the
        // German default.
        if (call.defaultValue && german.value(call.key).isString() && german.value(call.key).toString() != *call.defaultValue)
            ADD_FAILURE() << where(call) << ": \"" << key << "\" is \"" << german.value(call.key).toString().toStdString()
                          << "\" in de/translation.json but \"" << call.defaultValue->toStdString() << "\" at the call";
    }
}

TEST(TranslationTables, BothLanguagesHoldTheSameKeysAsTexts)
{
    const QJsonObject german = readTable(u"de"_s);
    const QJsonObject english = readTable(u"en"_s);
    // One pass finds only the keys that `table` has and `other` lacks, which is why it is run in
    // both directions. A key present in German alone is reported by the first run.
    const auto check = [](const QJsonObject &table, const QJsonObject &other, const char *name, const char *otherName) {
        for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
            if (!it.value().isString())
                ADD_FAILURE() << name << ": \"" << it.key().toStdString() << "\" is not a text";
            // Only presence counts here; a value in `other` that is no text is reported by the run
            // that walks that table.
            if (!other.contains(it.key()))
                ADD_FAILURE() << otherName << ": \"" << it.key().toStdString() << "\" is missing (present in " << name << ")";
        }
    };
    check(german, english, "de/translation.json", "en/translation.json");
    check(english, german, "en/translation.json", "de/translation.json");
}

} // namespace
