/*
 * Tests the custom dictionary of DatabaseService on a real SQLite database in a temporary
 * directory. Words go in through the service, or through raw SQL where the service itself would
 * filter them, and are read back from the table as well as through the service. The change signal
 * is counted beside the content, because replacing, learning and undoing differ in when they emit
 * it. The token test needs no database, since extractTokens() is static; its rules are the basis
 * for what learning can pick up.
 */
#include "core/platform/database_service.h"

#include "foundation/sqlite_database.h"

#include "support/await_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class DictionaryTest : public ::testing::Test {
protected:
    // init() is a coroutine and must have ended before a test reads or fills custom_dictionary
    // directly.
    void SetUp() override { testsupport::awaitTask(m_db.init()); }

    // Reads the table without getDictionary(), which drops empty words and could hide a badly
    // stored row. Ordering by id shows the order of insertion.
    QStringList storedWords()
    {
        QStringList words;
        for (const SqliteRow &row : m_db.rawDb().query(u"SELECT word FROM custom_dictionary ORDER BY id"_s).rows)
            words << row.value(u"word"_s).toString();
        return words;
    }

    // Declared before m_db, which takes its path: members are destroyed in reverse, so the
    // database goes before its directory is removed.
    QTemporaryDir m_dir;
    DatabaseService m_db {m_dir.path()};
};

TEST_F(DictionaryTest, SetDictionaryNormalisesAndReplaces)
{
    const struct {
        const char *name;
        QStringList words;
        QStringList stored;
    } cases[] = {
        {"trimmed, exact duplicates and empty words dropped",
         {u"  Ibuprofen  "_s, u"Ibuprofen"_s, u"ibuprofen"_s, u""_s},
         {u"Ibuprofen"_s, u"ibuprofen"_s}},
        {"order of first occurrence kept", {u"Zyste"_s, u"Anämie"_s, u"\tZyste\n"_s}, {u"Zyste"_s, u"Anämie"_s}},
        {"blanks only", {u"   "_s, u""_s}, {}},
        {"empty list empties the table", {}, {}},
    };
    for (const auto &c : cases) {
        // A word already in the table shows that the call replaces and does not add; the cases
        // that expect an empty table would otherwise pass without any work done.
        m_db.setDictionary({u"Vorher"_s});
        // Created after the preparation, so it counts the signal of the tested call alone.
        QSignalSpy changed(&m_db, &DatabaseService::changed);
        m_db.setDictionary(c.words);
        EXPECT_EQ(storedWords(), c.stored) << c.name;
        EXPECT_EQ(m_db.getDictionary(), c.stored) << c.name;
        EXPECT_EQ(changed.count(), 1) << c.name;
    }
}

TEST_F(DictionaryTest, GetDictionaryDropsEmptyWords)
{
    SqliteDatabase &raw = m_db.rawDb();
    // Raw SQL, because setDictionary() would drop the empty word before it reached the table.
    raw.execute(u"INSERT INTO custom_dictionary (word) VALUES ('Ramipril')"_s);
    raw.execute(u"INSERT INTO custom_dictionary (word) VALUES ('')"_s);
    raw.execute(u"INSERT INTO custom_dictionary (word) VALUES ('Fieber')"_s);
    EXPECT_EQ(m_db.getDictionary(), (QStringList {u"Ramipril"_s, u"Fieber"_s}));
}

TEST_F(DictionaryTest, FailureInsideTheReplacementRollsBackQuietly)
{
    m_db.setDictionary({u"Ibuprofen"_s, u"Ramipril"_s});
    // The trigger lets "Neu" through and aborts at "Boom", which puts the failure in the middle of
    // the replacement. The old two words must then be back and "Neu" gone.
    m_db.rawDb().execute(u"CREATE TRIGGER refuse BEFORE INSERT ON custom_dictionary WHEN new.word = 'Boom' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END"_s);
    QSignalSpy changed(&m_db, &DatabaseService::changed);
    EXPECT_NO_THROW(m_db.setDictionary({u"Neu"_s, u"Boom"_s}));
    // The signal comes even though the stored words are unchanged.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(storedWords(), (QStringList {u"Ibuprofen"_s, u"Ramipril"_s}));
    // The transaction was closed: the next replacement works.
    m_db.setDictionary({u"Neu"_s});
    EXPECT_EQ(storedWords(), QStringList {u"Neu"_s});
}

TEST_F(DictionaryTest, FailingBeginThrowsToTheCaller)
{
    m_db.setDictionary({u"Ibuprofen"_s});
    // SQLite does not nest transactions, so with this one open on the same connection the
    // replacement cannot begin. Unlike a refused insert, that error reaches the caller.
    SqliteTransaction open(m_db.rawDb());
    EXPECT_THROW(m_db.setDictionary({u"Neu"_s}), SqliteError);
}

TEST(DictionaryTokens, LettersNumbersUnderscoreHyphenAndAsciiApostrophe)
{
    // The ASCII apostrophe keeps "Patient's" whole, while the typographic one splits it into
    // "Patient" and "s". The comma splits "1,5" into "1" and "5". An emoji separates like
    // punctuation, but letters outside the basic plane, stored as surrogate pairs, form a token.
    const struct {
        QString text;
        QStringList tokens;
    } cases[] = {
        {u"der Patient hat Fieber, Dr. Kalium-Substitution"_s,
         {u"der"_s, u"Patient"_s, u"hat"_s, u"Fieber"_s, u"Dr"_s, u"Kalium-Substitution"_s}},
        {u"Patient's Patient’s"_s, {u"Patient's"_s, u"Patient"_s, u"s"_s}},
        {u"5mg Ramipril_neu 1,5 l"_s, {u"5mg"_s, u"Ramipril_neu"_s, u"1"_s, u"5"_s, u"l"_s}},
        {u"Ärztin Größe Øre Ελλάδα Москва"_s, {u"Ärztin"_s, u"Größe"_s, u"Øre"_s, u"Ελλάδα"_s, u"Москва"_s}},
        {u"x😀y 𝐀𝐁"_s, {u"x"_s, u"y"_s, u"𝐀𝐁"_s}},
        {u"… !? ,;. ”“ "_s, {}},
        {u""_s, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DatabaseService::extractTokens(c.text), c.tokens) << c.text.toStdString();
}

TEST_F(DictionaryTest, LearnsNewWordsOfAnEditedText)
{
    // In the first case "Dr" is new too, but two characters are too short. In the UTF-16 case the
    // two supplementary letters take four units and pass, while "Öl" has two and does not. A text
    // before without tokens gives nothing to compare with, so nothing is learned from even a long
    // new word.
    const struct {
        const char *name;
        QStringList dictionary;
        QString before;
        QString edited;
        QStringList learned;
    } cases[] = {
        {"only the new token of three or more characters", {}, u"der Patient hat Fieber"_s,
         u"der Patient hat Fieber, Dr. Kalium-Substitution"_s, {u"Kalium-Substitution"_s}},
        {"a word repeated in two cases is learned once, as first typed", {}, u"nimmt Ramipiril"_s,
         u"nimmt Ramipril ramipril RAMIPRIL"_s, {u"Ramipril"_s}},
        {"a word of the dictionary in another case is not learned", {u"Ibuprofen"_s}, u"nimmt Ibu"_s,
         u"nimmt IBUPROFEN"_s, {}},
        {"a word of the text before in another case is not learned", {}, u"ramipril morgens"_s,
         u"Ramipril morgens"_s, {}},
        {"order of first appearance", {}, u"Befund"_s, u"Befund Zyste Anämie Zyste"_s, {u"Zyste"_s, u"Anämie"_s}},
        {"length counts UTF-16 units: two supplementary letters are four", {}, u"Wert"_s, u"Wert 𝐀𝐁 Öl"_s,
         {u"𝐀𝐁"_s}},
        {"an edited text without letters or digits", {}, u"der Patient"_s, u"… !?"_s, {}},
        {"a text before without tokens", {}, u"…"_s, u"Kalium-Substitution"_s, {}},
    };
    for (const auto &c : cases) {
        m_db.setDictionary(c.dictionary);
        QSignalSpy changed(&m_db, &DatabaseService::changed);
        EXPECT_EQ(m_db.learnCorrections(c.before, c.edited), c.learned) << c.name;
        // Learned words are appended behind the existing ones, in the order they were returned.
        EXPECT_EQ(storedWords(), c.dictionary + c.learned) << c.name;
        EXPECT_EQ(changed.count(), c.learned.isEmpty() ? 0 : 1) << c.name << ": writes only when it learned";
    }
}

TEST_F(DictionaryTest, UndoRemovesWordsIgnoringCase)
{
    const struct {
        const char *name;
        QStringList undo;
        QStringList kept;
    } cases[] = {
        {"every case of the word", {u"Ramipril"_s}, {u"Ibuprofen"_s, u"Zyste"_s}},
        {"given in another case", {u"ZYSTE"_s, u"ibuprofen"_s}, {u"Ramipril"_s, u"ramipril"_s}},
        {"empty list rewrites the same words", {}, {u"Ramipril"_s, u"Ibuprofen"_s, u"ramipril"_s, u"Zyste"_s}},
    };
    for (const auto &c : cases) {
        // Filled anew for each case, with one word in two spellings: undoing "Ramipril" must take
        // out both rows and leave the order of the rest.
        m_db.setDictionary({u"Ramipril"_s, u"Ibuprofen"_s, u"ramipril"_s, u"Zyste"_s});
        QSignalSpy changed(&m_db, &DatabaseService::changed);
        m_db.undoLearnedCorrections(c.undo);
        EXPECT_EQ(storedWords(), c.kept) << c.name;
        // Undoing emits the signal even for an empty list, whereas learning stays quiet when it
        // found nothing.
        EXPECT_EQ(changed.count(), 1) << c.name;
    }
}

} // namespace
