#include "ui/shell/main.h"

#include "core/accounts/local_auth_service.h"
#include "core/platform/database_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/secret_storage_service.h"
#include "core/settings/settings_store.h"
#include "foundation/app_paths.h"
#include "ui/shell/control_panel.h"
#include "ui/shell/gates.h"
#include "ui/shell/onboarding.h"
#include "ui/shell/theme.h"

#include "support/temp_app_data.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The desktop's colour scheme, as the test sets it.
class FakeColorScheme final : public SystemColorScheme {
public:
    bool prefersDark() const override { return m_dark; }
    // Sends the signal even if the value is the same as before, so a listener may be told of a
    // change that is none.
    void setDark(bool dark)
    {
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark = false;
};

// The temporary directory is declared first because the settings, database and secrets take their
// paths from it; it is therefore also the last to go. The account service comes after the database
// and secrets it uses.
class HalvixAppTest : public ::testing::Test {
protected:
    testsupport::TempAppData appData;
    SettingsStore settings {appData.preferencesPath()};
    FakeColorScheme desktop;
    I18nService i18n {AppPaths::assetsDir()};
    DatabaseService database {appData.path()};
    SecretStorageService secrets {appData.path()};
    LocalAuthService auth {database, secrets, [](const QString &) {}};

    // The palette belongs to the whole QApplication, so this shows the theme applied last, by
    // whichever object applied it.
    static QColor windowColor() { return QApplication::palette().color(QPalette::Window); }

    // The router's control panel: a stand-in that counts how often it is built.
    ControlPanelFactory makeControlPanel = [this] {
        ++controlPanelsBuilt;
        auto *panel = new QWidget;
        panel->setObjectName(u"controlPanelStandIn"_s);
        return panel;
    };
    int controlPanelsBuilt = 0;

    static bool isControlPanel(const QWidget *view) { return view && view->objectName() == u"controlPanelStandIn"_s; }

    // The button that finishes the setup, on its last step.
    static QPushButton *finishButton(QWidget *view)
    {
        auto *next = view->findChild<QPushButton *>(u"onboardingNext"_s);
        if (!next)
            return nullptr;
        // From the first step, lastStep clicks lead to the last one, so the bound allows exactly
        // those and the loop cannot run on if the text never appears. The button is recognised by
        // its German text. The caller gets null if the setup has no such button or never reaches
        // the end.
        for (int step = 0; step < OnboardingFlow::lastStep && next->text() != u"Einrichtung abschließen"_s; ++step)
            next->click();
        return next->text() == u"Einrichtung abschließen"_s ? next : nullptr;
    }
};

const QColor lightBackground(0xFCF1EF);
const QColor darkBackground(0x2A0F15);

TEST_F(HalvixAppTest, RouterShowsTheSetupUntilOnboardingIsCompleted)
{
    HalvixAppRouter router(settings, i18n, makeControlPanel);
    QPointer<QWidget> setup = router.currentView();
    EXPECT_NE(qobject_cast<OnboardingFlow *>(setup), nullptr);

    settings.setTheme(u"dark"_s);
    EXPECT_EQ(router.currentView(), setup) << "other settings leave the view alone";

    settings.setOnboardingCompleted();
    EXPECT_TRUE(isControlPanel(router.currentView()));
    EXPECT_EQ(controlPanelsBuilt, 1);
    // The replaced setup is deleted through deleteLater(), and no event loop runs here that would
    // carry this out, so the pending deletions are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(setup.isNull());

    // A second router on the same settings stands for the next start: it must go straight to the
    // control panel.
    HalvixAppRouter nextStart(settings, i18n, makeControlPanel);
    EXPECT_TRUE(isControlPanel(nextStart.currentView()));
    EXPECT_EQ(controlPanelsBuilt, 2);
}

TEST_F(HalvixAppTest, FinishingTheSetupCompletesItBeforeHandingBack)
{
    // Starts as false, so the test also fails if the callback is never called. The callback reads
    // the setting itself, which catches a setup that hands back first and stores afterwards.
    bool completedWhenHandedBack = false;
    OnboardingFlow setup(settings, i18n, [&] { completedWhenHandedBack = settings.onboardingCompleted(); });
    QPushButton *finish = finishButton(&setup);
    ASSERT_NE(finish, nullptr);
    finish->click();
    EXPECT_TRUE(completedWhenHandedBack);
}

TEST_F(HalvixAppTest, FinishingTheSetupSwitchesToTheControlPanel)
{
    HalvixAppRouter router(settings, i18n, makeControlPanel);
    QPushButton *finish = finishButton(router.currentView());
    ASSERT_NE(finish, nullptr);
    finish->click();
    EXPECT_TRUE(settings.onboardingCompleted());
    EXPECT_TRUE(isControlPanel(router.currentView()));
}

TEST_F(HalvixAppTest, TitleIsHalvix)
{
    HalvixApp app(settings, desktop, auth, i18n, makeControlPanel);
    EXPECT_EQ(app.windowTitle(), u"Halvix"_s);
}

TEST_F(HalvixAppTest, ThemeFollowsTheSettingAndOtherwiseTheDesktop)
{
    struct Case {
        QString theme;
        bool desktopDark;
        bool dark;
    };
    // Light and dark win over the opposite desktop. Any other value, here "auto", the unknown
    // "sepia" and the empty text, follows the desktop: "sepia" on a dark desktop gives dark.
    const Case cases[] = {
        {u"light"_s, true, false}, {u"dark"_s, false, true}, {u"auto"_s, false, false},
        {u"auto"_s, true, true},   {u"sepia"_s, true, true}, {u""_s, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "theme \"" << c.theme.toStdString() << "\", desktop "
                                        << (c.desktopDark ? "dark" : "light"));
        settings.setTheme(c.theme);
        // Both inputs are set before the application is built, so this covers the theme at start;
        // changes while it runs have their own test below.
        desktop.setDark(c.desktopDark);
        HalvixApp app(settings, desktop, auth, i18n, makeControlPanel);
        EXPECT_EQ(app.showsDarkTheme(), c.dark);
        EXPECT_EQ(windowColor(), c.dark ? darkBackground : lightBackground);
    }
}

TEST_F(HalvixAppTest, ThemeSwitchesAtOnceAndInPlace)
{
    settings.setTheme(u"auto"_s);
    HalvixApp app(settings, desktop, auth, i18n, makeControlPanel);
    LocalUserGate *gate = app.gate();
    auto *name = gate->findChild<QLineEdit *>(u"signInName"_s);
    // Half-typed text serves as a marker: it would be lost if a theme change rebuilt the gate.
    name->setText(u"Dr. Halbfertig"_s);
    EXPECT_FALSE(app.showsDarkTheme());

    desktop.setDark(true);
    EXPECT_TRUE(app.showsDarkTheme()) << "auto follows the desktop's change";
    EXPECT_EQ(windowColor(), darkBackground);

    settings.setTheme(u"light"_s);
    EXPECT_FALSE(app.showsDarkTheme()) << "light whatever the desktop";
    EXPECT_EQ(windowColor(), lightBackground);
    // The desktop is dark already, so it goes to light and back; both signals must leave the fixed
    // light theme alone.
    desktop.setDark(false);
    desktop.setDark(true);
    EXPECT_FALSE(app.showsDarkTheme());

    settings.setTheme(u"dark"_s);
    EXPECT_TRUE(app.showsDarkTheme());
    desktop.setDark(false);
    EXPECT_TRUE(app.showsDarkTheme()) << "dark whatever the desktop";

    EXPECT_EQ(app.gate(), gate);
    EXPECT_EQ(name->text(), u"Dr. Halbfertig"_s) << "a theme change keeps the views and their state";
}

} // namespace
