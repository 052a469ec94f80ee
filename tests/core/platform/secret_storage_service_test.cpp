/*
 * Checks where SecretStorageService finds a secret, what it writes back and how it protects the
 * file. A lookup asks the environment first, then the stored secrets, which init() fills from
 * secure-keys/secrets.json and, for names not found there, from ".env". Saving changes the stored
 * value and rewrites the JSON file, but values seeded from ".env" or present in the environment
 * stay out of it. Each test prepares the files and the fake environment, then calls load(), since
 * a service reads its files just once.
 */
#include "core/platform/secret_storage_service.h"

#include "support/await_task.h"
#include "support/file_mode.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// Replaces both sources from outside: a temporary folder takes the place of the data folder, and a
// hash that of the process environment.
class SecretStorageTest : public ::testing::Test {
protected:
    // Creates the parent folder as needed, with ordinary permissions, so tests of file modes can
    // begin from loose ones. The ASSERT ends this helper, not the calling test.
    void writeFile(const QString &relativePath, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }

    // Returns empty bytes when the file does not exist, which differs from the "{}" written once
    // the last secret is removed.
    QByteArray secretsFile() const
    {
        QFile file(m_dir.filePath(u"secure-keys/secrets.json"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // QDir sorts by name, so secrets.json comes before a longer name that begins with it. Hidden
    // entries are included to make leftover files visible.
    QStringList secretsFolder() const
    {
        return QDir(m_dir.filePath(u"secure-keys"_s)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    // A service over the folder whose environment holds exactly the given variables.
    std::unique_ptr<SecretStorageService> load()
    {
        // The lambda captures the fixture and looks in m_environment when it is called. A name
        // missing from the hash gives a null QString, which stands for an unset variable.
        auto service = std::make_unique<SecretStorageService>(m_dir.path(), [this](const QString &name) {
            return m_environment.value(name);
        });
        // Awaited here, so the service a test receives has already read both files.
        awaitTask(service->init());
        return service;
    }

    QTemporaryDir m_dir;
    QHash<QString, QString> m_environment;
};

TEST_F(SecretStorageTest, EnvironmentWinsOverTheSecretsFileWhichWinsOverDotEnv)
{
    // The access token is in all three sources and comes from the environment. The refresh token's
    // variable is empty, so the file answers, and the client secret is left to ".env" alone.
    writeFile(u"secure-keys/secrets.json"_s,
              R"({"HALVIX_FHIR_ACCESS_TOKEN": "from-file", "HALVIX_FHIR_REFRESH_TOKEN": "refresh-file"})");
    writeFile(u".env"_s,
              "HALVIX_FHIR_ACCESS_TOKEN=from-dotenv\nHALVIX_FHIR_CLIENT_SECRET=client-dotenv\n"
              "HALVIX_ADMIN_PASSWORD=admin-dotenv\n");
    m_environment = {{u"HALVIX_FHIR_ACCESS_TOKEN"_s, u"from-environment"_s},
                     {u"HALVIX_FHIR_REFRESH_TOKEN"_s, QString()},
                     {u"HALVIX_ADMIN_PASSWORD"_s, u" admin env "_s}};
    const auto service = load();

    EXPECT_EQ(service->getFhirAccessToken(), u"from-environment"_s);
    EXPECT_EQ(service->getFhirRefreshToken(), u"refresh-file"_s) << "an empty variable counts as unset";
    EXPECT_EQ(service->getFhirClientSecret(), u"client-dotenv"_s);
    EXPECT_EQ(service->getAdminPassword(), u" admin env "_s) << "the environment is taken as it is";
    EXPECT_EQ(service->getSecret(u"HALVIX_UNKNOWN"_s), QString());
}

TEST_F(SecretStorageTest, DotEnvLinesAreParsedOneAssignmentEach)
{
    // A line is split at its first "=", so "EQUALS=a=b" gives "a=b". Spaces around name and value
    // go, including the carriage return, and then one pair of matching quotes. A lone quote or a
    // mixed pair stays. "export" is not understood and becomes part of the name, "#" starts a
    // comment just at the beginning of a line, and the first of two assignments wins.
    writeFile(u".env"_s,
              "# a comment\n"
              "\n"
              "=no-name\n"
              "NO_EQUALS_SIGN\n"
              "  DOUBLE = \"quoted value\"  \n"
              "SINGLE='single'\n"
              "ONE_QUOTE=\"\n"
              "MIXED=\"mixed'\n"
              "EMPTY_QUOTES=\"\"\n"
              "export EXPORTED=1\n"
              "HASH=value # not a comment\n"
              "EQUALS=a=b\n"
              "DOUBLE=later line loses\n"
              "WINDOWS=crlf\r\n");
    const auto service = load();

    // The last two rows look for the lines without an equals sign and without a name; neither may
    // leave an entry.
    const QList<std::pair<QString, QString>> expected {
        {u"DOUBLE"_s, u"quoted value"_s},
        {u"SINGLE"_s, u"single"_s},
        {u"ONE_QUOTE"_s, u"\""_s},
        {u"MIXED"_s, u"\"mixed'"_s},
        {u"EMPTY_QUOTES"_s, QString()},
        {u"export EXPORTED"_s, u"1"_s},
        {u"HASH"_s, u"value # not a comment"_s},
        {u"EQUALS"_s, u"a=b"_s},
        {u"WINDOWS"_s, u"crlf"_s},
        {u"NO_EQUALS_SIGN"_s, QString()},
        {QString(), QString()},
    };
    for (const auto &[name, value] : expected)
        EXPECT_EQ(service->getSecret(name), value) << name.toStdString();
}

TEST_F(SecretStorageTest, ASecretsFileWithoutAnObjectLoadsNothingFromEitherFile)
{
    // One content is valid JSON of the wrong shape, the other does not parse. In both cases
    // loading ends before ".env" is used, so its client secret is missing as well.
    for (const QByteArray &content : {QByteArray(R"(["HALVIX_FHIR_ACCESS_TOKEN", "x"])"), QByteArray("{not json")}) {
        writeFile(u"secure-keys/secrets.json"_s, content);
        writeFile(u".env"_s, "HALVIX_FHIR_CLIENT_SECRET=from-dotenv\n");
        // Each content needs a new service, because init() does nothing on one that is already
        // loaded.
        const auto service = load();
        EXPECT_EQ(service->getFhirClientSecret(), QString()) << content.toStdString();
        EXPECT_EQ(service->getFhirAccessToken(), QString()) << content.toStdString();
    }
}

TEST_F(SecretStorageTest, MembersThatAreNoTextAreIgnored)
{
    // Members of another type are skipped one by one; they are not turned into text and do not
    // spoil "D" beside them.
    writeFile(u"secure-keys/secrets.json"_s, R"({"A": 5, "B": null, "C": {"x": "y"}, "D": "text"})");
    const auto service = load();
    EXPECT_EQ(service->getSecret(u"A"_s), QString());
    EXPECT_EQ(service->getSecret(u"C"_s), QString());
    EXPECT_EQ(service->getSecret(u"D"_s), u"text"_s);
}

TEST_F(SecretStorageTest, SavedSecretsAreWrittenInOrderWithoutSeededOrEnvironmentValues)
{
    // Three sources at the start: a stored refresh token, two values seeded by ".env" and an
    // access token in the environment. The file must end up with just what was stored or saved.
    writeFile(u"secure-keys/secrets.json"_s, R"({"HALVIX_FHIR_REFRESH_TOKEN": "refresh"})");
    writeFile(u".env"_s, "HALVIX_ADMIN_PASSWORD=admin-secret\nHALVIX_FHIR_CLIENT_SECRET=client\n");
    m_environment = {{u"HALVIX_FHIR_ACCESS_TOKEN"_s, u"environment-token"_s}};
    const auto service = load();

    // Outer white space is cut off before storing: "  new-token \n" reaches the file as
    // "new-token".
    awaitTask(service->saveFhirAccessToken(u"  new-token \n"_s));
    EXPECT_EQ(service->getFhirAccessToken(), u"environment-token"_s) << "the environment still hides the stored value";
    // Compared byte for byte: two spaces of indentation, the existing member first and the new one
    // appended. Neither ".env" value appears.
    EXPECT_EQ(secretsFile(),
              QByteArray("{\n  \"HALVIX_FHIR_REFRESH_TOKEN\": \"refresh\",\n  \"HALVIX_FHIR_ACCESS_TOKEN\": \"new-token\"\n}"));

    awaitTask(service->saveFhirClientSecret(u"own-client"_s));
    EXPECT_TRUE(secretsFile().contains("\"HALVIX_FHIR_CLIENT_SECRET\": \"own-client\""))
        << "a value the system saves itself replaces the seeded one in the file";
    EXPECT_FALSE(secretsFile().contains("admin-secret"));

    // Saving blank or null text removes the entry. With the three removed the object is empty, but
    // the file remains.
    awaitTask(service->saveFhirRefreshToken(u"   "_s));
    awaitTask(service->saveFhirAccessToken(QString()));
    awaitTask(service->saveFhirClientSecret(QString()));
    EXPECT_EQ(secretsFile(), QByteArray("{}"));
    EXPECT_EQ(service->getFhirRefreshToken(), QString());
    // The ".env" line is still there, yet it must not show through again after the removal, or a
    // user could not clear the value.
    EXPECT_EQ(service->getFhirClientSecret(), QString()) << "a removed secret stays removed for the rest of the run";

    // A new service stands for the next start of the program.
    const auto restarted = load();
    EXPECT_EQ(restarted->getFhirClientSecret(), u"client"_s) << "\".env\" seeds it again at the next start";
}

TEST_F(SecretStorageTest, EverySaveWritesAndNotifiesEvenWithoutAChange)
{
    const auto service = load();
    QSignalSpy spy(service.get(), &SecretStorageService::changed);
    awaitTask(service->setSecret(u"HALVIX_FHIR_ACCESS_TOKEN"_s, u"a"_s));
    // With the file gone, its return can only come from the next save, although " a " is trimmed
    // to the value already held.
    QFile::remove(m_dir.filePath(u"secure-keys/secrets.json"_s));
    awaitTask(service->setSecret(u"HALVIX_FHIR_ACCESS_TOKEN"_s, u" a "_s));
    EXPECT_EQ(secretsFile(), QByteArray("{\n  \"HALVIX_FHIR_ACCESS_TOKEN\": \"a\"\n}")) << "written again";
    awaitTask(service->setSecret(u"HALVIX_FHIR_REFRESH_TOKEN"_s, QString()));
    awaitTask(service->setSecret(u"HALVIX_FHIR_ACCESS_TOKEN"_s, QString()));
    // Four calls, four signals: the first save, the same value again, the removal of a name that
    // was not stored, and the removal of the token.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(SecretStorageTest, InitLoadsOnlyOnce)
{
    writeFile(u"secure-keys/secrets.json"_s, R"({"A": "first"})");
    const auto service = load();
    // The second init() must leave the changed file unread, as reading it again could overwrite
    // values saved since the start.
    writeFile(u"secure-keys/secrets.json"_s, R"({"A": "second"})");
    awaitTask(service->init());
    EXPECT_EQ(service->getSecret(u"A"_s), u"first"_s);
}

TEST_F(SecretStorageTest, AdministratorPasswordFallsBackToItsSecondName)
{
    struct Case {
        QHash<QString, QString> environment;
        QByteArray dotEnv;
        QString expected;
    };
    // The order of names goes before the order of sources: in the third row the first name, found
    // in ".env", beats the second name in the environment. In the fourth row the first name is set
    // but empty, which counts as unset, so the search goes on to the second.
    const QList<Case> cases {
        {{}, {}, QString()},
        {{{u"ADMIN_PASSWORD"_s, u"second"_s}}, {}, u"second"_s},
        {{{u"ADMIN_PASSWORD"_s, u"second"_s}}, "HALVIX_ADMIN_PASSWORD=first\n", u"first"_s},
        {{{u"HALVIX_ADMIN_PASSWORD"_s, QString()}}, "ADMIN_PASSWORD=second\n", u"second"_s},
    };
    for (const Case &c : cases) {
        writeFile(u".env"_s, c.dotEnv);
        // Set before load(), and ".env" is rewritten in each round, so no value is carried over
        // from the row before.
        m_environment = c.environment;
        EXPECT_EQ(load()->getAdminPassword(), c.expected) << c.dotEnv.toStdString();
    }
}

TEST_F(SecretStorageTest, FolderAndFileAreCreatedOwnerOnly)
{
    // With a mask of 0 the system removes no permission bits, so the modes checked below come from
    // the service itself. The mask belongs to the whole process and is put back before the checks,
    // or later tests would inherit it.
    const mode_t previousMask = ::umask(0);
    const auto service = load();
    awaitTask(service->saveFhirAccessToken(u"token"_s));
    ::umask(previousMask);

    // Qt reports the rights of the owner and of the current user separately. The test owns the
    // folder, so both sets appear and the exact comparison needs both; together they mean 0700,
    // and 0600 for the file.
    EXPECT_EQ(QFileInfo(m_dir.filePath(u"secure-keys"_s)).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                  | QFile::ExeUser);
    EXPECT_EQ(QFileInfo(service->secretsFilePath()).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

TEST_F(SecretStorageTest, AnExistingFileOpenToOthersIsReplacedByAnOwnerOnlyOne)
{
    writeFile(u"secure-keys/secrets.json"_s, R"({"A": "old"})");
    QFile::setPermissions(m_dir.filePath(u"secure-keys/secrets.json"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    const auto service = load();
    // Checked after a save, because the write puts a new file in place of the old one and must not
    // take over its read rights for group and others.
    awaitTask(service->setSecret(u"A"_s, u"new"_s));
    EXPECT_EQ(QFileInfo(service->secretsFilePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

// A write cut short (here by the file size limit, as a full disk would) leaves the previous file
// whole and no temporary file behind; the new value still serves this run.
TEST_F(SecretStorageTest, AnInterruptedWriteLeavesThePreviousFileIntact)
{
    // 44 bytes, so this content fits the limit of 64 set below, while a token of 4096 characters
    // goes past it.
    const QByteArray previous = "{\n  \"HALVIX_FHIR_REFRESH_TOKEN\": \"refresh\"\n}";
    writeFile(u"secure-keys/secrets.json"_s, previous);
    const auto service = load();

    {
        testsupport::FileSizeLimit limit(64);
        // Without an active limit the save would succeed and the test would prove nothing.
        ASSERT_TRUE(limit.isActive());
        awaitTask(service->saveFhirAccessToken(QString(4096, u'x')));
    }

    // Read after the limit is lifted. The folder listing that follows shows that the incomplete
    // temporary file was removed.
    EXPECT_EQ(secretsFile(), previous);
    EXPECT_EQ(QDir(m_dir.filePath(u"secure-keys"_s)).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString(),
              "secrets.json");
    EXPECT_EQ(service->getFhirAccessToken(), QString(4096, u'x'));
}

// A file that cannot be read may still hold a client secret that a person can read; the next save
// must not destroy it.
TEST_F(SecretStorageTest, AnUnreadableSecretsFileIsKeptBesideTheNewOne)
{
    // The first two still show a secret to a human reader although they are not valid JSON. The
    // empty file holds nothing, but is treated the same way.
    const std::pair<const char *, QByteArray> cases[] = {
        {"cut short", QByteArray("{\"HALVIX_FHIR_CLIENT_SECRET\": \"s3cr3t\",\n  \"HALVIX_FHIR_REF")},
        {"with a comment", QByteArray("{\"HALVIX_FHIR_CLIENT_SECRET\": \"s3cr3t\"} // by hand")},
        {"no object", QByteArray("[\"s3cr3t\"]")},
        {"empty", QByteArray()},
    };
    for (const auto &[name, content] : cases) {
        SCOPED_TRACE(name);
        // Removes the file kept by the case before, so that exactly two files are expected each
        // time.
        QDir(m_dir.filePath(u"secure-keys"_s)).removeRecursively();
        writeFile(u"secure-keys/secrets.json"_s, content);
        const auto service = load();
        // Loading found nothing usable, so the new file holds the token saved here and no other
        // member.
        awaitTask(service->saveFhirAccessToken(u"token"_s));

        EXPECT_EQ(secretsFile(), "{\n  \"HALVIX_FHIR_ACCESS_TOKEN\": \"token\"\n}");
        const QStringList files = secretsFolder();
        ASSERT_EQ(files.size(), 2) << files.join(u", "_s).toStdString();
        // By name order the kept file is last; its name begins with that of the original, followed
        // by ".unreadable-" and an ending the test leaves open.
        EXPECT_TRUE(files.last().startsWith(u"secrets.json.unreadable-"_s)) << files.last().toStdString();
        QFile kept(m_dir.filePath(u"secure-keys/"_s + files.last()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), content);
    }
}

// What an older build, a copy or a killed write left: loose modes and temporary files holding
// tokens.
TEST_F(SecretStorageTest, LoadingRestrictsFolderAndFileToTheOwnerAndRemovesStaleTemporaryFiles)
{
    writeFile(u"secure-keys/secrets.json"_s, R"({"HALVIX_FHIR_REFRESH_TOKEN": "refresh"})");
    // Carries the name pattern of the service's temporary files: the target name, ".tmp-" and 32
    // hex digits.
    writeFile(u"secure-keys/secrets.json.tmp-0123456789abcdef0123456789abcdef"_s, R"({"HALVIX_FHIR_REFRESH_TOKEN": "x")");
    // The hex digits stand for owner, user, group and others, so the folder starts at mode 0755
    // and the file at 0644.
    ASSERT_TRUE(QFile::setPermissions(m_dir.filePath(u"secure-keys"_s), QFile::Permissions(0x7755)));
    ASSERT_TRUE(QFile::setPermissions(m_dir.filePath(u"secure-keys/secrets.json"_s), QFile::Permissions(0x6644)));

    // Nothing is saved in this test: loading alone has to tighten the modes and delete the
    // leftover, so a run that changes no secret is covered too.
    const auto service = load();
    const auto modeOf = [this](const QString &relativePath) { return testsupport::fileModeOf(m_dir.filePath(relativePath)); };
    EXPECT_EQ(modeOf(u"secure-keys"_s), 0700u);
    EXPECT_EQ(modeOf(u"secure-keys/secrets.json"_s), 0600u);
    EXPECT_EQ(secretsFolder(), QStringList {u"secrets.json"_s});
    // The token must survive the clean-up; it comes from secrets.json, not from the temporary file
    // with its different value.
    EXPECT_EQ(service->getFhirRefreshToken(), u"refresh"_s);
}

} // namespace
