/*
 * Exercises PreferenceStore on a JSON file in a temporary folder. open() reads the file, tightens
 * its permissions, clears leftovers and moves unreadable content aside; after that each setValue()
 * or remove() writes the file at once. Tests therefore check the disk with a second store on the
 * same path, since the first one would answer from memory. Failures are provoked with real
 * obstacles, such as a file where the folder belongs or a limit on file size.
 */
#include "core/platform/preference_store.h"

#include "support/file_mode.h"
#include "support/file_size_limit.h"
#include "support/qt_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The helpers are public because the case table of AStoreThatCannotBeOpenedNeverWrites calls them
// through a PreferenceStoreTest reference, which protected access would not allow.
class PreferenceStoreTest : public ::testing::Test {
public:
    // Lies two levels below the temporary folder and does not exist at first, so a store has to
    // create it when it first writes.
    QString folder() const { return m_dir.filePath(u"config/Halvix"_s); }
    QString path() const { return QDir(folder()).filePath(u"Halvix.json"_s); }

    void writeFile(const QByteArray &content)
    {
        QDir().mkpath(folder());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    // A file that is missing or cannot be opened reads as empty bytes, the same as an empty file.
    QByteArray readFile() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Every file in the folder but the preference file itself.
    QStringList otherFiles() const
    {
        // Hidden and system entries are listed too, so that a leftover temporary file cannot
        // escape the check by its name.
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(u"Halvix.json"_s);
        return names;
    }

private:
    QTemporaryDir m_dir;

public:
    QString root() const { return m_dir.path(); }
};

TEST_F(PreferenceStoreTest, EveryTypeSurvivesARoundTripThroughTheFile)
{
    // (1 << 53) + 1 is 9007199254740993, which a double would round to 9007199254740992. It and
    // the two limits prove that integers are stored with their full 64 bits.
    const std::pair<QString, PreferenceValue> values[] = {
        {u"text"_s, u"Grüße – ✓ \"quoted\"\n"_s},
        {u"emptyText"_s, QString()},
        {u"yes"_s, true},
        {u"no"_s, false},
        {u"zero"_s, qint64 {0}},
        {u"negative"_s, qint64 {-1}},
        {u"beyondDouble"_s, qint64 {(qint64 {1} << 53) + 1}},
        {u"largest"_s, std::numeric_limits<qint64>::max()},
        {u"smallest"_s, std::numeric_limits<qint64>::min()},
        {u"list"_s, QStringList {u"a"_s, QString(), u"ü"_s}},
        {u"emptyList"_s, QStringList {}},
    };
    {
        PreferenceStore store(path());
        ASSERT_TRUE(store.open());
        for (const auto &[key, value] : values)
            ASSERT_TRUE(store.setValue(key, value)) << key.toStdString();
    }
    // A fresh store knows nothing of the first one's memory, so each value compared below has been
    // through the file.
    PreferenceStore reopened(path());
    ASSERT_TRUE(reopened.open());
    for (const auto &[key, value] : values)
        EXPECT_EQ(reopened.value(key), std::optional(value)) << key.toStdString();
}

TEST_F(PreferenceStoreTest, ValuesOfNoKnownTypeAreReportedAsPresentButUntyped)
{
    // 18446744073709551615 is 2^64 - 1 and does not fit a qint64. In "mixedList" the single number
    // makes the whole list untyped; its text member is not returned alone.
    writeFile(R"({"float": 1.5, "object": {}, "null": null, "mixedList": ["a", 5],
                  "hugeUnsigned": 18446744073709551615, "text": "kept"})");
    PreferenceStore store(path());
    ASSERT_TRUE(store.open());
    // value() gives nullopt for such a key just as for an absent one; contains() is what tells the
    // two apart.
    for (const QString &key : {u"float"_s, u"object"_s, u"null"_s, u"mixedList"_s, u"hugeUnsigned"_s}) {
        EXPECT_TRUE(store.contains(key)) << key.toStdString();
        EXPECT_EQ(store.value(key), std::nullopt) << key.toStdString();
    }
    EXPECT_EQ(store.value(u"text"_s), std::optional<PreferenceValue>(u"kept"_s));
    EXPECT_FALSE(store.contains(u"absent"_s));
}

TEST_F(PreferenceStoreTest, AWriteKeepsKeysItDoesNotKnowAndRemovesOnlyItsOwn)
{
    // 2.5 has no type the store can return, yet it must still be in the file after two rewrites.
    writeFile(R"({"fromAnotherVersion": 2.5, "gone": "x"})");
    PreferenceStore store(path());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.remove(u"gone"_s));
    ASSERT_TRUE(store.setValue(u"theme"_s, u"dark"_s));

    PreferenceStore reopened(path());
    ASSERT_TRUE(reopened.open());
    EXPECT_TRUE(reopened.contains(u"fromAnotherVersion"_s));
    EXPECT_FALSE(reopened.contains(u"gone"_s));
    EXPECT_EQ(reopened.value(u"theme"_s), std::optional<PreferenceValue>(u"dark"_s));
}

TEST_F(PreferenceStoreTest, AMissingFileOpensEmptyAndIsWrittenOwnerOnly)
{
    PreferenceStore store(path());
    ASSERT_TRUE(store.open());
    // Opening creates no file; it first appears with the setValue() below.
    EXPECT_FALSE(QFileInfo::exists(path()));
    ASSERT_TRUE(store.setValue(u"key"_s, true));

    const auto groupOrOthers = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(QFileInfo(path()).permissions() & groupOrOthers);
    // The folder is checked as well, since the store creates it on the same write.
    EXPECT_FALSE(QFileInfo(folder()).permissions() & groupOrOthers);
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files), QStringList {u"Halvix.json"_s});
}

TEST_F(PreferenceStoreTest, AStoreThatCannotBeOpenedNeverWrites)
{
    struct Case {
        const char *name;
        std::function<void(PreferenceStoreTest &)> prepare;
    };
    // In the first case the path itself is a folder and cannot be read as a file. In the second
    // its parent is a plain file, so nothing can exist below it.
    const Case cases[] = {
        {"a folder in the file's place", [](PreferenceStoreTest &t) { QDir().mkpath(t.path()); }},
        {"a file in the folder's place",
         [](PreferenceStoreTest &t) {
             QDir().mkpath(QFileInfo(t.folder()).absolutePath());
             QFile file(t.folder());
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This also deletes the temporary folder itself, which is why it is created again before
        // the next case is prepared.
        QDir(root()).removeRecursively();
        QDir().mkpath(root());
        c.prepare(*this);
        const QByteArray before = readFile();

        PreferenceStore store(path());
        EXPECT_FALSE(store.open());
        EXPECT_FALSE(store.isOpen());
        // A store that failed to open refuses the change instead of writing a file built from
        // defaults.
        EXPECT_FALSE(store.setValue(u"theme"_s, u"dark"_s));
        EXPECT_EQ(readFile(), before);
    }
}

// A file that cannot be read would leave every later start on the defaults, and every change
// unsaved. It is kept beside its place, and the store saves from the defaults on.
TEST_F(PreferenceStoreTest, AnUnreadableFileIsMovedAsideAndChangesAreSavedAgain)
{
    // The contents fail for different reasons: no JSON at all, a byte that is not valid UTF-8, a
    // comment, or JSON of the wrong shape. The last one is well formed but 100,000 arrays deep, so
    // reading it must not use up the stack.
    const std::pair<const char *, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"cut short", QByteArray("{\"theme\": \"da")},
        {"with a comment", QByteArray("// edited by hand\n{\"theme\": \"dark\"}")},
        {"invalid UTF-8", QByteArray("{\"agentName\": \"Dr. M\xfcller\"}")},
        {"no object", QByteArray("[\"dark\"]")},
        {"nested 100,000 levels deep", "{\"theme\": \"dark\", \"x\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        // Starting from nothing leaves at most the file this case moves aside, so the count of one
        // below is exact. writeFile() creates the folders again.
        QDir(root()).removeRecursively();
        writeFile(content);

        PreferenceStore store(path());
        ASSERT_TRUE(store.open());
        // Nothing is salvaged, not even from the commented file, where a person could still read
        // the theme.
        EXPECT_FALSE(store.contains(u"theme"_s));
        ASSERT_TRUE(store.setValue(u"theme"_s, u"light"_s));

        const QStringList aside = otherFiles();
        ASSERT_EQ(aside.size(), 1) << aside.join(u", "_s).toStdString();
        EXPECT_TRUE(aside.first().startsWith(u"Halvix.json.unreadable-"_s)) << aside.first().toStdString();
        QFile kept(QDir(folder()).filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The bytes must be the original ones, because this copy is the last place the old
        // settings exist.
        EXPECT_EQ(kept.readAll(), content);

        PreferenceStore reopened(path());
        ASSERT_TRUE(reopened.open());
        EXPECT_EQ(reopened.value(u"theme"_s), std::optional<PreferenceValue>(u"light"_s));
    }
}

// Cut short as by a full disk, a write fails and the file keeps its previous content whole.
TEST_F(PreferenceStoreTest, AWriteThatCannotFinishKeepsThePreviousFileAndReportsTheFailure)
{
    PreferenceStore store(path());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.setValue(u"theme"_s, u"dark"_s));
    const QByteArray before = readFile();
    {
        // The limit equals the present file size, so the old content would fit and the 8192 added
        // characters cannot. isActive() is asserted because without the limit the write would
        // simply succeed.
        testsupport::FileSizeLimit limit(before.size());
        ASSERT_TRUE(limit.isActive());
        EXPECT_FALSE(store.setValue(u"aiAgentConversation"_s, QString(8192, u'x')));
    }
    EXPECT_EQ(readFile(), before);
    // The partly written temporary file must be gone too, not just the old content kept.
    EXPECT_EQ(otherFiles(), QStringList());

    PreferenceStore reopened(path());
    ASSERT_TRUE(reopened.open());
    EXPECT_EQ(reopened.value(u"theme"_s), std::optional<PreferenceValue>(u"dark"_s));
}

// What an older build, a copy or a killed write left: loose modes and temporary files.
TEST_F(PreferenceStoreTest, OpeningRestrictsFolderAndFileToTheOwnerAndRemovesStaleTemporaryFiles)
{
    writeFile(R"({"theme": "dark"})");
    // QFile::Permissions has one hex digit each for owner, user, group and others, so 0x7755 is
    // mode 0755 and 0x6644 below is 0644.
    ASSERT_TRUE(QFile::setPermissions(folder(), QFile::Permissions(0x7755)));
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::Permissions(0x6644)));
    // The name follows the pattern of the store's temporary files: the target name, ".tmp-" and 32
    // hex digits.
    QFile stale(path() + u".tmp-0123456789abcdef0123456789abcdef"_s);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();

    PreferenceStore store(path());
    ASSERT_TRUE(store.open());
    EXPECT_EQ(testsupport::fileModeOf(folder()), 0700u);
    EXPECT_EQ(testsupport::fileModeOf(path()), 0600u);
    EXPECT_EQ(otherFiles(), QStringList());
    EXPECT_EQ(store.value(u"theme"_s), std::optional<PreferenceValue>(u"dark"_s));
}

TEST_F(PreferenceStoreTest, AFailedWriteKeepsTheValueInMemoryForTheNextWrite)
{
    PreferenceStore store(path());
    ASSERT_TRUE(store.open());
    // The folder vanishes after a successful open() and a plain file takes its name, so the next
    // write has nowhere to go.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // False reports that the file was not written; the value itself is accepted, as the next line
    // shows.
    EXPECT_FALSE(store.setValue(u"theme"_s, u"dark"_s));
    EXPECT_EQ(store.value(u"theme"_s), std::optional<PreferenceValue>(u"dark"_s));

    ASSERT_TRUE(QFile::remove(folder()));
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Setting another key writes the whole table, which carries the theme from the failed write to
    // disk with it.
    ASSERT_TRUE(store.setValue(u"other"_s, true));
    PreferenceStore reopened(path());
    ASSERT_TRUE(reopened.open());
    EXPECT_EQ(reopened.value(u"theme"_s), std::optional<PreferenceValue>(u"dark"_s));
}

} // namespace
