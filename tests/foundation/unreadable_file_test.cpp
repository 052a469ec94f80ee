#include "foundation/unreadable_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(MoveUnreadableFileAside, KeepsEveryUnreadableFileBesideItsPlaceWithTheDate)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"Halvix.json"_s);
    const QDateTime when(QDate(2026, 12, 17), QTime(4, 51, 54));
    QStringList expected;
    for (const QByteArray &content : {QByteArray("{\"theme\": "), QByteArray("// comment"), QByteArray()}) {
        write(path, content);
        const std::optional<QString> movedTo = moveUnreadableFileAside(path, when);
        ASSERT_TRUE(movedTo.has_value());
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(read(*movedTo), content);
        expected << QFileInfo(*movedTo).fileName();
    }
    EXPECT_EQ(expected, (QStringList {u"Halvix.json.unreadable-20261217-045154"_s,
                                      u"Halvix.json.unreadable-20261217-045154-2"_s,
                                      u"Halvix.json.unreadable-20261217-045154-3"_s}));
    EXPECT_EQ(moveUnreadableFileAside(path, when), std::nullopt) << "nothing to move";
}

} // namespace
