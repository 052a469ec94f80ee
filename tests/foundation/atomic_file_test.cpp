#include "foundation/atomic_file.h"

#include "support/file_mode.h"
#include "support/file_size_limit.h"
#include "support/warning_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

class AtomicFileTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    void writePlain(const QString &name, const QByteArray &bytes)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir m_dir;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileOwnerOnlyAndLeavesNothingElse)
{
    writePlain(u"prefs.json"_s, "an older and much longer content than the new one");
    ASSERT_TRUE(QFile::setPermissions(path(u"prefs.json"_s), QFile::Permissions(0x6644)));

    replaceFileAtomically(path(u"prefs.json"_s), "new");
    EXPECT_EQ(read(u"prefs.json"_s), "new");
    EXPECT_EQ(testsupport::fileModeOf(path(u"prefs.json"_s)), 0600u);

    replaceFileAtomically(path(u"empty.json"_s), "");
    EXPECT_EQ(read(u"empty.json"_s), "");
    EXPECT_EQ(files(), (QStringList {u"empty.json"_s, u"prefs.json"_s}));
}

// Cut short as by a full disk, the write fails loudly and the old content stays whole.
TEST_F(AtomicFileTest, AWriteThatCannotFinishKeepsThePreviousFile)
{
    writePlain(u"secrets.json"_s, "previous");
    {
        testsupport::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.isActive());
        EXPECT_THROW(replaceFileAtomically(path(u"secrets.json"_s), QByteArray(4096, 'x')), FileWriteError);
    }
    EXPECT_EQ(read(u"secrets.json"_s), "previous");
    EXPECT_EQ(files(), QStringList {u"secrets.json"_s});

    try {
        replaceFileAtomically(path(u"missing-folder/secrets.json"_s), "x");
        ADD_FAILURE() << "a write into a missing folder succeeded";
    } catch (const FileWriteError &error) {
        EXPECT_TRUE(QString::fromUtf8(error.what()).contains(u"missing-folder"_s)) << error.what();
    }
}

TEST_F(AtomicFileTest, ALinkAtThePathIsReplacedAndItsTargetLeftAlone)
{
    writePlain(u"target.wav"_s, "someone else's file");
    ASSERT_TRUE(QFile::link(path(u"target.wav"_s), path(u"transcription_1.wav"_s)));

    replaceFileAtomically(path(u"transcription_1.wav"_s), "RIFF");
    EXPECT_EQ(read(u"target.wav"_s), "someone else's file");
    EXPECT_FALSE(QFileInfo(path(u"transcription_1.wav"_s)).isSymLink());
    EXPECT_EQ(read(u"transcription_1.wav"_s), "RIFF");
}

TEST_F(AtomicFileTest, OnlyTheTemporaryFilesOfTheNamedFilesAreRemoved)
{
    const QStringList stale {u"secrets.json.tmp-0123456789abcdef0123456789abcdef"_s, u"secrets.json.tmp-x"_s,
                             u"transcription_7.wav.tmp-1"_s};
    const QStringList kept {u"secrets.json"_s, u"other.json.tmp-1"_s, u"transcription_7.wav"_s, u"notes.tmp-1"_s};
    for (const QString &name : stale + kept)
        writePlain(name, "x");

    EXPECT_EQ(removeStaleTemporaryFiles(m_dir.path(), u"secrets.json"_s), 2);
    EXPECT_EQ(removeStaleTemporaryFiles(m_dir.path(), u"transcription_*.wav"_s), 1);
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(files(), expected);
}

// A name of up to 255 bytes in any script is written, and its temporary name stays short
// whatever the name's length.
TEST_F(AtomicFileTest, WritesNamesUpToTheFileSystemsLimitInAnyScript)
{
    const QString han = u"病"_s;           // three bytes in UTF-8
    const QString emoji = u"😀"_s;     // four bytes
    const QString names[] = {
        han.repeated(85),                      // 255 bytes
        emoji.repeated(63) + u"abc"_s,         // 255 bytes
        han.repeated(72) + u".pdf"_s,          // 220 bytes
        QString(255, u'x'),
    };
    for (const QString &name : names) {
        ASSERT_LE(name.toUtf8().size(), 255);
        try {
            replaceFileAtomically(path(name), "inhalt");
        } catch (const FileWriteError &error) {
            ADD_FAILURE() << name.toUtf8().size() << " bytes: " << error.what();
        }
        EXPECT_EQ(read(name), "inhalt") << name.toUtf8().size() << " bytes";
    }
    EXPECT_EQ(files().size(), std::size(names));
}

// Saved where the user chose, a file gets the user's normal mode; the program's own files stay
// owner-only whatever the umask.
TEST_F(AtomicFileTest, TheUmaskDecidesOnlyWhereTheUserChose)
{
    const struct {
        mode_t umask;
        FileAccess access;
        unsigned mode;
    } cases[] = {
        {022, FileAccess::userDefault, 0644},
        {002, FileAccess::userDefault, 0664},
        {077, FileAccess::userDefault, 0600},
        {022, FileAccess::ownerOnly, 0600},
        {000, FileAccess::ownerOnly, 0600},
    };
    for (const auto &c : cases) {
        const mode_t previous = ::umask(c.umask);
        replaceFileAtomically(path(u"Befund.pdf"_s), "%PDF-", c.access);
        ::umask(previous);
        EXPECT_EQ(testsupport::fileModeOf(path(u"Befund.pdf"_s)), c.mode) << std::oct << c.umask;
    }
}

// The doctor reads why a write failed in German, without the data folder's path; the log keeps
// the path and the system's message.
TEST_F(AtomicFileTest, AFailedWriteTellsTheUserWhyWithoutThePath)
{
    const QString tooLong = path(QString(256, u'x'));
    try {
        replaceFileAtomically(tooLong, "x");
        FAIL() << "a name over 255 bytes was written";
    } catch (const FileWriteError &error) {
        EXPECT_EQ(error.error(), ENAMETOOLONG);
        testsupport::WarningCapture log;
        const UserError shown = fileWriteFailure(u"Die Kopie konnte nicht gespeichert werden"_s, error);
        EXPECT_EQ(shown.message(), u"Die Kopie konnte nicht gespeichert werden: Der Dateiname ist zu lang."_s);
        EXPECT_TRUE(log.text().contains(m_dir.path())) << log.text().toStdString();
    }

    const struct {
        int error;
        QString reason;
    } reasons[] = {
        {ENOSPC, u"Auf dem Datenträger ist nicht genug Platz."_s},
        {EACCES, u"Keine Berechtigung, hier zu speichern."_s},
        {EROFS, u"Der Speicherort ist schreibgeschützt."_s},
        {ENOENT, u"Der Ordner ist nicht vorhanden."_s},
        {0, u"Die Datei konnte nicht geschrieben werden."_s},
    };
    for (const auto &c : reasons)
        EXPECT_EQ(FileWriteError("cannot write /daten/x: reason", c.error).userReason(), c.reason) << c.error;
}

// The temporary files of long names hold only the start of the name; they are still told apart
// by the pattern, in the old whole-name form as well.
TEST_F(AtomicFileTest, RecognisesTheTemporaryFilesOfLongNames)
{
    const QString hex = u".tmp-0123456789abcdef0123456789abcdef"_s;
    const QString han = u"病"_s;
    const QStringList stale {
        han.repeated(21) + hex,                 // the start of a long "….pdf"
        QString(64, u'a') + hex,
        u"Befund.pdf"_s + hex,
    };
    const QStringList kept {
        han.repeated(10) + hex,                 // a whole name that is not a PDF
        u"Befund.txt"_s + hex,
        u"Befund.pdf"_s,
    };
    for (const QString &name : stale + kept)
        writePlain(name, "x");
    EXPECT_EQ(removeStaleTemporaryFiles(m_dir.path(), u"*.pdf"_s), stale.size());
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(files(), expected);
}

// Below a folder the program owns, every leftover of a killed write goes, in folders at any
// depth, and so do the folders left empty; finished files and their folders stay.
TEST_F(AtomicFileTest, ClearsTheLeftoversBelowAProgramFolder)
{
    const QString hex = u".tmp-0123456789abcdef0123456789abcdef"_s;
    const QString root = path(u"generated-pdfs"_s);
    const QStringList leftovers {u"run-1/1_Antrag_ausgefuellt.pdf"_s + hex, u"run-2/a/b.md"_s + hex};
    const QStringList finished {u"run-3/1_Antrag_ausgefuellt.pdf"_s};
    for (const QString &name : leftovers + finished) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(QDir(root).filePath(name)).path()));
        writePlain(u"generated-pdfs/"_s + name, "x");
    }
    ASSERT_TRUE(QDir().mkpath(QDir(root).filePath(u"run-4"_s)));

    EXPECT_EQ(removeStaleWritesBelow(root), leftovers.size());
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList {u"run-3"_s});
    EXPECT_TRUE(QFileInfo::exists(QDir(root).filePath(finished.first())));
    EXPECT_EQ(removeStaleWritesBelow(path(u"missing"_s)), 0);
}

} // namespace
