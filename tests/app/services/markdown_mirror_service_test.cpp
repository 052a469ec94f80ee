/*
 * Checks that notes in the database end up as Markdown files below a mirror folder, with one
 * subfolder per note folder and one file per note. A real database and a real mirror service share
 * a temporary directory. The tests fill the database first, call configure or rebuild, wait for
 * the returned task and then compare the files on disk with what they expect. Switching the mirror
 * off, titles that are no valid file names, blocked folders and the upper limit on notes each have
 * their own test.
 */
#include "services/markdown_mirror_service.h"

#include "services/database_service.h"
#include "utils/sqlite_database.h"

#include "support/await_task.h"
#include "support/manual_clock.h"
#include "support/warning_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// The members depend on their declaration order: the temporary directory supplies the paths, the
// database needs the clock, and the mirror needs the database. Destruction runs in reverse, so the
// directory goes after the services that use it.
class MarkdownMirrorServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        awaitTask(m_database.init());
        m_work = *m_database.createFolder(u"Arbeit"_s);
    }

    QString documents() const { return m_dir.filePath(u"Dokumente"_s); }
    QString mirrorRoot() const { return QDir(documents()).filePath(u"Halvix Notes"_s); }

    NoteItem addNote(const QString &title, const QString &content, std::optional<qint64> folder = std::nullopt)
    {
        // Gives each note a later time than the one before, so an order by update time is
        // unambiguous.
        m_clock.advance(std::chrono::minutes(1));
        // The note is first saved with a placeholder text in its folder; title and content are
        // then set exactly as given through the update, including blank ones.
        const NoteItem saved = m_database.saveNote(u"x"_s, folder);
        return *m_database.updateNote(saved.id, {.content = content, .title = title});
    }

    // Every file below the mirror, relative to it, with its content.
    QMap<QString, QString> mirrorFiles(const QString &root) const
    {
        // The map sorts by relative path, so a comparison does not depend on the order in which
        // the directory is walked. Hidden files count too, because a leftover or a name starting
        // with a dot must not go unnoticed.
        QMap<QString, QString> files;
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            files.insert(QDir(root).relativeFilePath(path), QString::fromUtf8(file.readAll()));
        }
        return files;
    }

    QTemporaryDir m_dir;
    ManualClock m_clock;
    DatabaseService m_database {m_dir.filePath(u"data"_s), m_clock};
    MarkdownMirrorService m_mirror {m_database, documents(), m_dir.filePath(u"data"_s)};
    FolderItem m_work;
};

TEST_F(MarkdownMirrorServiceTest, PlacesTheMirrorInTheConfiguredOrDocumentsFolder)
{
    EXPECT_EQ(m_mirror.defaultPath(), mirrorRoot());
    const struct {
        QString configured;
        QString effective;
    } cases[] = {
        {u""_s, mirrorRoot()},
        {u"   "_s, mirrorRoot()},
        {u"  /srv/notizen "_s, u"/srv/notizen"_s},
    };
    // A path of spaces counts as not set, and outer spaces are cut: "  /srv/notizen " becomes
    // "/srv/notizen". The mirror stays disabled, so the test writes nothing to that place.
    for (const auto &c : cases) {
        awaitTask(m_mirror.configure(c.configured, false));
        EXPECT_EQ(m_mirror.effectivePath(), c.effective) << c.configured.toStdString();
    }

    // With a blank documents path the default moves to a folder inside the data directory.
    MarkdownMirrorService withoutDocuments(m_database, u" "_s, m_dir.filePath(u"data"_s));
    EXPECT_EQ(withoutDocuments.defaultPath(), QDir(m_dir.filePath(u"data"_s)).filePath(u"notes-mirror"_s));
}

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
    // No folder with this id was created, and the note is expected under Personal.
    const NoteItem orphan = addNote(u"Waise"_s, u"ohne Ordner"_s, 4711);

    awaitTask(m_mirror.configure(u""_s, true));

    const auto id = [](const NoteItem &note) { return QString::number(note.id); };
    // The limit of 200 counts UTF-8 bytes, and "ä" takes two. With a one-digit id the ending
    // "_6.md" has 5 bytes, so (200 - 5) / 2 = 97 letters remain and the name has 194 + 5 = 199
    // bytes. The title is shortened, never the id that keeps names apart.
    const QString ending = u'_' + id(umlauts) + u".md"_s;
    const QString shortened = QString((200 - ending.size()) / 2, u'ä') + ending;
    // Slash, colon, question mark and tab each become an underscore, so "a/b: c?" turns into "a_b_
    // c_" before the underscore and the id follow. A name of only spaces, or "..", is replaced by
    // "Note". The heading inside the file keeps the title unchanged.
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

TEST_F(MarkdownMirrorServiceTest, DisabledMirrorWritesNothingAndOldFilesStay)
{
    const NoteItem note = addNote(u"Visite"_s, u"alt"_s);
    // Nothing has been configured yet, so this rebuild must not create the folder.
    awaitTask(m_mirror.rebuild());
    // With the third argument set, enabling does not write by itself; files appear only with the
    // rebuild below.
    awaitTask(m_mirror.configure(u""_s, true, true));
    EXPECT_FALSE(QDir(mirrorRoot()).exists());

    awaitTask(m_mirror.rebuild());
    // The file name contains the title, so a renamed note gets a second file. The earlier one
    // keeps its old content.
    m_database.updateNote(note.id, {.content = u"neu"_s, .title = u"Kontrolle"_s});
    awaitTask(m_mirror.rebuild());
    const QString id = QString::number(note.id);
    EXPECT_EQ(mirrorFiles(mirrorRoot()),
              (QMap<QString, QString> {{u"Personal/Visite_"_s + id + u".md"_s, u"# Visite\n\nalt\n"_s},
                                       {u"Personal/Kontrolle_"_s + id + u".md"_s, u"# Kontrolle\n\nneu\n"_s}}));

    // After switching off, neither the deletion nor another rebuild may touch the two files
    // already there.
    awaitTask(m_mirror.configure(u""_s, false));
    m_database.deleteNote(note.id);
    awaitTask(m_mirror.rebuild());
    EXPECT_EQ(mirrorFiles(mirrorRoot()).size(), 2);
}

// A note that cannot be written does not stop the others.
TEST_F(MarkdownMirrorServiceTest, FailedNoteIsSkippedAndTheRestWritten)
{
    const NoteItem before = addNote(u"Vorher"_s, u"eins"_s);
    const NoteItem blocked = addNote(u"Blockiert"_s, u"zwei"_s, m_work.id);
    const NoteItem after = addNote(u"Nachher"_s, u"drei"_s);
    ASSERT_TRUE(QDir().mkpath(mirrorRoot()));
    // A plain file with the folder's name makes it impossible to create the directory "Arbeit", so
    // only the note in that folder fails. Notes created before and after it show that the run goes
    // on.
    QFile blocker(QDir(mirrorRoot()).filePath(u"Arbeit"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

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
    // A plain file takes the place of the documents folder, so the mirror folder below it cannot
    // be created at all.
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
        // One transaction around all inserts avoids a commit per row.
        SqliteTransaction transaction(m_database.rawDb());
        // Inserts one note more than the limit. The counter is padded to four digits, as in
        // "0007", so that the timestamps sort as text in the order of the counter.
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
    // N0 has the smallest timestamp and, as the first row, id 1, so it is the one left out.
    EXPECT_FALSE(written.contains(u"N0_1.md"_s));
}

} // namespace
