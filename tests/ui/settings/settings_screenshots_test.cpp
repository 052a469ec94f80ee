/*
 * Saves pictures of the settings dialog and of the first-run setup in the light and the dark
 * theme. For each theme it applies the palette to the whole application, builds a fresh window,
 * walks through its sections or steps, and writes one or two files for each. The automatic checks
 * stay small: size, one background pixel and the step number. Both tests put the light theme back
 * at the end.
 */
#include "ui/settings/settings_services_fixture.h"

#include "ui/settings/settings_page.h"
#include "ui/shell/onboarding.h"
#include "ui/shell/theme.h"

#include "support/saved_picture.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Every section of the settings dialog in both themes, saved as pictures for a person to look
// at. Each picture must show the section it names at the dialog's full size.
class SettingsScreenshots : public testsupport::SettingsServicesFixture {
protected:
    // Gives the part of the file name for a section. The enum's number is the index, so the list
    // has to follow the enum's order and grow with it.
    static QString sectionName(SettingsSectionType section)
    {
        static const QStringList names {u"general"_s, u"hotkeys"_s, u"speechToText"_s, u"voiceAgent"_s,
                                        u"llms"_s, u"t2medFhir"_s, u"privacyData"_s, u"system"_s};
        return names.at(int(section));
    }

    static QString artifactDir() { return QDir(QString::fromUtf8(HALVIX_ARTEFACTS_DIR)).filePath(u"settings"_s); }
};

TEST_F(SettingsScreenshots, EverySectionInBothThemes)
{
    ASSERT_TRUE(QDir().mkpath(artifactDir()));
    // Without the unlock, the picture of the system section would lack its administration part.
    ASSERT_TRUE(services->localAuth().unlockAdmin(testsupport::adminPassword).ok);
    for (const bool dark : {false, true}) {
        (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
        SettingsModal &modal = open();
        modal.resize(920, 680);
        // Lets the model list arrive first, so that no picture catches it half loaded.
        EXPECT_TRUE(testsupport::waitUntil([&] { return !services->reasoning().isLoading(); }, 5000));
        for (const SettingsSidebarItem &item : settingsSidebarItems()) {
            modal.setActiveSection(item.section);
            QCoreApplication::processEvents();
            const QImage shot = modal.grab().toImage();
            const QString name =
                u"%1/settings-%2-%3"_s.arg(artifactDir(), sectionName(item.section), dark ? u"dark"_s : u"light"_s);
            // The picture is measured in device pixels: 920 x 680 at a ratio of 2 gives 1840 x
            // 1360.
            EXPECT_EQ(shot.size(), modal.size() * shot.devicePixelRatio());
            // A pixel near the corner shows plain background, so it tells whether the dialog took
            // on the theme just applied.
            EXPECT_EQ(shot.pixelColor(4, 4), QApplication::palette().color(QPalette::Window)) << name.toStdString();
            EXPECT_TRUE(testsupport::savePicture(shot, name + u".png"_s)) << name.toStdString();
            // The whole section, also what lies below the dialog's lower edge.
            EXPECT_TRUE(testsupport::savePicture(modal.page()->currentSection()->grab(), name + u"-full.png"_s)) << name.toStdString();
        }
    }
    // The theme belongs to the application, and later tests in the same process would otherwise
    // start in the dark one.
    AppTheme::lightTheme().applyToApplication();
}

TEST_F(SettingsScreenshots, EverySetupStepInBothThemes)
{
    ASSERT_TRUE(QDir().mkpath(artifactDir()));
    // Fixed answers stand in for the model folder, the microphones and the servers, so the
    // pictures do not depend on the machine.
    OnboardingChecks checks {
        .installedModels = [] {
            return QList<LocalModelStatus> {{u"base"_s, u"Base"_s, u"142 MB"_s, false, u"/m/ggml-base.bin"_s},
                                            {u"large-v3"_s, u"Large v3"_s, u"2.9 GB"_s, true, u"/m/ggml-large-v3.bin"_s}};
        },
        .findMicrophones = []() -> QCoro::Task<QList<MicrophoneDeviceInfo>> { co_return {{u"1"_s, u"USB-Headset"_s}}; },
        .autoPasteAvailable = [] { return true; },
        .speechServerReachable = []() -> QCoro::Task<bool> { co_return true; },
        .languageModelReachable = []() -> QCoro::Task<bool> { co_return true; },
    };
    for (const bool dark : {false, true}) {
        (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
        OnboardingFlow setup(services->settings(), services->i18n(), [] {}, checks);
        setup.resize(1000, 760);
        setup.show();
        // The end is included: lastStep is itself a page with a picture.
        for (int step = 0; step <= OnboardingFlow::lastStep; ++step) {
            QCoreApplication::processEvents();
            const QString name = u"%1/setup-step%2-%3.png"_s.arg(artifactDir(), QString::number(step), dark ? u"dark"_s : u"light"_s);
            EXPECT_EQ(setup.step(), step);
            EXPECT_TRUE(testsupport::savePicture(setup.grab(), name)) << name.toStdString();
            // The last step has no further page, so the button is pressed one time less than there
            // are pictures.
            if (step < OnboardingFlow::lastStep)
                setup.findChild<QPushButton *>(u"onboardingNext"_s)->click();
        }
    }
    AppTheme::lightTheme().applyToApplication();
}

} // namespace
