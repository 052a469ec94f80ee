#include "foundation/safe_file_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(SafeFileNameTest, CleansForbiddenCharactersBlanksAndDotNames)
{
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {u"a/b: c?"_s, u"a_b_ c_"_s},
        {uR"(<x>|"y"\z*)"_s, u"_x___y__z_"_s},
        {u"  Befund  "_s, u"Befund"_s},
        {u""_s, u"Note"_s},
        {u"   "_s, u"Note"_s},
        {u"\t\t"_s, u"__"_s},
        {u"Zeile\nzwei"_s, u"Zeile_zwei"_s},
        {QString(QChar(0)) + u"x"_s, u"_x"_s},
        {u"."_s, u"Note"_s},
        {u".."_s, u"Note"_s},
        {u" ... "_s, u"Note"_s},
        {u"../.."_s, u".._.."_s},
        {u".versteckt"_s, u".versteckt"_s},
        {u"Über Ärzte – ß"_s, u"Über Ärzte – ß"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(safeFileName(c.text, u"Note"_s), c.expected) << c.text.toStdString();
}

TEST(SafeFileNameTest, LongNamesAreCutAtCharacterBoundaries)
{
    const QString emoji = u"😀"_s; // four UTF-8 bytes, two UTF-16 units
    const struct {
        QString text;
        qsizetype maxBytes;
        QString expected;
    } cases[] = {
        {QString(300, u'ü'), safeFileNameMaxBytes, QString(100, u'ü')},
        {u"a"_s + QString(300, u'ü'), safeFileNameMaxBytes, u"a"_s + QString(99, u'ü')},
        {emoji.repeated(3), 9, emoji.repeated(2)},
        {u"ab"_s + emoji, 5, u"ab"_s},
        {u"Befund   Ende"_s, 8, u"Befund"_s},
        {u"....x"_s, 4, u"Note"_s},
    };
    for (const auto &c : cases) {
        const QString name = safeFileName(c.text, u"Note"_s, c.maxBytes);
        EXPECT_EQ(name, c.expected) << c.text.toStdString();
        EXPECT_LE(name.toUtf8().size(), c.maxBytes);
        EXPECT_FALSE(name.back().isHighSurrogate());
    }
}

// Whatever the text, the name can be created right inside the folder.
TEST(SafeFileNameTest, NamesStayInsideTheFolder)
{
    QTemporaryDir dir;
    for (const QString &text : {u"../../etc/passwd"_s, u".."_s, u"/"_s, QString(400, u'ä'), QString(300, u'.'),
                                u"a\\..\\b"_s, QString(QString(QChar(1)) + QChar(0x1f))}) {
        const QString path = QDir(dir.path()).filePath(safeFileName(text, u"Note"_s));
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.path()).absolutePath()) << text.toStdString();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << text.toStdString() << ": " << file.errorString().toStdString();
    }
}

} // namespace
