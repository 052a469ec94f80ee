/*
 * Checks the note search service against a database in a temporary directory that `SetUp` fills
 * with four notes. A search starts as a task and `awaitTask` runs it to its end; the answer is an
 * optional list, where no value means the result was dropped and an empty list means nothing
 * matched. The direct `searchNotes` of the database serves as the yardstick for what the service
 * should find.
 */
#include "core/notes/note_search_service.h"

#include "core/platform/database_service.h"
#include "foundation/sqlite_database.h"

#include "support/await_task.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

QList<qint64> idsOf(const QList<NoteItem> &notes)
{
    QList<qint64> ids;
    for (const NoteItem &note : notes)
        ids << note.id;
    return ids;
}

class NoteSearchServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        awaitTask(m_database.init());
        for (const QString &content : {u"Blutdruck erhöht"_s, u"Druckgefühl"_s, u"Kalium niedrig"_s, u"Druck normal"_s})
            m_database.updateNote(m_database.saveNote(u"Notiz"_s, std::nullopt).id, {.content = content});
    }

    // Declared before the database, so the path exists when the database is constructed and the
    // directory is removed after it is gone.
    QTemporaryDir m_dir;
    DatabaseService m_database {m_dir.filePath(u"data"_s)};
};

TEST_F(NoteSearchServiceTest, FindsWhatTheDatabaseSearchFinds)
{
    NoteSearchService search(m_database);
    for (const QString &query : {u"druck"_s, u"utdru"_s, u"kalium druck"_s, u""_s, uR"(")"_s, u"nichts"_s}) {
        const std::optional<QList<NoteItem>> found = awaitTask(search.search(query));
        ASSERT_TRUE(found) << query.toStdString();
        // The expected ids come from the direct search instead of a fixed list, so both paths must
        // agree on hits and on their order.
        EXPECT_EQ(idsOf(*found), idsOf(m_database.searchNotes(query))) << query.toStdString();
    }
}

TEST_F(NoteSearchServiceTest, NewerSearchDropsTheOlderResult)
{
    NoteSearchService search(m_database);
    // A QCoro task runs as soon as it is created, so the second call arrives while the first is
    // still pending; awaiting `older` first would let it finish normally.
    QCoro::Task<std::optional<QList<NoteItem>>> older = search.search(u"kalium"_s);
    QCoro::Task<std::optional<QList<NoteItem>>> newer = search.search(u"druck"_s);
    EXPECT_EQ(awaitTask(std::move(older)), std::nullopt);
    const std::optional<QList<NoteItem>> found = awaitTask(std::move(newer));
    ASSERT_TRUE(found);
    // Three contents hold these letters, but inside "Blutdruck" they do not count: "Druckgefühl"
    // and "Druck normal" remain.
    EXPECT_EQ(found->size(), 2);
}

// The search reads through a connection of its own: a write the window's connection has not
// finished neither blocks it nor shows in it.
TEST_F(NoteSearchServiceTest, SearchesBesideAnOpenWrite)
{
    NoteSearchService search(m_database);
    SqliteTransaction write(m_database.rawDb());
    m_database.rawDb().execute(u"INSERT INTO notes (title, content) VALUES ('Offen', 'Kalium hoch')"_s);
    const std::optional<QList<NoteItem>> found = awaitTask(search.search(u"kalium"_s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1);
    // The writing connection sees its own uncommitted row next to "Kalium niedrig", hence two here
    // and one above.
    EXPECT_EQ(m_database.searchNotes(u"kalium"_s).size(), 2);
}

TEST_F(NoteSearchServiceTest, InMemoryDatabaseIsSearchedDirectly)
{
    DatabaseService memory(m_dir.filePath(u"unused"_s));
    memory.initInMemory();
    memory.updateNote(memory.saveNote(u"Visite"_s, std::nullopt).id, {.content = u"Kalium"_s});
    NoteSearchService search(memory);
    const std::optional<QList<NoteItem>> found = awaitTask(search.search(u"kal"_s));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1);
}

TEST_F(NoteSearchServiceTest, ResultsOfAGoneServiceAreDropped)
{
    auto search = std::make_unique<NoteSearchService>(m_database);
    // The task outlives the service that started it, so it has to notice the destruction and end
    // without a value.
    QCoro::Task<std::optional<QList<NoteItem>>> pending = search->search(u"druck"_s);
    search.reset();
    EXPECT_EQ(awaitTask(std::move(pending)), std::nullopt);
}

} // namespace
