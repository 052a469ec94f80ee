/*
 * Exercises the note store on top of a real database and Markdown mirror in a temporary directory.
 * Notes are mostly written straight to the database by `addNote`, and the store learns of them
 * through `initialize()`; after that, changes go through the store, which has to keep its lists,
 * folder counts, folder filter and active note in step with the database. A `QSignalSpy` created
 * just before a step counts the `changed` signals of that step alone.
 */
#include "core/notes/note_store.h"

#include "core/notes/markdown_mirror_service.h"
#include "core/platform/database_service.h"
#include "foundation/sqlite_database.h"

#include "support/await_task.h"
#include "support/database_write_lock.h"
#include "support/fakes/manual_clock.h"
#include "support/note_names.h"
#include "support/warning_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;
using testsupport::titlesOf;

namespace {

class NoteStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        awaitTask(m_database.init());
        // Dereferenced unchecked, which is fine as long as both names are new to the database. A
        // fresh database already holds two folders, among them the one with id 1, so the store
        // lists four.
        m_work = *m_database.createFolder(u"Arbeit"_s);
        m_empty = *m_database.createFolder(u"Leer"_s);
    }

    // Notes straight in the database, each a minute newer than the one before.
    qint64 addNote(const QString &title, qint64 folder)
    {
        // The clock moves before the note is saved, so no two notes share a time and the
        // newest-first order of the lists is certain.
        m_clock.advance(std::chrono::minutes(1));
        // The text goes in with `saveNote`, the title through a second write; `updateNote` returns
        // an optional, which is dereferenced for the id.
        return m_database.updateNote(m_database.saveNote(u"x"_s, folder).id, {.title = title})->id;
    }

    std::optional<QString> activeTitle() const
    {
        const std::optional<NoteItem> note = m_store.activeNote();
        // Passes "no active note" on as an empty optional, so a test can compare one value instead
        // of checking for presence first.
        return note ? std::optional(note->title) : std::nullopt;
    }

    // The order of these members matters: directory and clock must exist before the database that
    // uses them, and database and mirror before the store. Destruction runs the other way round,
    // so the store goes first and the directory last.
    QTemporaryDir m_dir;
    ManualClock m_clock;
    DatabaseService m_database {m_dir.filePath(u"data"_s), m_clock};
    MarkdownMirrorService m_mirror {m_database, m_dir.filePath(u"docs"_s), m_dir.filePath(u"data"_s),
                                    std::chrono::milliseconds(20)};
    NoteStore m_store {m_database, m_mirror};
    FolderItem m_work;
    FolderItem m_empty;
};

TEST_F(NoteStoreTest, InitializeLoadsAndKeepsActiveNoteAndFilter)
{
    addNote(u"Alt"_s, 1);
    addNote(u"Arbeit 1"_s, m_work.id);
    addNote(u"Neu"_s, 1);
    QSignalSpy changed(&m_store, &NoteStore::changed);
    awaitTask(m_store.initialize());
    EXPECT_EQ(changed.count(), 2);
    // Added at minutes one, two and three, the notes come back as three, two, one.
    EXPECT_EQ(titlesOf(m_store.notes()), (QStringList {u"Neu"_s, u"Arbeit 1"_s, u"Alt"_s}));
    EXPECT_EQ(m_store.folders().size(), 4);
    // The empty folder has no entry at all, not one with a zero.
    EXPECT_EQ(m_store.folderCounts(), (QHash<qint64, qint64> {{1, 2}, {m_work.id, 1}}));
    EXPECT_EQ(activeTitle(), u"Neu"_s);

    m_store.setActiveFolderId(m_work.id);
    // This note is now the newest of the whole list. If `initialize()` chose the active note
    // afresh and without the filter, "Neuer" would become active instead of "Arbeit 1".
    addNote(u"Neuer"_s, 1);
    awaitTask(m_store.initialize());
    EXPECT_EQ(m_store.activeFolderId(), m_work.id);
    EXPECT_EQ(activeTitle(), u"Arbeit 1"_s);
    EXPECT_EQ(titlesOf(m_store.filteredNotes()), QStringList {u"Arbeit 1"_s});
}

TEST_F(NoteStoreTest, FolderFilterChoosesTheActiveNote)
{
    addNote(u"P1"_s, 1);
    addNote(u"A1"_s, m_work.id);
    addNote(u"A2"_s, m_work.id);
    addNote(u"P2"_s, 1);
    awaitTask(m_store.initialize());

    // The rows build on each other, because the filter set by one row is still in force when the
    // next begins. The second row sets the same folder again and still expects one signal. "A2"
    // beats "A1" and "P2" beats the rest because they are newer.
    const struct {
        const char *step;
        std::optional<qint64> folder;
        std::optional<QString> activeBefore;
        std::optional<QString> activeAfter;
    } cases[] = {
        {"a folder without the active note activates its first note", m_work.id, u"P2"_s, u"A2"_s},
        {"a folder holding the active note keeps it", m_work.id, u"A1"_s, u"A1"_s},
        {"all notes keep the active note", std::nullopt, u"A1"_s, u"A1"_s},
        {"an empty folder leaves no active note", m_empty.id, u"P1"_s, std::nullopt},
        {"all notes after none active activate the first", std::nullopt, std::nullopt, u"P2"_s},
    };
    for (const auto &c : cases) {
        std::optional<qint64> before;
        for (const NoteItem &note : m_store.notes()) {
            // Comparing a title with an empty optional is false, so for a row without a note
            // before, `before` stays empty and the active note is cleared.
            if (note.title == c.activeBefore)
                before = note.id;
        }
        // Activated ahead of the spy, so the signal counted below belongs to the filter change.
        m_store.setActiveNoteId(before);
        QSignalSpy changed(&m_store, &NoteStore::changed);
        m_store.setActiveFolderId(c.folder);
        EXPECT_EQ(changed.count(), 1) << c.step;
        EXPECT_EQ(activeTitle(), c.activeAfter) << c.step;
    }
}

TEST_F(NoteStoreTest, NewNotesGoToTheFilteredOrFirstFolder)
{
    awaitTask(m_store.initialize());
    const struct {
        std::optional<qint64> filter;
        // Three different folders, so the count expected after creating a note is 1 in each row; a
        // repeated folder would give 2.
        qint64 folder;
    } cases[] = {{std::nullopt, 1}, {m_empty.id, m_empty.id}, {m_work.id, m_work.id}};
    for (const auto &c : cases) {
        m_store.setActiveFolderId(c.filter);
        QSignalSpy changed(&m_store, &NoteStore::changed);
        const NoteItem note = *m_store.createNote();
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(note.title, u"Neue Notiz"_s);
        EXPECT_EQ(note.folderId, c.folder);
        // A new note goes to the front of the list and becomes active without a fresh load from
        // the database.
        EXPECT_EQ(m_store.notes().first().id, note.id);
        EXPECT_EQ(m_store.activeNoteId(), note.id);
        EXPECT_EQ(m_store.folderCounts().value(c.folder), 1);
    }
}

TEST_F(NoteStoreTest, DeletingTheActiveNoteActivatesTheFirstOfTheFilter)
{
    const qint64 p1 = addNote(u"P1"_s, 1);
    const qint64 a1 = addNote(u"A1"_s, m_work.id);
    const qint64 a2 = addNote(u"A2"_s, m_work.id);
    addNote(u"P2"_s, 1);
    awaitTask(m_store.initialize());
    m_store.setActiveFolderId(m_work.id);

    // The deletions add up from row to row, so the order is fixed: after P1 and A2 are gone, A1 is
    // the last note in the filtered folder. Deleting it leaves no active note although P2 still
    // exists, since P2 lies outside the filter.
    const struct {
        qint64 deleted;
        std::optional<qint64> active;
        std::optional<QString> activeAfter;
    } cases[] = {
        {p1, a1, u"A1"_s}, // another note: the active one stays
        {a2, a2, u"A1"_s}, // the active one: the first left in the folder
        {a1, a1, std::nullopt}, // the folder's last note: none
    };
    for (const auto &c : cases) {
        m_store.setActiveNoteId(c.active);
        m_store.deleteNote(c.deleted);
        // Both sides are checked, so a note removed from the list but left in the database would
        // be noticed, and the reverse too.
        EXPECT_FALSE(m_store.note(c.deleted));
        EXPECT_FALSE(m_database.getNote(c.deleted));
        EXPECT_EQ(activeTitle(), c.activeAfter);
    }
    // P2 is what remains; the entry of the emptied folder has been dropped, not set to zero.
    EXPECT_EQ(m_store.folderCounts(), (QHash<qint64, qint64> {{1, 1}}));
}

TEST_F(NoteStoreTest, UpdatesReplaceNotesInPlace)
{
    const qint64 older = addNote(u"Älter"_s, 1);
    addNote(u"Neuer"_s, 1);
    awaitTask(m_store.initialize());
    QSignalSpy changed(&m_store, &NoteStore::changed);
    const std::optional<NoteItem> updated = m_store.updateNote(older, {.content = u"Text"_s});
    ASSERT_TRUE(updated);
    EXPECT_EQ(changed.count(), 1);
    // The changed note keeps its second place instead of moving to the front.
    EXPECT_EQ(titlesOf(m_store.notes()), (QStringList {u"Neuer"_s, u"Älter"_s}));
    EXPECT_EQ(m_store.note(older)->content, u"Text"_s);

    // Deleted behind the store's back. The update then finds no row to change: it returns nothing,
    // sends no further signal and leaves the store's copy with its earlier text.
    m_database.deleteNote(older);
    EXPECT_EQ(m_store.updateNote(older, {.content = u"weg"_s}), std::nullopt);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_store.note(older)->content, u"Text"_s);
}

TEST_F(NoteStoreTest, RefusedFolderNamesChangeNothing)
{
    awaitTask(m_store.initialize());
    m_store.setActiveFolderId(m_work.id);
    // A name already taken, one of spaces alone and an empty one are refused alike, without a
    // signal.
    for (const QString &name : {u"Arbeit"_s, u"  "_s, u""_s}) {
        QSignalSpy changed(&m_store, &NoteStore::changed);
        EXPECT_EQ(m_store.createFolder(name), std::nullopt) << name.toStdString();
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(m_store.folders().size(), 4);
    }
    // Spaces around a real name are no reason to refuse it. The new folder goes to the end of the
    // list, and the filter stays where it was.
    const std::optional<FolderItem> created = m_store.createFolder(u" Privat "_s);
    ASSERT_TRUE(created);
    EXPECT_EQ(m_store.folders().last(), *created);
    EXPECT_EQ(m_store.activeFolderId(), m_work.id);
}

// The store lists the 200 most recently updated notes; a search reaches every note.
TEST_F(NoteStoreTest, NoteBeyondTheLoadedOnesIsLoadedWhenActivated)
{
    // Added first and therefore the least recent. The loop then adds as many newer notes as the
    // list can hold, which pushes this one just past the end.
    const qint64 oldest = addNote(u"Ganz alt"_s, m_work.id);
    for (int i = 0; i < DatabaseService::noteListLimit; ++i)
        addNote(u"Notiz %1"_s.arg(i), 1);
    awaitTask(m_store.initialize());
    m_store.setActiveFolderId(1);
    // Secures the premise: if the note were already loaded, activating it below would prove
    // nothing.
    ASSERT_FALSE(m_store.note(oldest));
    ASSERT_EQ(m_store.search(u"ganz alt"_s).first().id, oldest);

    m_store.setActiveNoteId(oldest);
    EXPECT_EQ(activeTitle(), u"Ganz alt"_s);
    // The note fetched on activation is appended at the end, where its age puts it, so the list
    // holds one more than the limit. It lies in another folder than the filter, so
    // `filteredNotes()` still has exactly the limit.
    EXPECT_EQ(m_store.notes().last().id, oldest);
    EXPECT_EQ(m_store.filteredNotes().size(), DatabaseService::noteListLimit);

    // An id without a note leaves no active note and adds nothing to the list.
    m_store.setActiveNoteId(4711);
    EXPECT_EQ(m_store.activeNote(), std::nullopt);
    EXPECT_EQ(m_store.notes().size(), DatabaseService::noteListLimit + 1);
}

// A change the database refuses, held by another program or refused outright, leaves the store
// as it was and says so; the next stored change clears that.
TEST_F(NoteStoreTest, ChangesTheDatabaseRefusesLeaveTheStoreAsItWas)
{
    const qint64 id = addNote(u"Visite"_s, m_work.id);
    awaitTask(m_store.initialize());
    // Must exist before the first refused write, or the warning checked further down would be
    // missed.
    testsupport::WarningCapture warnings;
    {
        // Lives until the end of the block, so the lock is gone before the next step.
        testsupport::DatabaseWriteLock otherProgram(m_database.databasePath(), m_database.rawDb());
        QSignalSpy changed(&m_store, &NoteStore::changed);
        EXPECT_EQ(m_store.updateNote(id, {.title = u"Vertraulich"_s}), std::nullopt);
        EXPECT_TRUE(m_store.writeFailed());
        // The signal reports the failure state, since the note itself has not changed.
        EXPECT_EQ(changed.count(), 1);
    }
    EXPECT_EQ(m_store.note(id)->title, u"Visite"_s);

    {
        testsupport::RefusedDatabaseWrites readOnly(m_database.rawDb());
        EXPECT_EQ(m_store.createNote(), std::nullopt);
        // Returns nothing to check here; that the deletion failed shows in the list and the active
        // id below.
        m_store.deleteNote(id);
        EXPECT_TRUE(m_store.writeFailed());
    }
    EXPECT_EQ(testsupport::titlesOf(m_store.notes()), QStringList {u"Visite"_s});
    EXPECT_EQ(m_store.activeNoteId(), id);
    EXPECT_TRUE(warnings.text().contains(u"could not be stored"_s)) << warnings.text().toStdString();

    EXPECT_TRUE(m_store.updateNote(id, {.title = u"Vertraulich"_s}));
    EXPECT_FALSE(m_store.writeFailed());
    EXPECT_EQ(m_database.getNote(id)->title, u"Vertraulich"_s);
}

TEST_F(NoteStoreTest, NoteChangesRewriteTheEnabledMirror)
{
    awaitTask(m_mirror.configure(u""_s, true, true));
    awaitTask(m_store.initialize());
    const NoteItem note = *m_store.createNote();
    const QString folder = QDir(m_mirror.effectivePath()).filePath(u"Personal"_s);
    const QString created = QDir(folder).filePath(u"Neue Notiz_%1.md"_s.arg(note.id));
    // The mirror writes its files some time after the change, so the test keeps the event loop
    // running until the file appears. The name is made of title and id, as in "Befund_7.md" for id
    // 7.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(created); }));
    m_store.updateNote(note.id, {.title = u"Befund"_s});
    const QString renamed = QDir(folder).filePath(u"Befund_%1.md"_s.arg(note.id));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(renamed); }));
    // A new title means a new file name, so the file under the old one has to go; both halves are
    // waited for separately.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(created); }));
    m_store.deleteNote(note.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(renamed); }));
}

} // namespace
