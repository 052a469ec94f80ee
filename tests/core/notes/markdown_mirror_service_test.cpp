/*
 * Runs the mirror service against a real notes database in a temporary folder and compares the
 * Markdown files it leaves on disk with an expected map of path to content. A test adds or changes
 * notes through the database, awaits configure() or rebuild(), then reads the tree back with
 * mirrorFiles(). The database, the data folder and the mirror folder are shared state, so a second
 * service built on them carries on where the fixture's one stopped. Several tests plant files,
 * links or blockers before the first run, because what matters there is how the mirror treats
 * things it finds in place.
 */
#include "core/notes/markdown_mirror_service.h"

#include "core/platform/database_service.h"
#include "foundation/sqlite_database.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/warning_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// The folder "Arbeit" exists in each test beside the "Personal" folder that the database brings
// along. The mirror starts switched off; a test has to call configure() before anything is
// written.
class MarkdownMirrorServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating the folder has to wait for init(). The dereference relies on the name being
        // accepted, which holds in a fresh database, where it is neither blank nor taken.
        awaitTask(m_database.init());
        m_work = *m_database.createFolder(u"Arbeit"_s);
    }

    QString documents() const { return m_dir.filePath(u"Dokumente"_s); }
    QString mirrorRoot() const { return QDir(documents()).filePath(u"Halvix Notes"_s); }

    // Saves under a placeholder and sets the real title by an update, because saveNote() trims
    // titles and replaces blank ones, while updateNote() keeps them as given. Titles such as three
    // spaces reach the mirror only this way. The clock moves first, so each note gets a later time
    // than the one before.
    NoteItem addNote(const QString &title, const QString &content, std::optional<qint64> folder = std::nullopt)
    {
        m_clock.advance(std::chrono::minutes(1));
        const NoteItem saved = m_database.saveNote(u"x"_s, folder);
        return *m_database.updateNote(saved.id, {.content = content, .title = title});
    }

    // Every file below the mirror, relative to it, with its content.
    QMap<QString, QString> mirrorFiles(const QString &root) const
    {
        QMap<QString, QString> files;
        // Hidden files are included so that stray dot files would show up in a comparison. Linked
        // folders are not entered, as the iterator is not told to follow them, and a root that
        // does not exist gives an empty map.
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files.insert(QDir(root).relativeFilePath(path), QString::fromUtf8(file.readAll()));
        }
        return files;
    }

    // Builds the path relative to the mirror root and cleans nothing, so it suits only folder
    // names and titles that the mirror takes over unchanged.
    QString noteFile(const QString &folder, const QString &title, const NoteItem &note) const
    {
        return folder + u'/' + title + u'_' + QString::number(note.id) + u".md"_s;
    }

    // A failed assertion in here leaves only this helper; the calling test goes on. The file is
    // closed, and its content flushed, when the function returns.
    void plant(const QString &path, const QByteArray &content = "fremd")
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // Short enough that waiting for a delayed write costs a test little time.
    static constexpr std::chrono::milliseconds writeDelay {40};

    // The order of these members matters: the database takes the folder and the clock, and the
    // mirror takes the database. Destruction runs backwards, so the mirror ends while its database
    // still exists, and the folder is deleted last.
    QTemporaryDir m_dir;
    ManualClock m_clock;
    DatabaseService m_database {m_dir.filePath(u"data"_s), m_clock};
    MarkdownMirrorService m_mirror {m_database, documents(), m_dir.filePath(u"data"_s), writeDelay};
    FolderItem m_work;
};

TEST_F(MarkdownMirrorServiceTest, PlacesTheMirrorInTheConfiguredOrDocumentsFolder)
{
    EXPECT_EQ(m_mirror.defaultPath(), mirrorRoot());
    // A blank setting means the default folder; otherwise the spaces around the path are dropped,
    // so "  /srv/notizen " becomes "/srv/notizen".
    const struct {
        QString configured;
        QString effective;
    } cases[] = {
        {u""_s, mirrorRoot()},
        {u"   "_s, mirrorRoot()},
        {u"  /srv/notizen "_s, u"/srv/notizen"_s},
    };
    for (const auto &c : cases) {
        // Switched off, the service still takes over the path, so nothing is written to /srv here.
        awaitTask(m_mirror.configure(c.configured, false));
        EXPECT_EQ(m_mirror.effectivePath(), c.effective) << c.configured.toStdString();
    }

    // With a blank documents folder the default moves into the data folder, under a different
    // name.
    MarkdownMirrorService withoutDocuments(m_database, u" "_s, m_dir.filePath(u"data"_s));
    EXPECT_EQ(withoutDocuments.defaultPath(), QDir(m_dir.filePath(u"data"_s)).filePath(u"notes-mirror"_s));
}

// Names that could leave the mirror folder, are blank or are too long each get a file of their
// own, with the note id keeping them apart. Only the path is cleaned; the heading inside the file
// keeps the title as typed.
TEST_F(MarkdownMirrorServiceTest, WritesOneCleanlyNamedFilePerNote)
{
    const FolderItem dots = *m_database.createFolder(u".."_s);
    const FolderItem slashes = *m_database.createFolder(u"../../außen"_s);
    const NoteItem special = addNote(u"a/b: c?"_s, u"Blutdruck 140/90"_s, m_work.id);
    const NoteItem blank = addNote(u"   "_s, u""_s);
    const NoteItem tabs = addNote(u"\t\t"_s, u"Tab"_s);
    const NoteItem dotted = addNote(u".."_s, u"Punkte"_s, dots.id);
    const NoteItem escaping = addNote(u"../../../geheim"_s, u"Weg"_s, slashes.id);
    const NoteItem umlauts = addNote(QString(300, u'ä'), u"lang"_s, m_work.id);
    // No folder has this id; the note is expected under "Personal".
    const NoteItem orphan = addNote(u"Waise"_s, u"ohne Ordner"_s, 4711);

    awaitTask(m_mirror.configure(u""_s, true));

    const auto id = [](const NoteItem &note) { return QString::number(note.id); };
    const QString ending = u'_' + id(umlauts) + u".md"_s;
    // The limit counts UTF-8 bytes, and "ä" takes two. With a one-digit id the ending has 5 bytes,
    // which leaves (200 - 5) / 2 = 97 letters, so the name has 194 + 5 = 199 bytes. The ending is
    // never cut, since the id in it makes the name unique.
    const QString shortened = QString((200 - ending.size()) / 2, u'ä') + ending;
    // Slash, colon and question mark each become an underscore, and one more stands before the id:
    // "a/b: c?" gives "a_b_ c_" and then "_" with the id. A name of only spaces or only dots
    // becomes "Note", but "../../außen" keeps its dots, which are harmless once the slashes are
    // gone.
    const QMap<QString, QString> expected {
        {u"Arbeit/a_b_ c__"_s + id(special) + u".md"_s, u"# a/b: c?\n\nBlutdruck 140/90\n"_s},
        {u"Personal/Note_"_s + id(blank) + u".md"_s, u"#    \n\n\n"_s},
        {u"Personal/___"_s + id(tabs) + u".md"_s, u"# \t\t\n\nTab\n"_s},
        {u"Note/Note_"_s + id(dotted) + u".md"_s, u"# ..\n\nPunkte\n"_s},
        {u".._.._außen/.._.._.._geheim_"_s + id(escaping) + u".md"_s, u"# ../../../geheim\n\nWeg\n"_s},
        {u"Arbeit/"_s + shortened, u"# "_s + QString(300, u'ä') + u"\n\nlang\n"_s},
        {u"Personal/Waise_"_s + id(orphan) + u".md"_s, u"# Waise\n\nohne Ordner\n"_s},
    };
    EXPECT_EQ(mirrorFiles(mirrorRoot()), expected);
    EXPECT_LE(shortened.toUtf8().size(), 200);
    // Nothing was written beside the mirror folder.
    EXPECT_EQ(QDir(documents()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {u"Halvix Notes"_s});
}

TEST_F(MarkdownMirrorServiceTest, DisabledMirrorWritesAndRemovesNothing)
{
    const NoteItem note = addNote(u"Visite"_s, u"alt"_s);
    awaitTask(m_mirror.rebuild());
    m_mirror.scheduleRebuild();
    EXPECT_FALSE(m_mirror.rebuildPending()) << "a switched-off mirror schedules no rebuild";
    // With the third argument set, configure() switches the mirror on but leaves the writing to a
    // later run, so the folder does not exist yet.
    awaitTask(m_mirror.configure(u""_s, true, true));
    EXPECT_FALSE(QDir(mirrorRoot()).exists());

    awaitTask(m_mirror.rebuild());
    // From here on the note is renamed and then deleted, each time followed by a rebuild. The file
    // must keep its old name and text through both.
    awaitTask(m_mirror.configure(u""_s, false));
    m_database.updateNote(note.id, {.content = u"neu"_s, .title = u"Kontrolle"_s});
    awaitTask(m_mirror.rebuild());
    m_database.deleteNote(note.id);
    awaitTask(m_mirror.rebuild());
    EXPECT_EQ(mirrorFiles(mirrorRoot()),
              (QMap<QString, QString> {{noteFile(u"Personal"_s, u"Visite"_s, note), u"# Visite\n\nalt\n"_s}}));
}

// The mirror removes only what it wrote itself: the old file of a renamed note and the file of a
// deleted one, also in a later run; files of the user beside them stay.
TEST_F(MarkdownMirrorServiceTest, RenamedAndDeletedNotesTakeOnlyTheirOwnFilesAlong)
{
    const NoteItem kept = addNote(u"Bleibt"_s, u"eins"_s, m_work.id);
    const NoteItem renamed = addNote(u"Vertraulich"_s, u"Patient X"_s, m_work.id);
    const NoteItem deleted = addNote(u"Weg"_s, u"Patient Y"_s);
    // The user's own files, one named as the mirror would name a note's.
    const QMap<QString, QString> usersFiles {
        {noteFile(u"Arbeit"_s, u"Alt"_s, renamed), u"fremd"_s},
        {u"Personal/Liste.md"_s, u"fremd"_s},
    };
    for (auto it = usersFiles.cbegin(); it != usersFiles.cend(); ++it)
        plant(QDir(mirrorRoot()).filePath(it.key()), it.value().toUtf8());
    awaitTask(m_mirror.configure(u""_s, true));

    // Only the title is given, so the text stays; the new title means a new path, and the file at
    // the old path has to go.
    m_database.updateNote(renamed.id, {.title = u"Vertraulich Patient X"_s});
    awaitTask(m_mirror.rebuild());
    {
        // A new run knows the files the last one wrote.
        MarkdownMirrorService later(m_database, documents(), m_dir.filePath(u"data"_s), writeDelay);
        awaitTask(later.configure(u""_s, true, true));
        // This instance has not written the note's file itself, so removing it depends on a record
        // of what m_mirror wrote.
        m_database.deleteNote(deleted.id);
        awaitTask(later.rebuild());
    }

    QMap<QString, QString> expected = usersFiles;
    expected.insert(noteFile(u"Arbeit"_s, u"Bleibt"_s, kept), u"# Bleibt\n\neins\n"_s);
    expected.insert(noteFile(u"Arbeit"_s, u"Vertraulich Patient X"_s, renamed),
                    u"# Vertraulich Patient X\n\nPatient X\n"_s);
    EXPECT_EQ(mirrorFiles(mirrorRoot()), expected);
}

// Files written into another mirror folder are no longer the mirror's to remove.
TEST_F(MarkdownMirrorServiceTest, FilesInAFormerMirrorFolderStay)
{
    const NoteItem note = addNote(u"Visite"_s, u"Text"_s);
    awaitTask(m_mirror.configure(u""_s, true));
    const QString elsewhere = m_dir.filePath(u"anderswo"_s);
    // Moving the mirror writes the note a second time, into the new folder.
    awaitTask(m_mirror.configure(elsewhere, true));
    m_database.deleteNote(note.id);
    awaitTask(m_mirror.rebuild());
    EXPECT_EQ(mirrorFiles(mirrorRoot()).keys(), QStringList {noteFile(u"Personal"_s, u"Visite"_s, note)});
    // The deletion did reach the current folder, so the file left in the former one stays because
    // of the move and not because the run did nothing.
    EXPECT_TRUE(mirrorFiles(elsewhere).isEmpty());
}

// A title typed letter by letter leaves one file, written once typing paused; a change still
// waiting when the mirror ends is written then.
TEST_F(MarkdownMirrorServiceTest, WritesOnceTypingPauses)
{
    const NoteItem note = addNote(u""_s, u"Patient X"_s);
    awaitTask(m_mirror.configure(u""_s, true, true));
    const QString title = u"Vertraulich"_s;
    // Eleven changes, each asking for a rebuild. Files for "V", "Ve" and so on would break the
    // comparison below, which covers the whole folder.
    for (qsizetype typed = 1; typed <= title.size(); ++typed) {
        m_database.updateNote(note.id, {.title = title.left(typed)});
        m_mirror.scheduleRebuild();
    }
    EXPECT_FALSE(QDir(mirrorRoot()).exists()) << "written before typing paused";
    EXPECT_TRUE(m_mirror.rebuildPending());
    const QMap<QString, QString> expected {
        {noteFile(u"Personal"_s, title, note), u"# Vertraulich\n\nPatient X\n"_s}};
    EXPECT_TRUE(QTest::qWaitFor([&] { return mirrorFiles(mirrorRoot()) == expected; }))
        << mirrorFiles(mirrorRoot()).keys().join(u", "_s).toStdString();
    // Once that write has ended, a new run knows its file.
    awaitTask(m_mirror.rebuild());

    {
        // With a delay of an hour the timer cannot be what writes the file; it has to happen when
        // the service is destroyed at the end of this block.
        MarkdownMirrorService closing(m_database, documents(), m_dir.filePath(u"data"_s), std::chrono::hours(1));
        awaitTask(closing.configure(u""_s, true, true));
        m_database.updateNote(note.id, {.title = u"Vertraulich Patient X"_s});
        closing.scheduleRebuild();
    }
    // A single key also shows that the closing write removed the file under the shorter title.
    EXPECT_EQ(mirrorFiles(mirrorRoot()).keys(),
              QStringList {noteFile(u"Personal"_s, u"Vertraulich Patient X"_s, note)});
}

// A link planted where a note folder belongs is replaced by a folder: nothing lands where it
// pointed, and a deleted note's file is not looked for through it.
TEST_F(MarkdownMirrorServiceTest, FollowsNoLinkInsideTheMirror)
{
    const QString outside = m_dir.filePath(u"aussen"_s);
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(mirrorRoot()));
    // The link takes the place of the note's folder before the first run, so a plain write to
    // "Arbeit" would end up outside the mirror.
    ASSERT_TRUE(QFile::link(outside, QDir(mirrorRoot()).filePath(u"Arbeit"_s)));
    const NoteItem note = addNote(u"Befund"_s, u"Patient X"_s, m_work.id);

    awaitTask(m_mirror.configure(u""_s, true));
    EXPECT_TRUE(QDir(outside).isEmpty());
    const QString folder = QDir(mirrorRoot()).filePath(u"Arbeit"_s);
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(mirrorFiles(mirrorRoot()).keys(), QStringList {noteFile(u"Arbeit"_s, u"Befund"_s, note)});

    // The folder turned into a link to a place holding a file of the note's name.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(QFile::link(outside, folder));
    // This is the very name the mirror wrote before. Deleting by path through the link would hit
    // this file.
    plant(QDir(outside).filePath(u"Befund_"_s + QString::number(note.id) + u".md"_s));
    m_database.deleteNote(note.id);
    awaitTask(m_mirror.rebuild());
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList {u"Befund_"_s + QString::number(note.id) + u".md"_s});
}

// What a killed write left in the mirror goes with the next write there; other files stay.
TEST_F(MarkdownMirrorServiceTest, RemovesTheTemporaryFilesOfAKilledWrite)
{
    const NoteItem note = addNote(u"Befund"_s, u"Text"_s);
    const QString personal = QDir(mirrorRoot()).filePath(u"Personal"_s);
    const QString hex = u"0123456789abcdef0123456789abcdef"_s;
    // Two shapes of leftover name: a full note file name before ".tmp-", and a stem of 32 letters
    // without the ".md" ending.
    const QStringList leftovers {u"Befund_1.md.tmp-"_s + hex, QString(60, u'ü').left(32) + u".tmp-"_s + hex};
    for (const QString &name : leftovers)
        plant(QDir(personal).filePath(name), "halb");
    // Same suffix and same hex digits, but the name before it ends in ".txt", so it does not count
    // as the mirror's own.
    plant(QDir(personal).filePath(u"Liste.txt.tmp-"_s + hex));

    awaitTask(m_mirror.configure(u""_s, true));
    EXPECT_EQ(mirrorFiles(mirrorRoot()).keys(),
              (QStringList {noteFile(u"Personal"_s, u"Befund"_s, note), u"Personal/Liste.txt.tmp-"_s + hex}));
}

// A note that cannot be written does not stop the others.
TEST_F(MarkdownMirrorServiceTest, FailedNoteIsSkippedAndTheRestWritten)
{
    const NoteItem before = addNote(u"Vorher"_s, u"eins"_s);
    // Its update time lies between those of the other two, so one note still follows the failure
    // whether the run goes from old to new or back.
    const NoteItem blocked = addNote(u"Blockiert"_s, u"zwei"_s, m_work.id);
    const NoteItem after = addNote(u"Nachher"_s, u"drei"_s);
    ASSERT_TRUE(QDir().mkpath(mirrorRoot()));
    // An ordinary file holds the name of the note's folder. Unlike a link, it is not replaced, so
    // the folder cannot be created.
    QFile blocker(QDir(mirrorRoot()).filePath(u"Arbeit"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // Has to exist before the run starts, or the warning would be missed.
    testsupport::WarningCapture warnings;
    awaitTask(m_mirror.configure(u""_s, true));

    const QMap<QString, QString> files = mirrorFiles(mirrorRoot());
    EXPECT_TRUE(files.contains(u"Personal/Vorher_"_s + QString::number(before.id) + u".md"_s));
    EXPECT_TRUE(files.contains(u"Personal/Nachher_"_s + QString::number(after.id) + u".md"_s));
    EXPECT_EQ(files.size(), 3); // the two notes and the blocking file
    EXPECT_TRUE(warnings.text().contains(u"Arbeit"_s)) << warnings.text().toStdString();
    EXPECT_FALSE(warnings.text().contains(u"zwei"_s)) << "a note's text reached the log";
    Q_UNUSED(blocked);
}

TEST_F(MarkdownMirrorServiceTest, UnusableMirrorFolderEndsTheRunQuietly)
{
    addNote(u"Visite"_s, u"Text"_s);
    // A file where the documents folder should be keeps the mirror root from being created, so
    // here the whole run fails and not just one note. The failure shows as a warning that names
    // the folder; no exception reaches the caller.
    QFile blocker(documents());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testsupport::WarningCapture warnings;
    EXPECT_NO_THROW(awaitTask(m_mirror.configure(u""_s, true)));
    EXPECT_TRUE(warnings.text().contains(u"Halvix Notes"_s)) << warnings.text().toStdString();
}

TEST_F(MarkdownMirrorServiceTest, WritesOnlyTheThousandMostRecentlyUpdatedNotes)
{
    {
        // One transaction for all rows spares a commit for each insert.
        SqliteTransaction transaction(m_database.rawDb());
        // One note more than the limit. The number is padded to four digits, as in "00:00:0007":
        // not a real time, but it sorts correctly as text, which makes N0 the oldest note.
        for (int i = 0; i < MarkdownMirrorService::mirroredNoteLimit + 1; ++i)
            m_database.rawDb().execute(
                u"INSERT INTO notes (title, content, folder_id, updated_at) VALUES (?, '', 1, ?)"_s,
                {u"N%1"_s.arg(i), u"2026-01-01T00:00:%1"_s.arg(i, 4, 10, QLatin1Char('0'))});
        transaction.commit();
    }
    // A thousand new files, each flushed to disk: far longer than a single note takes.
    awaitTask(m_mirror.configure(u""_s, true), 180'000);
    const QStringList written = QDir(QDir(mirrorRoot()).filePath(u"Personal"_s)).entryList(QDir::Files);
    EXPECT_EQ(written.size(), MarkdownMirrorService::mirroredNoteLimit);
    // N0 was inserted first and so has id 1; it is the one note beyond the limit.
    EXPECT_FALSE(written.contains(u"N0_1.md"_s));
}

} // namespace
