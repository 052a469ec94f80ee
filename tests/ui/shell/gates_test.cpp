/*
 * Drives the sign-in gate and the administrator gate through typed keys and clicks, against real
 * services that work in a temporary directory with a clock under the test's control. The fixture's
 * account service writes the last user name into a string, and each gate reads it back from there,
 * so a name survives a simulated restart without any settings. A test first brings the database
 * and translations up, then creates an account if it needs one, then replaces the account service,
 * and only then builds a gate, because a gate keeps working with the service it was given. The
 * administrator tests add a second gate on the same account service, so signing out reaches both.
 * Expected texts are German unless a test changes the locale.
 */
#include "ui/shell/gates.h"

#include "core/accounts/local_auth_service.h"
#include "core/platform/database_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/secret_storage_service.h"
#include "foundation/app_paths.h"
#include "foundation/sqlite_database.h"
#include "ui/widgets/widgets.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/find_widget.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

const auto password = u"richtiges Passwort"_s;

using testsupport::find;

// One start of the application: the database and secrets of the installation stay, the account
// service and the screens are new.
class GateTest : public ::testing::Test {
protected:
    // The account service already exists when this runs, since it is built by its member
    // initializer; the database is opened under it. Both tasks are awaited to the end so that a
    // gate built later finds users and translations ready.
    void SetUp() override
    {
        awaitTask(m_database.init());
        awaitTask(m_i18n.init());
    }

    // The gate goes first because it was built with a reference to *m_auth; replacing the service
    // under a living gate would leave that reference dangling. The database, the clock,
    // m_lastUserName and m_childrenBuilt carry over, so counts add up across a restart.
    void startAgain()
    {
        m_gate.reset();
        m_auth = makeAuth();
    }

    // The callback stores the name in m_lastUserName, and the gate from newGate() reads the same
    // string. The two lambdas together close the loop that lets a later gate fill in the name of
    // an earlier sign-in.
    std::unique_ptr<LocalAuthService> makeAuth()
    {
        return std::make_unique<LocalAuthService>(
            m_database, m_secrets, [this](const QString &name) { m_lastUserName = name; }, m_clock,
            1000);
    }

    // Returns a gate nobody owns yet: showGate() puts it into m_gate, while the window test hands
    // it to a layout. It binds to the account service of this moment, so startAgain() has to come
    // before this call and not after it.
    LocalUserGate *newGate()
    {
        return new LocalUserGate(
            [this] {
                // Counts each run of the factory, which lets a test prove that nothing was built
                // before a sign-in and that a second sign-in builds afresh.
                ++m_childrenBuilt;
                return new QLabel(u"Anwendung"_s);
            },
            [this] { return m_lastUserName; }, *m_auth, m_i18n);
    }

    // Activation matters for the focus checks: QApplication::focusWidget() is null while no window
    // of the program is active. The wait is an EXPECT because ASSERT needs a function returning
    // void, so a failed activation is reported and the test goes on.
    LocalUserGate &showGate()
    {
        m_gate.reset(newGate());
        m_gate->resize(800, 600);
        m_gate->show();
        QApplication::setActiveWindow(m_gate.get());
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_gate.get()));
        return *m_gate;
    }

    // Both readers look into m_gate, so they work only after showGate(); a gate made with
    // newGate() alone is out of their reach.
    QString text(const QString &labelName) const { return find<QLabel>(*m_gate, labelName)->text(); }
    // isVisible() also asks the ancestors, so a field on a hidden page counts as not shown even if
    // the field itself was never hidden.
    bool shown(const QString &name) const { return find(*m_gate, name)->isVisible(); }

    // Types a whole sign-in and returns when it has ended, whether it was accepted or refused.
    // Only the name is cleared first, since it may be filled in already; the password is typed
    // onto whatever the field holds, so a second call relies on the gate having emptied it after
    // the first. The end is recognised by the button's German text, which ties this helper to the
    // German locale.
    void signInThroughTheForm(const QString &name, const QString &pass)
    {
        auto *nameField = find<QLineEdit>(*m_gate, u"signInName"_s);
        nameField->clear();
        QTest::keyClicks(nameField, name);
        QTest::keyClicks(find<QLineEdit>(*m_gate, u"signInPassword"_s), pass);
        QTest::keyClick(find<QLineEdit>(*m_gate, u"signInPassword"_s), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([this] { return find<QPushButton>(*m_gate, u"signInButton"_s)->text() == u"Anmelden"_s; }));
    }

    // Leaves one account behind with nobody signed in. Creating the first user also signs that
    // user in, hence the logout; m_lastUserName keeps "Dr. A" afterwards. A failing ASSERT here
    // ends only this helper, and the calling test runs on.
    void createFirstAccount()
    {
        ASSERT_TRUE(awaitTask(m_auth->createFirstUser(u"Dr. A"_s, password, password)).ok);
        awaitTask(m_auth->logout());
    }

    // The order of these members matters. The directory comes first, so it is removed last, after
    // the database in it is gone. m_auth follows the database, the secrets, the clock and the name
    // it is built from, and m_gate stands last so that it is destroyed before the service it
    // refers to.
    QTemporaryDir m_dir;
    DatabaseService m_database {m_dir.path()};
    // The lookup reads m_environment each time it is called, so a test can add or remove a
    // variable later without building a new service, and the real environment of the machine plays
    // no part.
    SecretStorageService m_secrets {m_dir.path(), [this](const QString &name) { return m_environment.value(name); }};
    QHash<QString, QString> m_environment;
    I18nService m_i18n {AppPaths::assetsDir()};
    // Nothing in these tests moves this clock forward, so a waiting time that depends on it still
    // has its full length when its message is compared.
    ManualClock m_clock {QDateTime(QDate(2025, 3, 14), QTime(9, 0))};
    QString m_lastUserName;
    int m_childrenBuilt = 0;
    std::unique_ptr<LocalAuthService> m_auth = makeAuth();
    std::unique_ptr<LocalUserGate> m_gate;
};

// Walks the first start from an empty database to the opened application, with the count of built
// children checked on both sides of the sign-in.
TEST_F(GateTest, FirstStartOffersTheFirstAccountAndOpensTheApplicationAfterIt)
{
    LocalUserGate &gate = showGate();
    EXPECT_EQ(text(u"gateTitle"_s), u"Lokales Benutzerkonto anlegen"_s);
    EXPECT_EQ(text(u"gateDescription"_s), u"Erstellen Sie das erste lokale Benutzerkonto für diese Installation."_s);
    EXPECT_TRUE(shown(u"accountName"_s));
    EXPECT_EQ(QApplication::focusWidget(), find(gate, u"accountName"_s)) << "the focus waits in the name field";
    EXPECT_FALSE(shown(u"signInName"_s));
    EXPECT_EQ(m_childrenBuilt, 0) << "nothing behind the gate exists before a sign-in";

    auto *create = find<QPushButton>(gate, u"createUserButton"_s);
    // The name is typed with blanks around it and expected back as "Dr. A", both from the account
    // and in m_lastUserName, so it has to be trimmed before it is saved.
    QTest::keyClicks(find<QLineEdit>(gate, u"accountName"_s), u"  Dr. A "_s);
    QTest::keyClicks(find<QLineEdit>(gate, u"accountPassword"_s), password);
    // Name and password are filled at this point, and the missing confirmation alone keeps the
    // button disabled.
    EXPECT_FALSE(create->isEnabled());
    QTest::keyClicks(find<QLineEdit>(gate, u"accountConfirmation"_s), password);
    ASSERT_TRUE(create->isEnabled());
    QTest::mouseClick(create, Qt::LeftButton);

    // The account is created asynchronously, so the child appears some time after the click.
    // child() is tested first because it is null until then.
    ASSERT_TRUE(QTest::qWaitFor([&gate] { return gate.child() && gate.child()->isVisible(); }));
    EXPECT_EQ(m_childrenBuilt, 1);
    EXPECT_EQ(m_auth->currentUser()->name, u"Dr. A"_s);
    EXPECT_EQ(m_lastUserName, u"Dr. A"_s);
}

// Two different passwords do not stop the form from being sent: Return submits it and the answer
// comes as an error line. All three fields must keep their text so that the user can correct just
// one of them.
TEST_F(GateTest, AccountFormMismatchKeepsEverythingTyped)
{
    LocalUserGate &gate = showGate();
    QTest::keyClicks(find<QLineEdit>(gate, u"accountName"_s), u"Dr. A"_s);
    QTest::keyClicks(find<QLineEdit>(gate, u"accountPassword"_s), password);
    QTest::keyClicks(find<QLineEdit>(gate, u"accountConfirmation"_s), u"anderes Passwort"_s);
    QTest::keyClick(find<QLineEdit>(gate, u"accountConfirmation"_s), Qt::Key_Return);

    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(u"accountError"_s); }));
    EXPECT_EQ(text(u"accountError"_s), u"Die Passwörter stimmen nicht überein."_s);
    EXPECT_EQ(find<QLineEdit>(gate, u"accountName"_s)->text(), u"Dr. A"_s);
    EXPECT_EQ(find<QLineEdit>(gate, u"accountPassword"_s)->text(), password);
    EXPECT_EQ(find<QLineEdit>(gate, u"accountConfirmation"_s)->text(), u"anderes Passwort"_s);
    // The error line alone would not prove that the account was refused, so the service is asked
    // as well.
    EXPECT_FALSE(m_auth->hasUsers());
}

TEST_F(GateTest, SecondStartAsksToSignInWithTheLastNameFilledIn)
{
    createFirstAccount();
    startAgain();
    LocalUserGate &gate = showGate();

    EXPECT_EQ(text(u"gateTitle"_s), u"Anmelden"_s);
    EXPECT_EQ(text(u"gateDescription"_s), u"Melden Sie sich mit Ihrem lokalen Halvix-Benutzerkonto an."_s);
    EXPECT_EQ(find<QLineEdit>(gate, u"signInName"_s)->text(), u"Dr. A"_s);
    EXPECT_EQ(QApplication::focusWidget(), find(gate, u"signInPassword"_s)) << "the focus waits in the password field";
    // The name is filled in already, so only the empty password can keep the button disabled here.
    EXPECT_FALSE(find(gate, u"signInButton"_s)->isEnabled());

    QTest::keyClicks(find<QLineEdit>(gate, u"signInPassword"_s), password);
    QTest::keyClick(find<QLineEdit>(gate, u"signInPassword"_s), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&gate] { return gate.child() && gate.child()->isVisible(); }));
    EXPECT_EQ(m_auth->currentUser()->name, u"Dr. A"_s);
}

// The program builds the gate before the main window takes it in; moving into a window must not
// cost the password field its focus.
TEST_F(GateTest, TheFocusWaitsInThePasswordFieldAfterTheGateMovesIntoAWindow)
{
    createFirstAccount();
    startAgain();
    // The layout makes the window the gate's parent, so the window deletes it at the end of the
    // test, before the fixture's services go. m_gate stays empty, which is why the focus is looked
    // up through the local pointer and not through text() or shown().
    LocalUserGate *gate = newGate();
    QWidget window;
    (new QVBoxLayout(&window))->addWidget(gate);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    EXPECT_EQ(QApplication::focusWidget(), find(*gate, u"signInPassword"_s));
}

// A wrong password and an unknown name must give the same line, so the answer does not reveal
// which names exist. The emptied field is also what allows signInThroughTheForm() to be called
// again and again.
TEST_F(GateTest, WrongPasswordsShowThePartsTextsAndEmptyTheField)
{
    createFirstAccount();
    startAgain();
    LocalUserGate &gate = showGate();

    signInThroughTheForm(u"Dr. A"_s, u"falsches Passwort"_s);
    EXPECT_EQ(text(u"signInError"_s), u"Ungültiger Benutzername oder falsches Passwort."_s);
    EXPECT_TRUE(shown(u"signInError"_s));
    EXPECT_EQ(find<QLineEdit>(gate, u"signInPassword"_s)->text(), QString());
    EXPECT_EQ(QApplication::focusWidget(), find(gate, u"signInPassword"_s));

    signInThroughTheForm(u"Dr. Niemand"_s, password);
    EXPECT_EQ(text(u"signInError"_s), u"Ungültiger Benutzername oder falsches Passwort."_s);
    // With the two attempts above, these three make five failures: four for "Dr. A" and one for
    // the unknown name. The sixth attempt has the right password and is still refused, so the lock
    // is checked before the password can let anyone in.
    for (int i = 0; i < 3; ++i)
        signInThroughTheForm(u"Dr. A"_s, u"falsches Passwort"_s);
    signInThroughTheForm(u"Dr. A"_s, password);
    EXPECT_EQ(text(u"signInError"_s), u"Zu viele Anmeldeversuche. Bitte warten Sie 30 Sekunden."_s);
    EXPECT_FALSE(gate.child());
}

TEST_F(GateTest, ANameOfBlanksKeepsTheSignInButtonDisabled)
{
    createFirstAccount();
    // Creating the account stored its name, and a filled-in name would hide the case tested here.
    m_lastUserName.clear();
    startAgain();
    LocalUserGate &gate = showGate();
    EXPECT_EQ(QApplication::focusWidget(), find(gate, u"signInName"_s)) << "no name stored: the name field has the focus";
    QTest::keyClicks(find<QLineEdit>(gate, u"signInName"_s), u"   "_s);
    QTest::keyClicks(find<QLineEdit>(gate, u"signInPassword"_s), password);
    EXPECT_FALSE(find(gate, u"signInButton"_s)->isEnabled());
    // Return reaches the form without going through the disabled button, so the form has to refuse
    // blanks on this path too. The checks follow without waiting, because a sign-in that started
    // would already have locked the field.
    QTest::keyClick(find<QLineEdit>(gate, u"signInPassword"_s), Qt::Key_Return);
    // A sign-in locks the form at once and clears the password when it ends.
    EXPECT_TRUE(find(gate, u"signInPassword"_s)->isEnabled()) << "a sign-in runs";
    EXPECT_EQ(find<QLineEdit>(gate, u"signInPassword"_s)->text(), password) << "a sign-in ran";
    EXPECT_FALSE(m_auth->currentUser());
}

// Signs in, out and in again on one gate. The form lives on behind the open application, which is
// why its fields can be reached while the child is shown.
TEST_F(GateTest, SigningOutReturnsToTheGateWithTheNameFilledIn)
{
    createFirstAccount();
    startAgain();
    LocalUserGate &gate = showGate();
    signInThroughTheForm(u"Dr. A"_s, password);
    ASSERT_TRUE(gate.child());
    // A QPointer turns null when the widget is deleted, so the wait below proves that the old
    // application is really destroyed and not merely hidden or let go by the gate.
    const QPointer<QWidget> application = gate.child();

    // Clearing the field now makes sure that the name seen after signing out was filled in anew
    // and is not left over from the sign-in.
    find<QLineEdit>(gate, u"signInName"_s)->clear();
    awaitTask(m_auth->logout());
    EXPECT_TRUE(QTest::qWaitFor([&application] { return application.isNull(); })) << "the application behind is closed";
    EXPECT_TRUE(shown(u"signInName"_s));
    EXPECT_EQ(find<QLineEdit>(gate, u"signInName"_s)->text(), u"Dr. A"_s);
    EXPECT_EQ(find<QLineEdit>(gate, u"signInPassword"_s)->text(), QString());

    signInThroughTheForm(u"Dr. A"_s, password);
    EXPECT_TRUE(gate.child());
    // One child for each sign-in: the first was deleted on signing out, and the second user
    // session must not get it back.
    EXPECT_EQ(m_childrenBuilt, 2);
}

// SetUp() has opened the database on disk; switching it to memory before the gate is built stands
// for a start on which the file could not be opened. Neither form may appear, since an account
// made now would be lost at exit.
TEST_F(GateTest, WithTheDatabaseInMemoryTheGateExplainsInsteadOfOfferingAnAccount)
{
    m_database.initInMemory();
    showGate();
    EXPECT_EQ(text(u"gateTitle"_s), u"Anmeldung nicht möglich"_s);
    EXPECT_TRUE(text(u"gateDescription"_s).startsWith(u"Die lokale Datenbank konnte nicht geöffnet werden."_s));
    EXPECT_FALSE(shown(u"accountName"_s));
    EXPECT_FALSE(shown(u"signInName"_s));
}

// A database that opens but cannot be written (read-only, full) fails the account's insert; the
// gate then says plainly that accounts cannot be saved, instead of leaving the form without an
// answer.
TEST_F(GateTest, AFirstAccountThatCannotBeSavedIsExplained)
{
    LocalUserGate &gate = showGate();
    // From here SQLite refuses every write on this connection while reads still work. The gate is
    // built before this, so it still offers the account form and meets the failure only when the
    // form is sent.
    m_database.rawDb().execute(u"PRAGMA query_only = 1"_s);
    QTest::keyClicks(find<QLineEdit>(gate, u"accountName"_s), u"Dr. A"_s);
    QTest::keyClicks(find<QLineEdit>(gate, u"accountPassword"_s), password);
    QTest::keyClicks(find<QLineEdit>(gate, u"accountConfirmation"_s), password);
    QTest::mouseClick(find<QPushButton>(gate, u"createUserButton"_s), Qt::LeftButton);

    ASSERT_TRUE(QTest::qWaitFor([this] { return shown(u"accountError"_s); }));
    EXPECT_EQ(text(u"gateTitle"_s), u"Benutzerkonto kann nicht gespeichert werden"_s);
    EXPECT_TRUE(text(u"gateDescription"_s).startsWith(u"Die lokale Datenbank lässt sich nicht beschreiben"_s))
        << text(u"gateDescription"_s).toStdString();
    EXPECT_EQ(text(u"accountError"_s), u"Benutzer konnte nicht angelegt werden."_s);
    EXPECT_EQ(find<QLineEdit>(gate, u"accountName"_s)->text(), u"Dr. A"_s) << "what was typed stays for a retry";
    EXPECT_FALSE(gate.child());

    // With writing allowed again, a second click is enough, because the typed fields were kept. It
    // also shows that the form is usable after a failure.
    m_database.rawDb().execute(u"PRAGMA query_only = 0"_s);
    QTest::mouseClick(find<QPushButton>(gate, u"createUserButton"_s), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&gate] { return gate.child() && gate.child()->isVisible(); }));
}

// The gate is already open when the locale changes, and the text is read without waiting, so it
// must be retranslated by the time setLocale() has finished.
TEST_F(GateTest, TextsFollowTheLanguage)
{
    showGate();
    awaitTask(m_i18n.setLocale(u"en"_s));
    EXPECT_EQ(text(u"gateDescription"_s), u"Create the first local user account for this installation."_s);
}

// Adds the administrator gate to the same services. Unlike after createFirstAccount(), the first
// user stays signed in here, and the test of signing out needs that.
class AdminGateTest : public GateTest {
protected:
    void SetUp() override
    {
        GateTest::SetUp();
        m_environment.insert(u"HALVIX_ADMIN_PASSWORD"_s, u"Admin-Geheim"_s);
        ASSERT_TRUE(awaitTask(m_auth->createFirstUser(u"Dr. A"_s, password, password)).ok);
        m_admin = std::make_unique<AdminGate>([] { return new QLabel(u"Systeminformationen"_s); }, *m_auth, m_i18n,
                                              m_secrets.envFilePath());
        m_admin->show();
    }

    // Does not wait: the tests read the result right after this call, so the answer has to come
    // while Return is being handled. The text is appended to the field, so a repeated try depends
    // on the field being emptied after a failure.
    void unlockWith(const QString &adminPassword)
    {
        QTest::keyClicks(field(), adminPassword);
        QTest::keyClick(field(), Qt::Key_Return);
    }

    QLineEdit *field() const { return find<QLineEdit>(*m_admin, u"adminPassword"_s); }
    QLabel *error() const { return find<QLabel>(*m_admin, u"adminError"_s); }

    // As a member of the derived class it is destroyed before all members of GateTest, so the
    // account service outlives this gate too.
    std::unique_ptr<AdminGate> m_admin;
};

TEST_F(AdminGateTest, UnlocksOnlyWithTheRightPasswordAndLocksAgain)
{
    EXPECT_FALSE(find(*m_admin, u"adminUnlockButton"_s)->isEnabled());
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_FALSE(error()->isVisible()) << "Enter in an empty field does nothing";
    EXPECT_FALSE(find(*m_admin, u"adminLockButton"_s)->isVisible());

    unlockWith(u"falsch"_s);
    EXPECT_EQ(error()->text(), u"Ungültiges Administrator-Passwort."_s);
    EXPECT_TRUE(error()->isVisible());
    EXPECT_EQ(field()->text(), QString());
    EXPECT_FALSE(m_admin->child());

    unlockWith(u"Admin-Geheim"_s);
    ASSERT_TRUE(m_admin->child());
    EXPECT_TRUE(m_admin->child()->isVisible());
    EXPECT_TRUE(find(*m_admin, u"adminLockButton"_s)->isVisible());
    EXPECT_FALSE(field()->isVisible());

    QTest::mouseClick(find<QPushButton>(*m_admin, u"adminLockButton"_s), Qt::LeftButton);
    EXPECT_TRUE(field()->isVisible());
    EXPECT_FALSE(error()->isVisible()) << "no failure line after locking";
    // The password field is back at once, but the child may go a little later, so its end is
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !m_admin->child(); }));
}

// No password can open a lock without a configured password: the line says where the
// administrator sets one, in the interface's language, and never reads like a wrong entry.
TEST_F(AdminGateTest, WithoutAConfiguredPasswordTheLineSaysWhereToSetOne)
{
    m_environment.clear();
    // The expected line names the file with the separators of the platform, built from the
    // fixture's directory and not read from the service under test.
    const QString envFile = QDir::toNativeSeparators(QDir(m_dir.path()).filePath(u".env"_s));
    const struct {
        QString language;
        QString line;
    } cases[] = {
        {u"de"_s, u"Es ist kein Administrator-Passwort eingerichtet. Tragen Sie HALVIX_ADMIN_PASSWORD=… in die Datei „"_s
                      + envFile
                      + u"“ ein oder setzen Sie die Umgebungsvariable HALVIX_ADMIN_PASSWORD, und starten Sie Halvix neu."_s},
        {u"en"_s, u"No administrator password is set up. Add HALVIX_ADMIN_PASSWORD=… to the file “"_s + envFile
                      + u"” or set the environment variable HALVIX_ADMIN_PASSWORD, then restart Halvix."_s},
    };
    for (const auto &c : cases) {
        awaitTask(m_i18n.setLocale(c.language));
        unlockWith(u"Admin-Geheim"_s);
        // The entered text makes no difference here: the service itself answers with its own code
        // for the missing setup, which keeps this case apart from a wrong entry.
        EXPECT_EQ(m_auth->unlockAdmin(u"x"_s).code, u"ADMIN_NOT_CONFIGURED"_s);
        EXPECT_EQ(error()->text(), c.line) << c.language.toStdString();
        EXPECT_TRUE(error()->isVisible());
        EXPECT_FALSE(m_admin->child());
    }

    // The variable is looked up anew on each attempt, so the same service accepts it without a
    // restart. The expected text is English because the loop above ended with that locale.
    m_environment.insert(u"HALVIX_ADMIN_PASSWORD"_s, u"Admin-Geheim"_s);
    unlockWith(u"falsch"_s);
    EXPECT_EQ(error()->text(), u"Invalid administrator password."_s) << "a wrong entry still reads as one";
}

// Checks both sides of the lock: the gate shows its password field again, and the service no
// longer reports the administrator as unlocked.
TEST_F(AdminGateTest, SigningOutClosesTheLock)
{
    unlockWith(u"Admin-Geheim"_s);
    ASSERT_TRUE(m_admin->child());
    awaitTask(m_auth->logout());
    EXPECT_TRUE(field()->isVisible());
    EXPECT_FALSE(m_auth->adminAccess().unlocked);
}

} // namespace
