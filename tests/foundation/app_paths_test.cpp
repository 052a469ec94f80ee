/*
 * Checks which data folder, preference file and asset folder AppPaths derives from the
 * environment. The fixture first switches off the test mode of QStandardPaths and pins the home
 * and XDG variables, so the expected paths do not depend on the machine. Each test then changes
 * variables through the fixture's ScopedEnvironment, which puts the earlier values back when the
 * fixture is destroyed, after TearDown has switched test mode on again. The asset test does
 * without the fixture.
 */
#include "foundation/app_paths.h"

#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Overrides environment variables while it lives and restores them afterwards.
class ScopedEnvironment final {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    // A copy would carry the saved values too and restore them a second time, at the wrong moment.
    Q_DISABLE_COPY_MOVE(ScopedEnvironment)

    void set(const char *name, const std::optional<QByteArray> &value)
    {
        // Only the first change of a name is recorded, so repeated calls still restore the value
        // from before the test. An unset variable is saved as nullopt, apart from one that is set
        // but empty.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// The test main points standard locations at test folders; these tests check the real ones.
class AppPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(false);
        environment.set("HOME", QByteArray("/home/praxis"));
        environment.set("XDG_DATA_HOME", std::nullopt);
        environment.set("XDG_CONFIG_HOME", std::nullopt);
    }
    void TearDown() override { QStandardPaths::setTestModeEnabled(true); }

    ScopedEnvironment environment;
};

TEST_F(AppPathsTest, DataFolderOverrideIsTrimmedAndBlankFallsBackToTheUserDataFolder)
{
    const struct {
        std::optional<QByteArray> override;
        const char *expected;
    } cases[] = {
        {QByteArray("  /srv/halvix data  "), "/srv/halvix data"},
        {QByteArray("relative/dir"), "relative/dir"},
        {QByteArray(" \t "), "/home/praxis/.local/share/Halvix"},
        {QByteArray(""), "/home/praxis/.local/share/Halvix"},
        {std::nullopt, "/home/praxis/.local/share/Halvix"},
    };
    // The last case leaves the override unset, and the XDG_DATA_HOME check after the loop needs
    // that: an override still in place would win over it.
    for (const auto &c : cases) {
        environment.set("HALVIX_USER_DATA_DIR", c.override);
        EXPECT_EQ(AppPaths::dataDir(), QString::fromUtf8(c.expected)) << c.expected;
        EXPECT_EQ(AppPaths::standard().dataDir, QString::fromUtf8(c.expected)) << c.expected;
    }
    environment.set("XDG_DATA_HOME", QByteArray("/data/user"));
    EXPECT_EQ(AppPaths::dataDir(), u"/data/user/Halvix"_s);
}

TEST_F(AppPathsTest, PreferenceFileIsInTheUserConfigurationFolderWhateverTheDataFolder)
{
    // The data folder override stays set for both checks, which shows that it does not move the
    // preference file.
    environment.set("HALVIX_USER_DATA_DIR", QByteArray("/srv/halvix"));
    EXPECT_EQ(AppPaths::preferencesPath(), u"/home/praxis/.config/Halvix/Halvix.json"_s);
    environment.set("XDG_CONFIG_HOME", QByteArray("/etc/praxis"));
    EXPECT_EQ(AppPaths::standard().preferencesPath, u"/etc/praxis/Halvix/Halvix.json"_s);
}

TEST(AppPathsAssets, ShippedFilesAreFoundNextToTheLibrary)
{
    EXPECT_EQ(AppPaths::standard().assetsDir, AppPaths::assetsDir());
    EXPECT_TRUE(QFile::exists(AppPaths::assetPath(u"locales/de/translation.json"_s))) << AppPaths::assetsDir().toStdString();
    EXPECT_TRUE(AppPaths::assetsDir().endsWith(u"/assets"_s));
}

} // namespace
