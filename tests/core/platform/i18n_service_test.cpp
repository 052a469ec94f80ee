/*
 * Runs I18nService on a temporary assets folder and checks what its lookups answer. A test writes
 * its locale tables first, then awaits init(), then asks t() or tPrompt(), because a table that
 * changes on disk after init() is not picked up. Lookups go from the current language to the other
 * one, then to the caller's default or a built-in text, and last to the key itself. setLocale()
 * moves between languages on the same service and announces a real change through changed(). The
 * last test leaves the temporary folder and reads the installed assets.
 */
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"

#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// A service on a private assets folder whose files each test writes itself.
class I18nServiceTest : public ::testing::Test {
protected:
    // Opening with WriteOnly truncates, so a second call for the same file replaces its content.
    // The ASSERT leaves just this helper, not the calling test.
    void writeAsset(const QString &language, const QString &fileName, const QByteArray &content)
    {
        const QString folder = m_assets.filePath(u"locales/"_s + language);
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(fileName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Kept out of a SetUp() because each test must put its files in place before the tables are
    // read.
    void initService() { awaitTask(m_service.init()); }

    // Declared before m_service, which takes its path: members are built in this order and
    // destroyed in reverse, so the folder outlives the service.
    QTemporaryDir m_assets;
    I18nService m_service {m_assets.path()};
};

TEST_F(I18nServiceTest, WithoutAssetsTheCallersDefaultsAndTheBuiltInTextsAnswer)
{
    // The spy has to exist before init(), which itself emits changed() once even when there is no
    // table to load.
    QSignalSpy changed(&m_service, &I18nService::changed);
    initService();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_service.locale(), u"de"_s);
    // No default is passed here, so the text comes from the service's built-in German entries; a
    // key without such an entry comes back as itself.
    EXPECT_EQ(m_service.t(u"common.cancel"_s), u"Abbrechen"_s);
    EXPECT_EQ(m_service.t(u"common.loading"_s), u"Wird geladen\u2026"_s);
    EXPECT_EQ(m_service.t(u"nowhere.key"_s), u"nowhere.key"_s);
    EXPECT_EQ(m_service.t(u"nowhere.key"_s, u"Vorgabe"_s), u"Vorgabe"_s);
    EXPECT_EQ(m_service.t(u"nowhere.key"_s, u""_s), u""_s);
    EXPECT_EQ(m_service.tPrompt(u"system"_s, u"Fallback"_s, u"de"_s), u"Fallback"_s);
}

TEST_F(I18nServiceTest, BrokenAssetsLeaveEmptyTablesThatAreNotReadAgain)
{
    // Two ways to fail: this text ends inside a string and does not parse, while the English table
    // parses but is an array instead of an object.
    writeAsset(u"de"_s, u"translation.json"_s, "{\"common.cancel\": \"Abbr");
    writeAsset(u"en"_s, u"translation.json"_s, "[\"not\", \"an\", \"object\"]");
    writeAsset(u"en"_s, u"prompts.json"_s, "");
    initService();
    EXPECT_EQ(m_service.t(u"settings.title"_s, u"Einstellungen"_s), u"Einstellungen"_s);
    EXPECT_EQ(m_service.t(u"common.cancel"_s), u"Abbrechen"_s);

    // The file is valid now, but English was already read during init(), so the switch finds the
    // empty table and the caller's default answers.
    writeAsset(u"en"_s, u"translation.json"_s, "{\"settings.title\": \"Settings\"}");
    awaitTask(m_service.setLocale(u"en"_s));
    EXPECT_EQ(m_service.t(u"settings.title"_s, u"Settings (default)"_s), u"Settings (default)"_s)
        << "a language is loaded once; its failed table stays empty";
}

TEST_F(I18nServiceTest, LookupFollowsLanguageOrderAndKeyShapes)
{
    // "a.b" exists both as a flat key and as a path through "a", to show that the flat one wins.
    // "group" and "shadow" are text in one language and an object in the other.
    writeAsset(u"de"_s, u"translation.json"_s, R"({
        "a.b": "flach", "a": {"b": "verschachtelt", "c": "verschachtelt c"},
        "only": {"de": "Nur Deutsch"}, "both": "Beide", "group": {"x": "y"},
        "number": 5, "common": {"cancel": {"x": "y"}}, "shadow": "Deutsch"
    })");
    writeAsset(u"en"_s, u"translation.json"_s, R"({
        "both": "Both", "group": "Group text", "only.en": "Only English", "shadow": {"x": "y"}
    })");
    initService();

    struct Case {
        QString locale;
        QString key;
        QString defaultValue;
        QString expected;
    };
    // "a.c" has no flat key and is found by walking "a", then "c"; "a.b.c" fails because a text
    // cannot be entered. "only.de" is missing in English and falls through to German. "group" does
    // not: the German object ends the search, so the default answers although English has a text.
    // The number 5 is no text, which leaves the key.
    const QList<Case> cases {
        {u"de"_s, u"a.b"_s, {}, u"flach"_s},
        {u"de"_s, u"a.c"_s, {}, u"verschachtelt c"_s},
        {u"de"_s, u"a.b.c"_s, u"Vorgabe"_s, u"Vorgabe"_s},
        {u"de"_s, u"both"_s, {}, u"Beide"_s},
        {u"en"_s, u"both"_s, u"Default"_s, u"Both"_s},
        {u"en"_s, u"only.de"_s, u"English default"_s, u"Nur Deutsch"_s},
        {u"de"_s, u"only.en"_s, u"Vorgabe"_s, u"Only English"_s},
        {u"de"_s, u"group"_s, u"Vorgabe"_s, u"Vorgabe"_s},
        {u"en"_s, u"shadow"_s, u"Default"_s, u"Default"_s},
        {u"de"_s, u"number"_s, {}, u"number"_s},
        {u"de"_s, u"common.cancel"_s, {}, u"Abbrechen"_s},
        {u"de"_s, u""_s, u"Vorgabe"_s, u"Vorgabe"_s},
    };
    for (const Case &c : cases) {
        awaitTask(m_service.setLocale(c.locale));
        EXPECT_EQ(m_service.t(c.key, c.defaultValue), c.expected) << c.locale.toStdString() << " " << c.key.toStdString();
    }
}

TEST_F(I18nServiceTest, PlaceholdersAreFilledInTheMapsOrder)
{
    initService();
    struct Case {
        QString text;
        QVariantMap params;
        QString expected;
    };
    // A QVariantMap is sorted by key, and each replacement works on the result of the one before:
    // "{{a}}" becomes "{{b}}" through a, then "B" through b. Names and values are literal, so the
    // dot in "a.b" does not match "axb" and "$1" is no back reference. An invalid QVariant inserts
    // nothing, while a name missing from the map leaves its placeholder standing.
    const QList<Case> cases {
        {u"Hallo {{ name }}, {{name}}!"_s, {{u"name"_s, u"Welt"_s}}, u"Hallo Welt, Welt!"_s},
        {u"Hallo {{ name }}!"_s, {}, u"Hallo {{ name }}!"_s},
        {u"{{count}} von {{ total }}"_s, {{u"count"_s, 3}}, u"3 von {{ total }}"_s},
        {u"[{{gone}}]"_s, {{u"gone"_s, QVariant()}}, u"[]"_s},
        {u"{{a.b}} {{axb}}"_s, {{u"a.b"_s, u"$1 \\1"_s}}, u"$1 \\1 {{axb}}"_s},
        {u"{{a}}"_s, {{u"a"_s, u"{{b}}"_s}, {u"b"_s, u"B"_s}}, u"B"_s},
        {u"{{\t name\n}}"_s, {{u"name"_s, u"X"_s}}, u"X"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(m_service.t(u"missing.key"_s, c.text, c.params), c.expected) << c.text.toStdString();
    // Without a default the key itself is the text, and its placeholders are filled as well.
    EXPECT_EQ(m_service.t(u"placeholder {{name}}"_s, {}, {{u"name"_s, u"key"_s}}), u"placeholder key"_s);
}

TEST_F(I18nServiceTest, PromptsComeFromTheGivenLanguageAndNeedText)
{
    writeAsset(u"de"_s, u"prompts.json"_s, R"({"cleanup": "Bereinige", "blank": "Deutsch", "only": {"de": "Nur DE"}})");
    writeAsset(u"en"_s, u"prompts.json"_s, R"({"cleanup": "Clean up", "blank": " \n ", "number": 3})");
    initService();
    struct Case {
        QString key;
        QString language;
        QString expected;
    };
    // The language argument decides here, not the service's locale. "EN-us" is reduced to English
    // and "fr" ends at German. A blank English prompt yields the fallback instead of the German
    // text, whereas a key that English lacks is still looked up in German.
    const QList<Case> cases {
        {u"cleanup"_s, u"EN-us"_s, u"Clean up"_s},
        {u"cleanup"_s, u"fr"_s, u"Bereinige"_s},
        {u"blank"_s, u"en"_s, u"fallback"_s},
        {u"only.de"_s, u"en"_s, u"Nur DE"_s},
        {u"number"_s, u"en"_s, u"fallback"_s},
        {u"missing"_s, u"de"_s, u"fallback"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(m_service.tPrompt(c.key, u"fallback"_s, c.language), c.expected) << c.key.toStdString();
}

TEST_F(I18nServiceTest, SwitchingTheLanguageNotifiesOnceAndAnswersInTheNewLanguage)
{
    writeAsset(u"de"_s, u"translation.json"_s, R"({"greeting": "Guten Tag", "farewell": "Auf Wiedersehen"})");
    writeAsset(u"en"_s, u"translation.json"_s, R"({"greeting": "Good day", "farewell": "Goodbye"})");
    initService();
    QStringList seenByListener;
    // The listener calls t() from inside the signal, so the new language must be in force before
    // changed() is emitted. Connecting after init() keeps the initial signal out of the list.
    QObject::connect(&m_service, &I18nService::changed, &m_service,
                     [&] { seenByListener << m_service.t(u"greeting"_s, u"Guten Tag"_s); });
    QSignalSpy changed(&m_service, &I18nService::changed);

    awaitTask(m_service.setLocale(u" en-GB "_s));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_service.locale(), u"en"_s);
    EXPECT_EQ(seenByListener, QStringList {u"Good day"_s});
    EXPECT_EQ(m_service.t(u"farewell"_s, u"Auf Wiedersehen"_s), u"Goodbye"_s);

    awaitTask(m_service.setLocale(u"en"_s));
    EXPECT_EQ(changed.count(), 1) << "setting the current language again is no change";

    // "fr" is not supported and becomes "de". Coming from "en" that is a change, hence the second
    // signal.
    awaitTask(m_service.setLocale(u"fr"_s));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(m_service.locale(), u"de"_s);
    EXPECT_EQ(m_service.t(u"farewell"_s, u"Auf Wiedersehen"_s), u"Auf Wiedersehen"_s);
}

TEST(I18nServiceInstalled, FindsTheTablesShippedNextToTheLibrary)
{
    I18nService service {AppPaths::assetsDir()};
    awaitTask(service.init());
    EXPECT_EQ(service.t(u"controlPanel.history.dateGroups.today"_s, u"Heute"_s), u"Heute"_s);
    // The English answer differs from the default passed in, so it cannot come from the caller.
    awaitTask(service.setLocale(u"en"_s));
    EXPECT_EQ(service.t(u"controlPanel.history.dateGroups.today"_s, u"Heute"_s), u"Today"_s);
}

} // namespace
