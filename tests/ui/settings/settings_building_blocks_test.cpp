/*
 * Tests the small widgets that settings pages are built from, each on its own and without a store
 * or dialog. The layout tests check that optional parts, a description line or a divider,
 * disappear together with the space or row they belong to. The dropdown test separates reporting a
 * choice from showing it, which is left to the owner. The badge test compares computed colours
 * against a palette set up for the purpose, so nothing has to be painted.
 */
#include "core/platform/language_support.h"
#include "ui/settings/language_selector_dropdown.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings/settings_panel_row.h"
#include "ui/settings/settings_row.h"
#include "ui/settings/settings_section_header.h"
#include "ui/shell/app_badge.h"

#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(SettingsBuildingBlocks, ADescriptionLineExistsOnlyForAText)
{
    struct Case {
        QString description;
        bool shown;
    };
    // A null string and an empty one have to behave alike, so both are listed.
    for (const Case &c : {Case {{}, false}, Case {u""_s, false}, Case {u"Beschreibung"_s, true}}) {
        SCOPED_TRACE(c.description.toStdString());
        SettingsSectionHeader header(u"Titel"_s, c.description);
        SettingsRow row(u"Zeile"_s, c.description, new QLabel);
        header.show();
        row.show();
        EXPECT_EQ(header.showsDescription(), c.shown);
        EXPECT_EQ(row.showsDescription(), c.shown);
        EXPECT_EQ(header.title(), u"Titel"_s);
        EXPECT_EQ(row.label(), u"Zeile"_s);
    }
    // The space goes with the line: an empty description is as high as none.
    SettingsRow withText(u"Zeile"_s, u"Beschreibung"_s, nullptr);
    SettingsRow without(u"Zeile"_s, {}, nullptr);
    EXPECT_GT(withText.sizeHint().height(), without.sizeHint().height());
    // Leaving out the second argument removes the description from a row that already had one,
    // which is a different path from building the row without it.
    withText.setTexts(u"Zeile"_s);
    EXPECT_EQ(withText.sizeHint().height(), without.sizeHint().height()) << "changed in place, the space goes too";
}

TEST(SettingsBuildingBlocks, DividersLieOnlyBetweenShownRows)
{
    // Builds a panel with the given number of rows. With all of them shown, n rows give n - 1
    // dividers, so a single row has none.
    const auto panelOf = [](int rows) {
        QList<QWidget *> children;
        for (int i = 0; i < rows; ++i)
            children << new SettingsPanelRow(new QLabel(u"Zeile %1"_s.arg(i)));
        return std::make_unique<SettingsPanel>(children);
    };
    EXPECT_EQ(panelOf(1)->visibleDividerCount(), 0);
    EXPECT_EQ(panelOf(2)->visibleDividerCount(), 1);

    auto three = panelOf(3);
    EXPECT_EQ(three->visibleDividerCount(), 2);
    // The rows are found only because the panel has become their parent. The size check stops the
    // test before the indices below could run past the end, and rows[1] is the middle one because
    // children are listed in the order they were added.
    const QList<SettingsPanelRow *> rows = three->findChildren<SettingsPanelRow *>();
    ASSERT_EQ(rows.size(), 3);
    // Traced through the steps: three shown rows have 2 dividers, the first and last have 1, and
    // the last alone has 0. Showing both again has to bring back 2, so hiding leaves nothing
    // behind.
    three->setRowVisible(rows[1], false);
    EXPECT_EQ(three->visibleDividerCount(), 1) << "a hidden middle row leaves one divider";
    three->setRowVisible(rows[0], false);
    EXPECT_EQ(three->visibleDividerCount(), 0) << "no divider above the first shown row";
    three->setRowVisible(rows[0], true);
    three->setRowVisible(rows[1], true);
    EXPECT_EQ(three->visibleDividerCount(), 2);
}

TEST(SettingsBuildingBlocks, LanguageDropdownShowsTheFirstOptionForAnUnknownCodeAndOnlyReportsAChoice)
{
    // Declared before the dropdown because the callback refers to it and must not outlive it.
    QStringList chosen;
    // "fr" is not among the options, so the dropdown falls back to the first of them, which is
    // "de".
    LanguageSelectorDropdown dropdown(u"fr"_s, [&](const QString &code) { chosen << code; },
                                      LanguageSupport::uiLanguageOptions());
    EXPECT_EQ(dropdown.shownCode(), u"de"_s);
    EXPECT_TRUE(dropdown.currentText().endsWith(u"Deutsch"_s));
    EXPECT_TRUE(dropdown.currentText().startsWith(u"🇩🇪"_s)) << "the flag comes first";

    // Emitting the signal by hand stands for a user's choice. It does not move the combo box's own
    // index, so the shown code can change only if the dropdown reacts by changing it.
    Q_EMIT dropdown.activated(dropdown.findData(u"en"_s));
    EXPECT_EQ(chosen, QStringList {u"en"_s});
    EXPECT_EQ(dropdown.shownCode(), u"de"_s) << "nothing changes until the owner sets the value";
    dropdown.setValue(u"en"_s);
    EXPECT_EQ(dropdown.shownCode(), u"en"_s);
}

TEST(SettingsBuildingBlocks, BadgeColoursFollowTheVariant)
{
    // Three different colours show which palette role a variant uses: outline takes its text from
    // PlaceholderText and its border from Mid, primary takes everything from Highlight. The status
    // variants expect colours that are in none of these three roles.
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(0xA62D34));
    palette.setColor(QPalette::Mid, QColor(0xE8CFD1));
    palette.setColor(QPalette::PlaceholderText, QColor(0x86666A));
    struct Case {
        AppBadgeVariant variant;
        QColor text;
        QColor border;
        int fillAlpha;
    };
    // The colour comes in by value, so the caller's stays opaque. Expected values go through
    // setAlphaF() too, so that they are rounded as QColor does it and can be compared exactly.
    const auto alpha = [](QColor c, double a) {
        c.setAlphaF(float(a));
        return c;
    };
    const Case cases[] = {
        {AppBadgeVariant::outline, QColor(0x86666A), QColor(0xE8CFD1), 0},
        {AppBadgeVariant::primary, QColor(0xA62D34), alpha(QColor(0xA62D34), 0.30), alpha(QColor(0xA62D34), 0.12).alpha()},
        // The light theme's status colours, readable on their tint.
        {AppBadgeVariant::success, QColor(0x166B57), alpha(QColor(0x166B57), 0.30), alpha(QColor(0x166B57), 0.12).alpha()},
        {AppBadgeVariant::warning, QColor(0x8A5A00), alpha(QColor(0x8A5A00), 0.30), alpha(QColor(0x8A5A00), 0.12).alpha()},
        {AppBadgeVariant::destructive, QColor(0xB91C1C), alpha(QColor(0xB91C1C), 0.30), alpha(QColor(0xB91C1C), 0.12).alpha()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.variant));
        const AppBadge::Colors colors = AppBadge::colorsFor(c.variant, palette);
        EXPECT_EQ(colors.text, c.text);
        EXPECT_EQ(colors.border, c.border);
        // Only the opacity of the fill is compared, not its hue. For outline it is 0, a fully
        // transparent fill.
        EXPECT_EQ(colors.fill.alpha(), c.fillAlpha);
    }
}

} // namespace
