#include "foundation/owner_only_folder.h"

#include "support/file_mode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

void create(const QString &path, bool folder, unsigned mode)
{
    if (folder) {
        ASSERT_TRUE(QDir().mkdir(path));
    } else {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

TEST(RestrictToOwner, TakesTheRightsOfGroupAndOthersAndKeepsTheOwners)
{
    struct Case {
        const char *name;
        bool folder;
        unsigned before;
        unsigned after;
    };
    const Case cases[] = {
        {"data folder", true, 0755, 0700},   {"database", false, 0644, 0600},
        {"world-writable", false, 0666, 0600}, {"owner-only already", false, 0600, 0600},
        {"read-only file", false, 0444, 0400}, {"folder without owner write", true, 0555, 0500},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        create(path, c.folder, c.before);
        EXPECT_TRUE(restrictToOwner(path));
        EXPECT_EQ(testsupport::fileModeOf(path), c.after);
    }
    EXPECT_TRUE(restrictToOwner(dir.filePath(u"missing"_s)));
}

TEST(RestrictToOwner, LeavesALinkAndItsTargetAlone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"target"_s);
    create(target, false, 0644);
    ASSERT_TRUE(QFile::link(target, dir.filePath(u"secrets.json"_s)));
    EXPECT_TRUE(restrictToOwner(dir.filePath(u"secrets.json"_s)));
    EXPECT_EQ(testsupport::fileModeOf(target), 0644u);
}

} // namespace
