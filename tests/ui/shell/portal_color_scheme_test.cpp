/*
 * Checks that PortalColorScheme takes the desktop's light or dark preference from D-Bus and
 * follows its changes. The fixture starts a bus daemon and opens two connections to it, one for
 * the fake portal and one for the scheme under test. The scheme's read travels over the daemon to
 * FakePortalSettings::Read, and announce() sends change signals the other way. Both ends live in
 * this process and need its event loop, so the tests wait with qWaitFor or a signal spy and never
 * block on an answer.
 */
#include "ui/shell/theme.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const auto portalService = u"org.freedesktop.portal.Desktop"_s;
const auto portalPath = u"/org/freedesktop/portal/desktop"_s;
const auto portalSettings = u"org.freedesktop.portal.Settings"_s;
const auto appearance = u"org.freedesktop.appearance"_s;
const auto colorSchemeKey = u"color-scheme"_s;

// The settings portal as the desktop offers it: Read answers the colour scheme, by default in a
// variant inside a variant as the portal does.
class FakePortalSettings final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    uint colorScheme = 0;
    bool nested = true;
    // Counts every call, including those for an unknown setting.
    int reads = 0;

public Q_SLOTS:
    // Exported as a slot, so its name is the D-Bus method name and has to keep its capital letter.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (group != appearance || key != colorSchemeKey) {
            // The error is the whole reply: once it is sent, QDBusContext has Qt ignore the value
            // returned below.
            sendErrorReply(u"org.freedesktop.portal.Error.NotFound"_s, u"Requested setting not found"_s);
            return {};
        }
        const QVariant value = QVariant::fromValue(colorScheme);
        // For scheme 1 the nested form is a variant holding a variant holding the number 1, the
        // flat form a variant holding the number itself. The number stays a uint, the D-Bus type
        // u.
        return nested ? QDBusVariant(QVariant::fromValue(QDBusVariant(value))) : QDBusVariant(value);
    }
};

// A D-Bus daemon of the test's own, so that no test meets the desktop's session bus.
class PrivateBus final {
public:
    // Writes a bus configuration, starts the daemon with it and reads back its address. If any of
    // this fails, m_address stays empty and isRunning() is false.
    PrivateBus()
    {
        const QString config = m_dir.filePath(u"bus.conf"_s);
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        // The daemon picks a socket name inside the temporary folder, so its address is known only
        // once it prints it. The policy lets any connection own any name, which the fake portal
        // needs for its service name.
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(m_dir.path()).toUtf8());
        file.close();
        // With --nofork the daemon stays this object's child process, so terminate() reaches it.
        // The address goes to standard output, descriptor 1.
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address=1"_s});
        if (m_daemon.waitForReadyRead(5000))
            m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    }

    // Qt keeps connections by name for the whole process. Without the disconnect, the next test
    // asking for "portal" or "client" would get the old connection to a daemon that is gone.
    ~PrivateBus()
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    bool isRunning() const { return !m_address.isEmpty(); }

    // Remembers the name, so that the destructor can close the connection.
    QDBusConnection connect(const QString &name)
    {
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

class PortalColorSchemeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a bus.
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start"; }

    // Not part of SetUp, so that a test can also run with no portal on the bus.
    void offerPortal()
    {
        ASSERT_TRUE(portalBus.registerService(portalService));
        ASSERT_TRUE(portalBus.registerObject(portalPath, &portal, QDBusConnection::ExportAllSlots));
    }

    // The spy is attached before the event loop runs again, so it cannot miss a change caused by
    // the first answer.
    std::unique_ptr<PortalColorScheme> startScheme()
    {
        auto scheme = std::make_unique<PortalColorScheme>(clientBus);
        spy = std::make_unique<QSignalSpy>(scheme.get(), &SystemColorScheme::changed);
        return scheme;
    }

    // Waits until the scheme has taken the answer to its first read, or the failure: the call it
    // waits on goes once the answer is handled.
    static void awaitFirstAnswer(const PortalColorScheme &scheme)
    {
        ASSERT_TRUE(QTest::qWaitFor([&scheme] { return !scheme.findChild<QDBusPendingCallWatcher *>(); }, 5000));
    }

    void announce(const QString &key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, portalSettings, u"SettingChanged"_s);
        // The signal carries the group, the key and the value in a single variant, with no second
        // one around it as in the nested Read answer.
        signal.setArguments({appearance, key, QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)))});
        ASSERT_TRUE(portalBus.send(signal));
    }

    // Has to come before the two connections, which are opened through it, and is destroyed after
    // them.
    PrivateBus bus;
    QDBusConnection portalBus = bus.connect(u"portal"_s);
    QDBusConnection clientBus = bus.connect(u"client"_s);
    FakePortalSettings portal;
    std::unique_ptr<QSignalSpy> spy;
};

TEST_F(PortalColorSchemeTest, ReadsTheDesktopsSchemeAtStart)
{
    struct Case {
        uint value;
        bool nested;
        bool dark;
    };
    // 0: no preference, 1: dark, 2: light.
    const Case cases[] = {{1, true, true}, {1, false, true}, {2, true, false}, {0, true, false}};
    offerPortal();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.value << (c.nested ? ", nested" : ""));
        portal.colorScheme = c.value;
        portal.nested = c.nested;
        portal.reads = 0;
        const auto scheme = startScheme();
        awaitFirstAnswer(*scheme);
        EXPECT_EQ(portal.reads, 1);
        EXPECT_EQ(scheme->prefersDark(), c.dark);
        // A scheme starts out light, so only a dark answer is a change; 0 and 2 are taken without
        // a signal.
        EXPECT_EQ(spy->count(), c.dark ? 1 : 0);
    }
}

TEST_F(PortalColorSchemeTest, FollowsTheDesktopsChanges)
{
    offerPortal();
    const auto scheme = startScheme();
    awaitFirstAnswer(*scheme);
    ASSERT_FALSE(scheme->prefersDark());

    announce(colorSchemeKey, 1);
    ASSERT_TRUE(spy->wait(5000));
    EXPECT_TRUE(scheme->prefersDark());

    // The portal's signals arrive in the order it sent them: once the change back to light is
    // taken, the two before it have been taken too.
    announce(u"accent-color"_s, 2);
    announce(colorSchemeKey, 1);
    announce(colorSchemeKey, 2);
    ASSERT_TRUE(spy->wait(5000));
    // One change to dark and one back to light make 2; the accent colour and the repeated 1 add
    // nothing.
    EXPECT_EQ(spy->count(), 2) << "other settings and repeated values change nothing";
    EXPECT_FALSE(scheme->prefersDark());
}

TEST_F(PortalColorSchemeTest, StaysLightWithoutAPortal)
{
    const auto scheme = startScheme();
    // With no owner for the portal's name the read fails, which ends the wait just as an answer
    // does.
    awaitFirstAnswer(*scheme);
    EXPECT_FALSE(scheme->prefersDark());
    EXPECT_EQ(spy->count(), 0);
}

} // namespace

#include "portal_color_scheme_test.moc"
