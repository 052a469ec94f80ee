#include "settings_services_fixture.h"

#include "ui/settings_page.h"
#include "ui/theme.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Every section of the settings dialog in both themes, saved as pictures for a person to look
// at. Each picture must show the section it names at the dialog's full size.
class SettingsScreenshots : public testsupport::SettingsServicesFixture {
protected:
    static QString sectionName(SettingsSectionType section)
    {
        static const QStringList names {u"general"_s, u"hotkeys"_s, u"speechToText"_s, u"voiceAgent"_s,
                                        u"llms"_s, u"t2medFhir"_s, u"privacyData"_s, u"system"_s};
        return names.at(int(section));
    }

    static QString artifactDir() { return QDir(QString::fromUtf8(HALVIX_ARTIFACT_DIR)).filePath(u"settings"_s); }
};

TEST_F(SettingsScreenshots, EverySectionInBothThemes)
{
    ASSERT_TRUE(QDir().mkpath(artifactDir()));
    ASSERT_TRUE(services->localAuth().unlockAdmin(testsupport::adminPassword).ok);
    for (const bool dark : {false, true}) {
        (dark ? AppTheme::darkTheme() : AppTheme::lightTheme()).applyToApplication();
        SettingsModal &modal = open();
        modal.resize(920, 680);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !services->reasoning().isLoading(); }, 5000));
        for (const SettingsSidebarItem &item : settingsSidebarItems()) {
            modal.setActiveSection(item.section);
            QCoreApplication::processEvents();
            const QImage shot = modal.grab().toImage();
            const QString name =
                u"%1/settings-%2-%3"_s.arg(artifactDir(), sectionName(item.section), dark ? u"dark"_s : u"light"_s);
            EXPECT_EQ(shot.size(), modal.size() * shot.devicePixelRatio());
            EXPECT_EQ(shot.pixelColor(4, 4), QApplication::palette().color(QPalette::Window)) << name.toStdString();
            EXPECT_TRUE(shot.save(name + u".png"_s)) << name.toStdString();
            // The whole section, also what lies below the dialog's lower edge.
            EXPECT_TRUE(modal.page()->currentSection()->grab().save(name + u"-full.png"_s)) << name.toStdString();
        }
    }
    AppTheme::lightTheme().applyToApplication();
}

} // namespace
