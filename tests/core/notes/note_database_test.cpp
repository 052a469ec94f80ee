/*
 * Tests how the database service stores, lists and searches notes and folders, using a real SQLite
 * file in a temporary folder. Most tests add notes through addNote(), which moves a manual clock
 * so that the order by update time is fixed, and compare the titles that come back. A search asks
 * the full-text index first and falls back to a plain text match when the index gives nothing, so
 * many cases are chosen to hit one path or the other. Raw SQL sets up states such as an older
 * index, a missing one or thousands of rows.
 */
#include "core/platform/database_service.h"

#include "foundation/sqlite_database.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/note_names.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::namesOf;
using testsupport::titlesOf;

namespace {

class NoteDatabaseTest : public ::testing::Test {
protected:
    // The service is opened here and not in a member initializer, because a test may close it and
    // open another on the same file.
    void SetUp() override
    {
        m_service = openService();
    }

    QString dataDir() const { return m_dir.filePath(u"data"_s); }

    // Returns a service whose init() has finished, so callers can query at once. To reopen the
    // file, reset m_service first; assigning the result directly would keep the old service open
    // while the new one starts.
    std::unique_ptr<DatabaseService> openService()
    {
        auto service = std::make_unique<DatabaseService>(dataDir(), m_clock);
        awaitTask(service->init());
        return service;
    }

    // A note with this title and content, each one a minute newer than the one before.
    NoteItem addNote(const QString &title, const QString &content, std::optional<qint64> folder = std::nullopt)
    {
        m_clock.advance(std::chrono::minutes(1));
        // The title passes through saveNote() and is therefore trimmed; the content has to follow
        // in an update, since a saved note starts out empty.
        const NoteItem saved = m_service->saveNote(title, folder);
        return *m_service->updateNote(saved.id, {.content = content});
    }

    QStringList searchTitles(const QString &query) { return titlesOf(m_service->searchNotes(query)); }

    // Declared before the service, so the folder is removed only after the database in it has been
    // closed.
    QTemporaryDir m_dir;
    ManualClock m_clock {QDateTime(QDate(2026, 3, 2), QTime(9, 0))};
    std::unique_ptr<DatabaseService> m_service;
};

// Each word is put in double quotes, which turns operators and brackets into plain text, and gets
// a star to match word beginnings. Quotes inside a word are doubled, so "hallo" typed with its
// quotes ends up with three on each side. The terms are joined by OR, so one matching word is
// enough.
TEST_F(NoteDatabaseTest, FullTextQueryQuotesEachWordAsPrefixTerm)
{
    // Runs of spaces and tabs separate words without producing empty terms. The last expected text
    // needs its own raw string delimiter, because it contains a bracket followed by a quote, which
    // would end the usual form early.
    const struct {
        QString query;
        QString expected;
    } cases[] = {
        {u"druck"_s, uR"("druck"*)"_s},
        {u"blut  druck\tpuls"_s, uR"("blut"* OR "druck"* OR "puls"*)"_s},
        {uR"(sag "hallo")"_s, uR"("sag"* OR """hallo"""*)"_s},
        {u"NEAR(a b) OR -x"_s, uR"q("NEAR(a"* OR "b)"* OR "OR"* OR "-x"*)q"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DatabaseService::fullTextQuery(c.query), c.expected) << c.query.toStdString();
}

TEST_F(NoteDatabaseTest, SearchUsesWordPrefixesThenFallsBackToPlainText)
{
    addNote(u"Visite"_s, u"Blutdruck erhöht, Kontrolle in 2 Wochen"_s);
    addNote(u"Labor"_s, u"Kalium niedrig"_s);
    addNote(u"Anruf"_s, u"Druckgefühl in der Brust"_s);
    addNote(u"Kurz"_s, u"Kalium und Druck normal"_s);
    addNote(u"Zitat"_s, uR"(Patient sagt "Schwindel" seit Montag)"_s);
    addNote(u"Zeichen"_s, u"Wert 50% erreicht"_s);

    const struct {
        QString query;
        QStringList expected; // in any order when sorted is true
        // Set where several notes match: their order depends on the ranking, which is not the
        // subject here, so both lists are sorted before comparing.
        bool sorted;
    } cases[] = {
        // Word beginnings through the index: the note whose word is only inside "Blutdruck" is
        // not among them.
        {u"druck"_s, {u"Anruf"_s, u"Kurz"_s}, true},
        // Only inside a word: the index finds nothing, the plain match finds it.
        {u"utdru"_s, {u"Visite"_s}, false},
        // Two words: either word through the index.
        {u"kalium druck"_s, {u"Anruf"_s, u"Kurz"_s, u"Labor"_s}, true},
        // Two words that begin no word: the plain match wants them as one stretch.
        {u"lium ruck"_s, {}, false},
        // A quote inside a term neither breaks the index query nor the search.
        {uR"("schwindel")"_s, {u"Zitat"_s}, false},
        {uR"(sagt "Schwin)"_s, {u"Zitat"_s}, false},
        {u"\"\"\""_s, {}, false},
        // Operators of the index query language are plain words here.
        {u"NEAR("_s, {}, false},
        {u"AND"_s, {}, false},
        // The plain match takes % as a wildcard, as LIKE does.
        {u"50%"_s, {u"Zeichen"_s}, false},
        {u"UTDRU"_s, {u"Visite"_s}, false},
    };
    // The cases only read, so they can share the six notes and run in any order.
    for (const auto &c : cases) {
        QStringList found = searchTitles(c.query);
        QStringList expected = c.expected;
        if (c.sorted) {
            found.sort();
            expected.sort();
        }
        EXPECT_EQ(found, expected) << c.query.toStdString();
    }
}

TEST_F(NoteDatabaseTest, BlankSearchGivesTheTwentyMostRecentlyUpdatedNotes)
{
    // The notes are numbered 0 to 24, each a minute newer than the last. The newest twenty are
    // therefore 24 down to 5.
    for (int i = 0; i < 25; ++i)
        addNote(u"Notiz %1"_s.arg(i), u"Text"_s);
    // A null string, spaces, and tab with newline all count as blank.
    for (const QString &query : {QString(), u"   "_s, u"\t\n"_s}) {
        const QStringList titles = searchTitles(query);
        ASSERT_EQ(titles.size(), 20) << query.toStdString();
        EXPECT_EQ(titles.first(), u"Notiz 24"_s);
        EXPECT_EQ(titles.last(), u"Notiz 5"_s);
    }
}

TEST_F(NoteDatabaseTest, SearchRanksBestMatchFirstAndSkipsDeletedNotes)
{
    // One hit in a long text has to rank below the next note, which is shorter and has the word in
    // its title and twice in its text. That note is also newer, as is the deleted one.
    addNote(u"Einmal"_s, u"Fieber und viel anderer Text, der die Fundstelle verdünnt, lang und länger"_s);
    addNote(u"Fieber"_s, u"Fieber Fieber"_s);
    const NoteItem deleted = addNote(u"Gelöscht"_s, u"Fieber"_s);
    // Marks the row as deleted but leaves it in the table, so the search itself has to leave it
    // out.
    m_service->rawDb().execute(u"UPDATE notes SET deleted_at = '2026-03-02' WHERE id = ?"_s, {deleted.id});
    EXPECT_EQ(searchTitles(u"fieber"_s), (QStringList {u"Fieber"_s, u"Einmal"_s}));
    // No live note matches through the index, so this query goes on to the plain match, which has
    // to skip deleted notes as well.
    EXPECT_EQ(searchTitles(u"gelöscht"_s), QStringList {});
}

// A term in thousands of notes is ranked among its 2,000 newest matches only: the best-ranked old
// note drops out, the best among the newest comes first; a rarer term still finds the old note.
TEST_F(NoteDatabaseTest, SearchRanksOnlyTheNewestMatchesOfACommonTerm)
{
    const NoteItem oldBest = addNote(u"Fieber"_s, u"Fieber Fieber Fieber Schüttelfrost"_s);
    {
        SqliteDatabase &raw = m_service->rawDb();
        SqliteTransaction transaction(raw);
        // These rows come after the old note and so have higher ids. With the new note added
        // below, the 2,000 newest matches are that note and 1,999 of these, which leaves the old
        // note outside.
        for (int i = 0; i < 2'100; ++i)
            raw.execute(u"INSERT INTO notes (title, content, created_at, updated_at) VALUES (?, ?, ?, ?)"_s,
                        {u"Notiz %1"_s.arg(i), u"Fieber mit einem langen Text, der die Fundstelle verdünnt"_s,
                         u"2026-03-02"_s, u"2026-03-02"_s});
        transaction.commit();
    }
    const NoteItem newBest = addNote(u"Neu"_s, u"Fieber Fieber"_s);

    const QList<NoteItem> found = m_service->searchNotes(u"fieber"_s);
    ASSERT_EQ(found.size(), DatabaseService::noteSearchLimit);
    EXPECT_EQ(found.first().id, newBest.id);
    EXPECT_TRUE(std::none_of(found.begin(), found.end(), [&](const NoteItem &note) { return note.id == oldBest.id; }));
    // Only one note has this word, so the cut does not apply and the old note is found again.
    EXPECT_EQ(searchTitles(u"schüttelfrost"_s), QStringList {u"Fieber"_s});
}

TEST_F(NoteDatabaseTest, SearchWithoutFullTextIndexMatchesPlainText)
{
    addNote(u"Visite"_s, u"Blutdruck erhöht"_s);
    // Dropped only after the note is in, because triggers on the notes table write to this index.
    m_service->rawDb().execute(u"DROP TABLE notes_fts"_s);
    // The plain match finds the word inside "Blutdruck", which the index would not do.
    EXPECT_EQ(searchTitles(u"druck"_s), QStringList {u"Visite"_s});
    // Without the index, the query has to occur as one stretch: "blut druck" does not, while
    // "druck erh" runs across the end of "Blutdruck" into "erhöht".
    EXPECT_EQ(searchTitles(u"blut druck"_s), QStringList {});
    EXPECT_EQ(searchTitles(u"druck erh"_s), QStringList {u"Visite"_s});
}

TEST_F(NoteDatabaseTest, NotesListNewestUpdatedFirstAndUpdatesKeepWhatIsNotGiven)
{
    const NoteItem first = addNote(u"Erste"_s, u"eins"_s);
    const NoteItem second = addNote(u"Zweite"_s, u"zwei"_s);
    EXPECT_EQ(titlesOf(m_service->getNotes()), (QStringList {u"Zweite"_s, u"Erste"_s}));
    EXPECT_EQ(titlesOf(m_service->getNotes(1)), QStringList {u"Zweite"_s});

    // Without this step the update would carry the same time as the second note, and the order
    // checked below would not be settled.
    m_clock.advance(std::chrono::minutes(1));
    QSignalSpy changed(m_service.get(), &DatabaseService::changed);
    const std::optional<NoteItem> updated =
        m_service->updateNote(first.id, {.enhancedContent = u"EINS"_s, .title = u" Titel "_s});
    ASSERT_TRUE(updated);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(updated->title, u" Titel "_s);
    EXPECT_EQ(updated->content, u"eins"_s);
    EXPECT_EQ(updated->enhancedContent, u"EINS"_s);
    EXPECT_EQ(updated->folderId, first.folderId);
    EXPECT_EQ(m_service->getNotes().first().id, first.id);

    // An unknown id gives no note and sends no signal; the count stays at 1.
    EXPECT_EQ(m_service->updateNote(4711, {.content = u"x"_s}), std::nullopt);
    EXPECT_EQ(changed.count(), 1);

    EXPECT_TRUE(m_service->deleteNote(second.id));
    EXPECT_EQ(m_service->getNote(second.id), std::nullopt);
    EXPECT_EQ(searchTitles(u"zwei"_s), QStringList {});
}

// A title is trimmed, and a blank one becomes "Untitled Note". Without a folder the note goes to
// the one with id 1.
TEST_F(NoteDatabaseTest, SavedNotesGoToTheGivenOrFirstFolder)
{
    const FolderItem work = *m_service->createFolder(u"Arbeit"_s);
    const struct {
        QString title;
        std::optional<qint64> folder;
        QString storedTitle;
        qint64 storedFolder;
    } cases[] = {
        {u"  Visite  "_s, std::nullopt, u"Visite"_s, 1},
        {u"   "_s, work.id, u"Untitled Note"_s, work.id},
    };
    for (const auto &c : cases) {
        const NoteItem note = m_service->saveNote(c.title, c.folder);
        EXPECT_EQ(note.title, c.storedTitle);
        EXPECT_EQ(note.content, u""_s);
        EXPECT_EQ(note.folderId, c.storedFolder);
        EXPECT_EQ(note.enhancedContent, std::nullopt);
    }
    // The folder "Recordings" holds no notes and is missing from the result, so callers must not
    // expect a zero entry for an empty folder.
    EXPECT_EQ(m_service->getFolderNoteCounts(), (QHash<qint64, qint64> {{1, 1}, {work.id, 1}}));
}

TEST_F(NoteDatabaseTest, FolderNamesAreCheckedAndFoldersKeepTheirOrder)
{
    // The cases build on each other: the second "Arbeit" is refused because the first one,
    // trimmed, already exists. Names are compared with regard to case, so "arbeit" is a new
    // folder. The name containing SQL has to be stored as plain text.
    const struct {
        QString name;
        std::optional<QString> created;
    } cases[] = {
        {u"  Arbeit  "_s, u"Arbeit"_s},
        {u"Arbeit"_s, std::nullopt},
        {u"arbeit"_s, u"arbeit"_s},
        {u""_s, std::nullopt},
        {u" \t "_s, std::nullopt},
        {u"Personal"_s, std::nullopt},
        {u"Ärzte'; DROP TABLE notes; --"_s, u"Ärzte'; DROP TABLE notes; --"_s},
    };
    for (const auto &c : cases) {
        // A new spy for each case starts counting at zero; a refused name must send no signal.
        QSignalSpy changed(m_service.get(), &DatabaseService::changed);
        const QStringList before = namesOf(m_service->getFolders());
        const std::optional<FolderItem> folder = m_service->createFolder(c.name);
        EXPECT_EQ(folder ? std::optional(folder->name) : std::nullopt, c.created) << c.name.toStdString();
        EXPECT_EQ(changed.count(), c.created ? 1 : 0) << c.name.toStdString();
        if (!c.created) {
            EXPECT_EQ(namesOf(m_service->getFolders()), before) << c.name.toStdString();
        }
    }
    // Moves "arbeit" ahead of "Arbeit", which was created earlier, so the list has to follow
    // sort_order and not the order of creation.
    m_service->rawDb().execute(u"UPDATE folders SET sort_order = 5 WHERE name = 'arbeit'"_s);
    EXPECT_EQ(namesOf(m_service->getFolders()),
              (QStringList {u"Personal"_s, u"Recordings"_s, u"arbeit"_s, u"Arbeit"_s, u"Ärzte'; DROP TABLE notes; --"_s}));
}

// A database file written by a build whose index had no prefix lists, or shorter ones.
TEST_F(NoteDatabaseTest, OlderIndexIsRebuiltWithPrefixListsOnOpen)
{
    addNote(u"Visite"_s, u"Wundkontrolle"_s);
    addNote(u"Labor"_s, u"Werte normal"_s);
    for (const QString &olderOptions : {QString(), u", prefix='1 2 3 4'"_s}) {
        // Taken anew in each round, because the reference ends with the service that is reset
        // below.
        SqliteDatabase &raw = m_service->rawDb();
        raw.execute(u"DROP TABLE notes_fts"_s);
        // The index refers to the notes table for its text and is empty when created. The two
        // notes can be found through it only once it has been rebuilt from that table.
        raw.execute(u"CREATE VIRTUAL TABLE notes_fts USING fts5(title, content, enhanced_content, content='notes', "
                    "content_rowid='id'"_s
                    + olderOptions + u")"_s);
        m_service.reset();

        m_service = openService();
        // SQLite keeps the text of the CREATE statement, so the prefix option can be read from
        // there.
        const QString sql = m_service->rawDb()
                                .query(u"SELECT sql FROM sqlite_master WHERE name = 'notes_fts'"_s)
                                .rows.first()
                                .value(u"sql"_s)
                                .toString();
        EXPECT_TRUE(sql.contains(u"prefix='1 2 3 4 5 6'"_s)) << sql.toStdString();
        // With rank 1 the check also compares the index with the notes table and fails if they
        // differ, which an index that was recreated but not filled would not pass.
        EXPECT_NO_THROW(m_service->rawDb().execute(
            u"INSERT INTO notes_fts (notes_fts, rank) VALUES ('integrity-check', 1)"_s));
        // "w" and "wundko" are the shortest and longest lengths in the prefix list, 1 and 6
        // letters. The first begins a word in both notes, the second only in one.
        QStringList found = titlesOf(DatabaseService::searchNotes(m_service->rawDb(), u"w"_s));
        found.sort();
        EXPECT_EQ(found, (QStringList {u"Labor"_s, u"Visite"_s})) << olderOptions.toStdString();
        EXPECT_EQ(searchTitles(u"wundko"_s), QStringList {u"Visite"_s}) << olderOptions.toStdString();
    }

    // Triggers keep the rebuilt index in step, and a second open leaves it alone.
    addNote(u"Neu"_s, u"Wiedervorstellung"_s);
    m_service.reset();
    m_service = openService();
    EXPECT_EQ(searchTitles(u"wied"_s), QStringList {u"Neu"_s});
}

} // namespace
