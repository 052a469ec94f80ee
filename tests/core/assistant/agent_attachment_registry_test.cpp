/*
 * Checks a registry that remembers file paths on disk: record adds paths, contains answers for a
 * path, and a later instance on the same folder knows what an earlier one recorded. Each test gets
 * its own temporary app data folder, so no list carries over. Paths are compared by the file they
 * name, not by spelling, so links and ./ forms count as the same entry. A test that prepares the
 * list file has to do so before constructing the registry it asks.
 */
#include "core/assistant/agent/agent_attachment_registry.h"

#include "support/file_mode.h"
#include "support/temp_app_data.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class AgentAttachmentRegistryTest : public ::testing::Test {
protected:
    QString makeFile(const QString &name)
    {
        const QString path = QDir(appData.path()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }

    testsupport::TempAppData appData;
};

TEST_F(AgentAttachmentRegistryTest, KnowsRecordedFilesAcrossStartsOwnerOnly)
{
    const QString attached = makeFile(QStringLiteral("brief.pdf"));
    const QString other = makeFile(QStringLiteral("anderes.pdf"));
    {
        AgentAttachmentRegistry registry(appData.path());
        // The empty entry must not make the later contains(QString()) true.
        registry.record({attached, QStringLiteral("/tmp/halvix-generated/1_Antrag_ausgefuellt.pdf"), QString()});
    }
    // The first registry is already destroyed here, so these answers can come only from the stored
    // list.
    AgentAttachmentRegistry reopened(appData.path());
    EXPECT_TRUE(reopened.contains(attached));
    EXPECT_TRUE(reopened.contains(QDir(appData.path()).filePath(QStringLiteral("./brief.pdf"))));
    EXPECT_TRUE(reopened.contains(QStringLiteral("/tmp/halvix-generated/1_Antrag_ausgefuellt.pdf")));
    EXPECT_FALSE(reopened.contains(other));
    EXPECT_FALSE(reopened.contains(QStringLiteral("/etc/passwd")));
    EXPECT_FALSE(reopened.contains(QString()));
    EXPECT_EQ(testsupport::fileModeOf(reopened.filePath()), 0600u);
}

TEST_F(AgentAttachmentRegistryTest, ALinkNamesTheFileItPointsTo)
{
    const QString attached = makeFile(QStringLiteral("scan.png"));
    const QString link = QDir(appData.path()).filePath(QStringLiteral("verweis.png"));
    ASSERT_TRUE(QFile::link(attached, link));
    AgentAttachmentRegistry registry(appData.path());
    registry.record({link});
    EXPECT_TRUE(registry.contains(attached));
    // A link planted later to another file is judged by its target.
    const QString planted = QDir(appData.path()).filePath(QStringLiteral("passwort.png"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), planted));
    EXPECT_FALSE(registry.contains(planted));
}

TEST_F(AgentAttachmentRegistryTest, AListWithForeignEntriesKeepsOnlyAbsolutePaths)
{
    QFile file(AgentAttachmentRegistry(appData.path()).filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"paths": ["relativ.pdf", 7, "/daten/brief.pdf"]})");
    file.close();
    AgentAttachmentRegistry registry(appData.path());
    EXPECT_TRUE(registry.contains(QStringLiteral("/daten/brief.pdf")));
    // Would be true if loading resolved the relative entry against the working directory instead
    // of dropping it.
    EXPECT_FALSE(registry.contains(QDir::current().filePath(QStringLiteral("relativ.pdf"))));
}

} // namespace
