/*
 * Checks that a file is replaced as a whole or not at all, and that stale temporary files are
 * cleaned up by name. Each test prepares plain files in its own temporary directory, calls the
 * function under test, and then looks at the contents as well as the complete list of files, so
 * that a forgotten temporary file shows up.
 */
#include "utils/atomic_file.h"

#include "support/file_mode.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

    // The marker for a file that cannot be opened keeps it distinct from an empty one.
    QByteArray read(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // Hidden and system entries are included so that leftovers of any kind are seen. The list
    // comes sorted by name.
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    QTemporaryDir m_dir;
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileOwnerOnlyAndLeavesNothingElse)
{
    // The old content is longer, so overwriting in place without truncating would leave a visible
    // tail.
    writePlain(u"prefs.json"_s, "an older and much longer content than the new one");
    // Qt keeps one hex digit each for owner, user, group and others, so this is mode 0644. The
    // expected 0600 shows that the old file's wider rights are not carried over.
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
        // 4096 bytes cannot fit under a limit of 64. The block ends the limit before the checks
        // that follow.
        testsupport::FileSizeLimit limit(64);
        ASSERT_TRUE(limit.isActive());
        EXPECT_THROW(replaceFileAtomically(path(u"secrets.json"_s), QByteArray(4096, 'x')), FileWriteError);
    }
    EXPECT_EQ(read(u"secrets.json"_s), "previous");
    // The unfinished temporary file must be gone as well.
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
    // A write that followed the link would change this file; replacing the directory entry leaves
    // it alone.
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

    // The part after ".tmp-" may be anything, so both the long suffix and "x" match. The result is
    // the number of files removed.
    EXPECT_EQ(removeStaleTemporaryFiles(m_dir.path(), u"secrets.json"_s), 2);
    // The name may hold a wildcard, which covers numbered files.
    EXPECT_EQ(removeStaleTemporaryFiles(m_dir.path(), u"transcription_*.wav"_s), 1);
    QStringList expected = kept;
    // The directory listing is sorted, the list above is not.
    expected.sort();
    EXPECT_EQ(files(), expected);
}

} // namespace
