/*
 * Exercises local accounts against a real database in a temporary directory: password hashing,
 * creating users, signing in and out, the limit on attempts and the administrator lock. The
 * service gets its clock, its environment values and its "remember this name" callback from the
 * fixture, so tests can move time, set an administrator password and see which names were
 * reported. Most tests create the first account, which also signs it in, and then check the result
 * code together with the state left behind. Two tests measure real time to show that hashing
 * neither blocks the event loop nor reveals whether a name exists.
 */
#include "core/accounts/local_auth_service.h"

#include "core/platform/database_service.h"
#include "core/platform/secret_storage_service.h"
#include "foundation/sqlite_database.h"
#include "foundation/user_error.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// Keeps the tests quick; the service's own default is 600000 and has a separate test.
constexpr int testIterations = 1000;
const auto password = u"richtiges Passwort"_s;

class LocalAuthTest : public ::testing::Test {
protected:
    void SetUp() override { awaitTask(m_database.init()); }

    // Each name the service reports is added to m_remembered. A different iteration count lets the
    // timing tests make a derivation slow enough to measure.
    std::unique_ptr<LocalAuthService> makeService(int iterations = testIterations)
    {
        return std::make_unique<LocalAuthService>(
            m_database, m_secrets, [this](const QString &name) { m_remembered << name; }, m_clock,
            iterations);
    }

    // Without an explicit confirmation the password confirms itself, so only a test about
    // mismatches has to pass one.
    LocalAuthResult create(const QString &name, const QString &pass = password, std::optional<QString> confirm = {})
    {
        return awaitTask(m_auth->createFirstUser(name, pass, confirm.value_or(pass)));
    }

    LocalAuthResult login(const QString &name, const QString &pass)
    {
        return awaitTask(m_auth->login(name, pass));
    }

    // Reads the table directly, in order of creation, to check what is stored and not only what
    // the service returns.
    QList<SqliteRow> userRows()
    {
        return m_database.rawDb().query(u"SELECT * FROM local_users ORDER BY id"_s).rows;
    }

    // Bypasses the service to plant an account with a known salt and hash. The lower-case name has
    // to be filled in here, because sign-in looks the account up by it.
    void addUserRow(const QString &name, const QString &salt, const QString &hash)
    {
        m_database.rawDb().execute(
            u"INSERT INTO local_users (name, normalized_name, password_hash, password_salt) VALUES (?, ?, ?, ?)"_s,
            {name, name.toLower(), hash, salt});
    }

    // The service is declared last because makeService passes it the database, the secrets and the
    // clock, which must exist before it and outlive it.
    QTemporaryDir m_dir;
    DatabaseService m_database {m_dir.path()};
    QHash<QString, QString> m_environment;
    // The lookup reads the map at the time of each call, so a test can add a variable after the
    // service has been created.
    SecretStorageService m_secrets {m_dir.path(), [this](const QString &name) { return m_environment.value(name); }};
    ManualClock m_clock {QDateTime(QDate(2025, 3, 14), QTime(9, 0))};
    QStringList m_remembered;
    std::unique_ptr<LocalAuthService> m_auth = makeService();
};

std::string codeOf(const LocalAuthResult &result)
{
    return result.code.value_or(u"<none>"_s).toStdString();
}

// Expected values computed outside this code base with Python:
// hashlib.pbkdf2_hmac('sha256', password.encode(), salt.encode(), iterations).hex()
TEST(PasswordHash, MatchesAnIndependentPbkdf2Computation)
{
    struct Case {
        QString password;
        QString salt;
        int iterations;
        QString hex;
    };
    // The salt goes in as the text of its 32 characters, not as the 16 bytes they spell. The
    // second case has characters outside ASCII, which fixes UTF-8 as the encoding of the password,
    // and the last one covers the smallest iteration count.
    const QList<Case> cases {
        {u"Geheim123!"_s, u"00112233445566778899aabbccddeeff"_s, 600000,
         u"2024ebcbf1b89f0dd3d4f3696d1b1d569bc6a6aaf1eddb5689f994f4d1e0d15e"_s},
        {u"Prüfung€ß ü"_s, u"a1b2c3d4e5f60718293a4b5c6d7e8f90"_s, 1000,
         u"2c6ac452ffdf92a1a20aa8b16717e4b2139e5cd8520245875db7c77ea126e273"_s},
        {u"richtiges Passwort"_s, u"0fabf4db4fc9e28984e52b5d08b5f9df"_s, 1,
         u"3066b37db90dd4aeac4b53ec3842a7b8dee91c181c15a839f840e4a338481553"_s},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocalAuthService::derivePasswordHash(c.password, c.salt, c.iterations),
                  QString(u"pbkdf2-sha256$"_s + QString::number(c.iterations) + u'$' + c.hex))
            << c.password.toStdString();
    }
}

TEST_F(LocalAuthTest, AnAccountHashedElsewhereSignsInByItsNameInAnyCase)
{
    // The stored hash names its scheme and iteration count, followed by the derived key, so the
    // account can be checked without having been created here.
    addUserRow(u"Dr. Test"_s, u"0fabf4db4fc9e28984e52b5d08b5f9df"_s,
               u"pbkdf2-sha256$1000$77f1a607c8287b60cd9dfef7b9f84ea5139cdbc7937a22ed5118beb9d67660be"_s);

    EXPECT_EQ(codeOf(login(u"Dr. Test"_s, u"falsches Passwort"_s)), "INVALID_CREDENTIALS");
    // The name is trimmed and compared in lower case: "  DR. TEST " finds "dr. test". The user
    // returned keeps the spelling of the stored row.
    const LocalAuthResult result = login(u"  DR. TEST "_s, password);
    ASSERT_TRUE(result.ok) << codeOf(result);
    EXPECT_EQ(result.user->name, u"Dr. Test"_s);
    EXPECT_EQ(m_auth->currentUser()->name, u"Dr. Test"_s);
    // One entry only, so the failed attempt before it did not report the name.
    EXPECT_EQ(m_remembered, QStringList {u"Dr. Test"_s});
}

TEST_F(LocalAuthTest, StoredAccountsCarryTheVersionedHashAndAFreshSaltEach)
{
    ASSERT_TRUE(create(u"  Dr. Erste  "_s).ok);
    // Uses the same password as the first account, so that only the salt can make the two hashes
    // differ.
    ASSERT_TRUE(awaitTask(m_auth->createUser(u"Zweite"_s, password, password)).ok);

    const QList<SqliteRow> rows = userRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(u"name"_s).toString(), u"Dr. Erste"_s);
    EXPECT_EQ(rows[0].value(u"normalized_name"_s).toString(), u"dr. erste"_s);
    // 32 lower-case hex digits, the written form of 16 bytes.
    const QRegularExpression saltForm(u"^[0-9a-f]{32}$"_s);
    for (const SqliteRow &row : rows) {
        const QString salt = row.value(u"password_salt"_s).toString();
        EXPECT_TRUE(saltForm.match(salt).hasMatch()) << salt.toStdString();
        // Derives the hash again from the stored salt, which proves that the two columns belong
        // together.
        EXPECT_EQ(row.value(u"password_hash"_s).toString(),
                  LocalAuthService::derivePasswordHash(password, salt, testIterations));
        EXPECT_TRUE(QDateTime::fromString(row.value(u"created_at"_s).toString(), Qt::ISODateWithMs).isValid());
    }
    EXPECT_NE(rows[0].value(u"password_salt"_s), rows[1].value(u"password_salt"_s));
    EXPECT_NE(rows[0].value(u"password_hash"_s), rows[1].value(u"password_hash"_s));
}

TEST_F(LocalAuthTest, TheDefaultIterationCountIsTheRealOne)
{
    // Leaves out the iteration count so that the default applies. It also passes no callback, and
    // creating an account must work without one.
    m_auth = std::make_unique<LocalAuthService>(m_database, m_secrets, nullptr);
    // The real work factor is slow on purpose, more so in the sanitizer build on a busy machine.
    constexpr int generousMs = 120000;
    ASSERT_TRUE(awaitTask(m_auth->createFirstUser(u"Dr. Echt"_s, password, password), generousMs).ok);
    EXPECT_TRUE(userRows()[0].value(u"password_hash"_s).toString().startsWith(u"pbkdf2-sha256$600000$"_s));
}

TEST_F(LocalAuthTest, AccountCreationRefusesInvalidInputWithItsCode)
{
    // Signs in the first account, which createUser requires. Its name also serves the two cases at
    // the end that expect an existing user.
    ASSERT_TRUE(create(u"Ärztin Ö"_s).ok);
    struct Case {
        QString name;
        QString password;
        QString confirmation;
        QString code; // empty: accepted
    };
    const QString pass8 = u"12345678"_s;
    // Names may have 80 characters, counted before trimming: a space, 79 letters and a space make
    // 81 and are refused. Control characters are refused too, including NUL and DEL. Passwords
    // need 8 to 1024 characters and are not trimmed, so an extra space is a mismatch. Existing
    // names are found regardless of case and outer spaces, also with umlauts.
    const QList<Case> cases {
        {QString(80, u'n'), pass8, pass8, {}},
        {QString(81, u'n'), pass8, pass8, u"INVALID_NAME"_s},
        {u" "_s + QString(79, u'm') + u" "_s, pass8, pass8, u"INVALID_NAME"_s},
        {u"   "_s, pass8, pass8, u"INVALID_NAME"_s},
        {u"Tab\tName"_s, pass8, pass8, u"INVALID_NAME"_s},
        {u"Null"_s + QChar(0) + u"Name"_s, pass8, pass8, u"INVALID_NAME"_s},
        {u"Del\x7fName"_s, pass8, pass8, u"INVALID_NAME"_s},
        {u"Sieben"_s, u"1234567"_s, u"1234567"_s, u"INVALID_PASSWORD"_s},
        {u"Lang"_s, QString(1025, u'p'), QString(1025, u'p'), u"INVALID_PASSWORD"_s},
        {u"Grenze"_s, QString(1024, u'p'), QString(1024, u'p'), {}},
        {u"Abweichend"_s, pass8, u"12345679"_s, u"PASSWORD_MISMATCH"_s},
        {u"Leerzeichen"_s, pass8, pass8 + u' ', u"PASSWORD_MISMATCH"_s},
        {u"ÄRZTIN ö"_s, pass8, pass8, u"USER_EXISTS"_s},
        {u"  ärztin Ö  "_s, pass8, pass8, u"USER_EXISTS"_s},
    };
    for (const Case &c : cases) {
        const LocalAuthResult result = awaitTask(m_auth->createUser(c.name, c.password, c.confirmation));
        // A missing code reads as empty here, which stands for an accepted account; the next check
        // ties ok to the same condition.
        EXPECT_EQ(result.code.value_or(QString()), c.code) << c.name.toStdString();
        EXPECT_EQ(result.ok, c.code.isEmpty()) << c.name.toStdString();
    }
    EXPECT_EQ(m_auth->currentUser()->name, u"Ärztin Ö"_s) << "further accounts do not sign in";
}

TEST_F(LocalAuthTest, FirstAccountOnlyOnceAndFurtherAccountsOnlyWhenSignedIn)
{
    EXPECT_FALSE(m_auth->hasUsers());
    // The sign-in check applies even while there is no account at all, so the first one can only
    // come from createFirstUser.
    EXPECT_EQ(codeOf(awaitTask(m_auth->createUser(u"Ohne"_s, password, password))), "SIGN_IN_REQUIRED");
    // Listing has no result code to return, so it reports the missing sign-in by throwing.
    EXPECT_THROW(m_auth->listUsers(), UserError);

    const LocalAuthResult first = create(u"Erste"_s);
    ASSERT_TRUE(first.ok) << codeOf(first);
    EXPECT_EQ(m_auth->currentUser()->name, u"Erste"_s) << "the first account is signed in at once";
    EXPECT_EQ(m_remembered, QStringList {u"Erste"_s});
    EXPECT_TRUE(m_auth->hasUsers());

    EXPECT_EQ(codeOf(create(u"Zweite"_s)), "FIRST_USER_EXISTS");
    EXPECT_EQ(codeOf(create(QString())), "FIRST_USER_EXISTS") << "checked before the input";
    ASSERT_TRUE(awaitTask(m_auth->createUser(u"Zweite"_s, password, password)).ok);
    QStringList names;
    for (const LocalUser &user : m_auth->listUsers())
        names << user.name;
    EXPECT_EQ(names, (QStringList {u"Erste"_s, u"Zweite"_s}));
    // Creating the second account did not report its name, because it did not sign anyone in.
    EXPECT_EQ(m_remembered, QStringList {u"Erste"_s});
}

TEST_F(LocalAuthTest, EveryFailedSignInSaysOnlyInvalidCredentials)
{
    ASSERT_TRUE(create(u"Dr. A"_s).ok);
    // Creating the account signed it in; without the logout, the check for no current user below
    // would fail.
    awaitTask(m_auth->logout());
    // Empty, overlong and unknown input gets the same answer as a wrong password, so the answer
    // does not tell which part was wrong. The last password differs from the right one only in the
    // case of one letter.
    const QList<std::pair<QString, QString>> attempts {
        {QString(), password},
        {u"   "_s, password},
        {QString(81, u'a'), password},
        {u"Dr. A"_s, QString()},
        {u"Dr. A"_s, QString(1025, u'p')},
        {u"Dr. B"_s, password},
        {u"Dr. A"_s, u"richtiges passwort"_s},
    };
    for (const auto &[name, pass] : attempts) {
        m_clock.advance(std::chrono::seconds(60)); // a fresh window each, so only the input decides
        EXPECT_EQ(codeOf(login(name, pass)), "INVALID_CREDENTIALS") << name.toStdString();
    }
    EXPECT_FALSE(m_auth->currentUser());
    // The single entry comes from creating the account; no failed attempt added one.
    EXPECT_EQ(m_remembered, QStringList {u"Dr. A"_s});
}

TEST_F(LocalAuthTest, SignInLocksOutForThirtySecondsAfterFiveAttempts)
{
    ASSERT_TRUE(create(u"Dr. A"_s).ok);
    awaitTask(m_auth->logout());
    const QDateTime start = m_clock.now();
    // The five attempts fall on seconds 0 to 4. The window counts from the first of them, so it
    // ends at second 30 and not at 34.
    for (int i = 0; i < 5; ++i) {
        m_clock.setNow(start.addSecs(i));
        EXPECT_EQ(codeOf(login(u"Dr. A"_s, u"falsch!!"_s)), "INVALID_CREDENTIALS") << i;
    }
    m_clock.setNow(start.addSecs(10));
    EXPECT_EQ(codeOf(login(u"Dr. A"_s, password)), "RATE_LIMITED") << "even the right password is refused";
    m_clock.setNow(start.addMSecs(29999));
    EXPECT_EQ(codeOf(login(u"Dr. A"_s, password)), "RATE_LIMITED") << "refused attempts do not extend the window";
    m_clock.setNow(start.addSecs(30));
    EXPECT_TRUE(login(u"Dr. A"_s, password).ok) << "a new window begins 30 seconds after the first attempt";
}

TEST_F(LocalAuthTest, ASuccessfulSignInStartsAFreshWindow)
{
    ASSERT_TRUE(create(u"Dr. A"_s).ok);
    // Three failures and a success make four attempts. If the success did not clear the count, the
    // second failure in the loop below would be the sixth attempt and already refused; the clock
    // stands still throughout.
    for (int i = 0; i < 3; ++i)
        login(u"Dr. A"_s, u"falsch!!"_s);
    ASSERT_TRUE(login(u"Dr. A"_s, password).ok);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(codeOf(login(u"Dr. A"_s, u"falsch!!"_s)), "INVALID_CREDENTIALS") << i;
    EXPECT_EQ(codeOf(login(u"Dr. A"_s, u"falsch!!"_s)), "RATE_LIMITED");
}

// The derivation runs on a worker thread: the event loop keeps serving timers meanwhile.
TEST_F(LocalAuthTest, HashingLeavesTheEventLoopFree)
{
    // Enough iterations to keep the derivation running over many timer intervals.
    m_auth = makeService(300000);
    int ticks = 0;
    QTimer timer;
    // Counts how often the event loop gets a turn while the account is being created.
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(5);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(create(u"Dr. A"_s).ok);
    const qint64 ms = elapsed.elapsed();
    // A quarter of the possible ticks is enough: in 200 ms a 5 ms timer could fire 40 times, and
    // 10 are required. This leaves room for a busy machine.
    EXPECT_GE(ticks, ms / 5 / 4) << ticks << " timer ticks in " << ms << " ms";
    // For a very short run the bound above rounds down to zero and would prove nothing, so a fixed
    // minimum applies as well.
    EXPECT_GE(ticks, 5) << ms << " ms";
}

// A name without account costs a full derivation, like a wrong password. Minimums over several
// rounds keep other load on the machine out of the comparison.
TEST_F(LocalAuthTest, AnUnknownNameTakesAsLongAsAWrongPassword)
{
    // A larger count makes the derivation dominate the measured time.
    m_auth = makeService(200000);
    ASSERT_TRUE(create(u"Dr. A"_s).ok);
    qint64 wrongPassword = std::numeric_limits<qint64>::max();
    qint64 unknownName = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 3; ++round) {
        // Measures both names in turn within each round, so a change in load affects both. Each
        // pair carries a pointer to the minimum it updates.
        for (auto [name, best] : {std::pair {u"Dr. A"_s, &wrongPassword}, std::pair {u"Dr. Niemand"_s, &unknownName}}) {
            // The rounds make six attempts in total, and without a new window the sixth would be
            // refused before any hashing.
            m_clock.advance(std::chrono::seconds(60));
            QElapsedTimer timer;
            timer.start();
            EXPECT_EQ(codeOf(login(name, u"falsch!!"_s)), "INVALID_CREDENTIALS");
            *best = std::min(*best, timer.elapsed());
        }
    }
    // Skipped hashing would answer in a tiny fraction of the time; the margin absorbs the noise
    // of a machine busy with other tests.
    EXPECT_GE(unknownName * 10, wrongPassword * 3) << unknownName << " ms against " << wrongPassword << " ms";
}

TEST_F(LocalAuthTest, AdministratorLockOpensOnlyWithTheConfiguredPassword)
{
    EXPECT_EQ(m_auth->unlockAdmin(u"x"_s).code, u"SIGN_IN_REQUIRED"_s);
    ASSERT_TRUE(create(u"Dr. A"_s).ok);
    // Six calls are one more than an attempt window allows, so the unchanged code shows that they
    // are not counted while no password is configured.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m_auth->unlockAdmin(u"x"_s).code, u"ADMIN_NOT_CONFIGURED"_s) << "takes no attempt";

    // The existing service picks this up, because the environment is read when it is needed.
    m_environment.insert(u"ADMIN_PASSWORD"_s, u"Admin-Geheim"_s);
    QSignalSpy spy(m_auth.get(), &LocalAuthService::changed);
    // The comparison is exact: case and a trailing space matter. These four wrong attempts and the
    // right one below make five, which still fits into one window.
    for (const QString &wrong : {QString(), u"admin-geheim"_s, u"Admin-Geheim "_s, QString(1025, u'a')}) {
        const AdminUnlockResult result = m_auth->unlockAdmin(wrong);
        EXPECT_EQ(result.code, u"ADMIN_INVALID_PASSWORD"_s) << wrong.left(20).toStdString();
        EXPECT_FALSE(result.ok || result.access.unlocked);
    }
    // Failed attempts do not notify listeners.
    EXPECT_EQ(spy.count(), 0);

    const AdminUnlockResult opened = m_auth->unlockAdmin(u"Admin-Geheim"_s);
    EXPECT_TRUE(opened.ok);
    EXPECT_FALSE(opened.code);
    EXPECT_TRUE(opened.access.unlocked);
    EXPECT_EQ(spy.count(), 1);

    EXPECT_FALSE(m_auth->lockAdmin().unlocked);
    // Works although five attempts were already made in this window, so a successful unlock starts
    // the count again.
    EXPECT_TRUE(m_auth->unlockAdmin(u"Admin-Geheim"_s).ok);
    awaitTask(m_auth->logout());
    EXPECT_FALSE(m_auth->adminAccess().unlocked) << "signing out closes the lock";
    ASSERT_TRUE(login(u"Dr. A"_s, password).ok);
    EXPECT_FALSE(m_auth->adminAccess().unlocked);
    EXPECT_TRUE(m_auth->unlockAdmin(u"Admin-Geheim"_s).ok);
    // Signs in without signing out first; the open lock must not carry over into the new session.
    ASSERT_TRUE(login(u"Dr. A"_s, password).ok);
    EXPECT_FALSE(m_auth->adminAccess().unlocked) << "signing in again closes the lock";
}

TEST_F(LocalAuthTest, AdministratorLockHasItsOwnAttemptWindow)
{
    // The password is also accepted under this variable name, besides the shorter one used in the
    // test above.
    m_environment.insert(u"HALVIX_ADMIN_PASSWORD"_s, u"Admin-Geheim"_s);
    ASSERT_TRUE(create(u"Dr. A"_s).ok);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m_auth->unlockAdmin(u"falsch"_s).code, u"ADMIN_INVALID_PASSWORD"_s);
    // After five failures even the right password is refused, until the window ends 30 seconds
    // after it began.
    EXPECT_EQ(m_auth->unlockAdmin(u"Admin-Geheim"_s).code, u"RATE_LIMITED"_s);
    EXPECT_TRUE(login(u"Dr. A"_s, password).ok) << "the sign-in window is separate";
    m_clock.advance(std::chrono::seconds(30));
    EXPECT_TRUE(m_auth->unlockAdmin(u"Admin-Geheim"_s).ok);
}

TEST_F(LocalAuthTest, ListenersHearOfEverySuccessOnly)
{
    QSignalSpy spy(m_auth.get(), &LocalAuthService::changed);
    create(u"Dr. A"_s);
    awaitTask(m_auth->createUser(u"Dr. B"_s, password, password));
    awaitTask(m_auth->createUser(u"Dr. B"_s, password, password));
    awaitTask(m_auth->logout());
    login(u"Dr. A"_s, u"falsch!!"_s);
    login(u"Dr. A"_s, password);
    // The four are the first account, the second account, the logout and the last sign-in. The
    // duplicate name and the wrong password send nothing.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(LocalAuthTest, NoFirstAccountWhileTheDatabaseRunsInMemory)
{
    // Switches the database opened in SetUp to one in memory, where an account would be lost at
    // the end of the program.
    m_database.initInMemory();
    EXPECT_FALSE(m_auth->accountsAvailable());
    EXPECT_EQ(codeOf(create(u"Dr. A"_s)), "ACCOUNTS_UNAVAILABLE");
    // The refused creation must leave neither a signed-in user nor a stored one.
    EXPECT_FALSE(m_auth->currentUser());
    EXPECT_FALSE(m_auth->hasUsers());
}

} // namespace
