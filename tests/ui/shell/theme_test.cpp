/*
 * Renders widgets under the light and the dark theme and compares the pixels and palettes with a
 * table of expected colours. Each parameterised test runs once per table row: the fixture applies
 * that row's theme to the whole application, the test adds its widgets to one window, calls show()
 * and only then samples it. Pixels are compared with a small tolerance, palette entries exactly.
 * The contrast and status tests take their colours from the theme object itself, as the table does
 * not hold all of them. The last test needs no row: it switches themes under widgets that are
 * already on screen.
 */
#include "ui/shell/theme.h"

#include "ui/shell/app_badge.h"
#include "ui/widgets/pill_badge.h"

#include "support/contrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

using namespace Qt::StringLiterals;

namespace {

// The colour table of both themes, as the user sees it: opacity already laid over the colour
// beneath where a colour is not opaque.
struct ThemeCase {
    const char *name;
    // A function, so the theme is built when a test asks for it and not while the table is
    // initialised at program start.
    AppTheme (*make)();
    QColor background;
    QColor surface;
    QColor fieldFill;
    QColor onSurface;
    QColor secondaryText;
    QColor outline;
    QColor focusedOutline;
    QColor primary;
    QColor onPrimary;
    QColor error;
    QColor filledButton;
    QColor switchOnThumb;
    QColor switchOnTrack;
    QColor switchOffThumb;
    QColor switchOffTrack;
};

// Takes the colour by value, so the caller's copy keeps its alpha. The scale is 0 to 255: 179 is
// about 70 %, 41 about 16 %.
QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

// Lays top over under, channel by channel, in proportion to top's alpha. The alpha of under is
// ignored and the result is opaque, so under must be opaque itself. Example: the dark outline
// (255, 188, 194) at alpha 41 over the card (79, 27, 37) gives red 79 + 176 * 41 / 255 = 107, and
// (107, 53, 62) in all.
QColor over(const QColor &under, const QColor &top)
{
    const qreal a = top.alphaF();
    const auto mix = [a](int u, int t) { return qRound(u + (t - u) * a); };
    return QColor(mix(under.red(), top.red()), mix(under.green(), top.green()), mix(under.blue(), top.blue()));
}

// Replaces the alpha of b, so b has to be opaque for the result to lie midway.
QColor halfway(const QColor &a, const QColor &b)
{
    return over(a, withAlpha(b, 128));
}

// GoogleTest finds this by argument-dependent lookup and prints the theme's name instead of the
// raw bytes of the struct. It has to stay in the namespace of ThemeCase.
void PrintTo(const ThemeCase &theme, std::ostream *os)
{
    *os << theme.name;
}

// The values are matched to the members of ThemeCase by position, and as nearly all are QColor,
// two swapped ones still compile. A new member needs its value at the same place in both rows.
// QColor(0x...) ignores the alpha byte and gives an opaque colour, so translucent entries go
// through withAlpha(): in the dark row the secondary text, the outline and the thumb of a switch
// that is off.
const ThemeCase themeCases[] = {
    {"light", &AppTheme::lightTheme, QColor(0xFCF1EF), QColor(0xFFFAF9), QColor(0xFFFAF9), QColor(0x4B2329),
     QColor(0x86666A), QColor(0xE8CFD1), QColor(0xCF5561), QColor(0xA62D34), QColor(Qt::white),
     QColor(0xB91C1C), QColor(0xA62D34), QColor(Qt::white), QColor(0xA62D34), QColor(0x86666A),
     QColor(0xF7ECEB)},
    {"dark", &AppTheme::darkTheme, QColor(0x2A0F15), QColor(0x4F1B25), QColor(0x3B131B), QColor(0xFFF0F1),
     withAlpha(QColor(0xFFF0F1), 179), withAlpha(QColor(0xFFBCC2), 41), QColor(0xFFB2B9), QColor(0xFFB2B9),
     QColor(0x2A0F15), QColor(0xFF8A80), QColor(0xA62D34), QColor(0x2A0F15), QColor(0xFFB2B9),
     withAlpha(QColor(0xFFF0F1), 179), QColor(0x3B131B)},
};

// The largest difference in a single channel; alpha does not count. Example: the light window
// (252, 241, 239) and card (255, 250, 249) differ by 3, 9 and 10, so the distance is 10.
int distance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

void expectColorNear(const QColor &actual, const QColor &expected, const char *what)
{
    // Up to 3 per channel passes, which leaves room for rounding in blending and antialiasing. A
    // wider tolerance would soon blur neighbouring shades: the light theme's window and the track
    // of its switched-off switch are only 5 apart.
    EXPECT_LE(distance(actual, expected), 3)
        << what << ": got " << qPrintable(actual.name()) << ", expected " << qPrintable(expected.name());
}

// An opaque outline shows its own colour; a translucent one, drawn antialiased, at most its full
// strength over the colour beneath, but visibly.
void expectOutline(const QColor &actual, const QColor &under, const QColor &outline, const char *what)
{
    // Here under plays no part, so an opaque outline must match its colour as closely as a fill
    // does.
    if (outline.alpha() == 255) {
        expectColorNear(actual, outline, what);
        return;
    }
    // Together the two checks set a range. Example: the dark outline at full strength over the
    // card is 28 away from it, so a distance from 4 to 31 passes.
    EXPECT_GT(distance(actual, under), 3) << what << ": no outline to be seen";
    EXPECT_LE(distance(actual, under), distance(over(under, outline), under) + 3) << what << ": too strong";
}

// GoogleTest makes a new fixture, and so a new window, for each test and row. The theme belongs to
// the whole process, which is why SetUp() applies it every time instead of relying on what the
// test before left.
class AppThemeTest : public ::testing::TestWithParam<ThemeCase> {
protected:
    void SetUp() override
    {
        // Comes before the test creates its widgets, so that they are styled by the theme under
        // test from the start.
        GetParam().make().applyToApplication();
        m_layout = new QVBoxLayout(&m_window);
        m_window.resize(400, 300);
    }

    // The layout makes the widget a child of m_window, which deletes it. The pointer comes back
    // with its own type, so a test can create, add and keep a widget in one line.
    template <typename W>
    W *add(W *widget)
    {
        m_layout->addWidget(widget);
        return widget;
    }

    void show()
    {
        // Call this after the last add(): the layout gives the widgets their final sizes on
        // showing, and the tests derive their sample points from width() and height(). The wait
        // for activation matters because a widget has keyboard focus only in the active window.
        m_window.show();
        QApplication::setActiveWindow(&m_window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }

    // What the window shows at a point of one of its widgets.
    QColor pixel(QWidget *widget, QPoint point)
    {
        // Grabs the whole window anew on each call, so the result follows focus changes and
        // includes what lies behind a curved corner. The point is in the widget's coordinates and
        // is used as an image pixel after mapping, which holds at a device pixel ratio of 1.
        return m_window.grab().toImage().pixelColor(widget->mapTo(&m_window, point));
    }

    QWidget m_window;
    QVBoxLayout *m_layout = nullptr;
};

TEST_P(AppThemeTest, PaletteCarriesTheColours)
{
    const ThemeCase &theme = GetParam();
    const QPalette palette = QApplication::palette();
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, theme.background},      {QPalette::WindowText, theme.onSurface},
        {QPalette::Base, theme.fieldFill},         {QPalette::Text, theme.onSurface},
        {QPalette::PlaceholderText, theme.secondaryText}, {QPalette::Highlight, theme.primary},
        {QPalette::HighlightedText, theme.onPrimary},
    };
    // Compared exactly and with alpha: the dark placeholder text must be stored at alpha 179, not
    // already blended with the field.
    for (const auto &[role, color] : roles)
        EXPECT_EQ(palette.color(role).rgba(), color.rgba()) << "palette role " << role;
}

TEST_P(AppThemeTest, CardIsOutlinedSurfaceWithCurvedCorners)
{
    const ThemeCase &theme = GetParam();
    auto *card = add(new QFrame);
    AppTheme::setRole(card, ThemeRole::card);
    // An empty frame has no content to give it height. With 80 pixels, the middle row lies well
    // away from the curved corners.
    card->setMinimumHeight(80);
    show();

    const int middle = card->height() / 2;
    expectColorNear(pixel(card, {card->width() / 2, middle}), theme.surface, "inside");
    // Column 0 holds the whole outline and column 1 is fill again, which together pin the width to
    // one pixel.
    expectOutline(pixel(card, {0, middle}), theme.surface, theme.outline, "one-pixel outline");
    expectColorNear(pixel(card, {1, middle}), theme.surface, "inside the outline");
    // The outermost corner pixel lies outside the curve, so the window shows there; a square
    // corner would show the outline.
    expectColorNear(pixel(card, {0, 0}), theme.background, "curved corner");
}

TEST_P(AppThemeTest, ButtonsAreFilledOutlinedOrText)
{
    const ThemeCase &theme = GetParam();
    auto *filled = add(new QPushButton(u"Weiter"_s));
    auto *outlined = add(new QPushButton(u"Zurück"_s));
    AppTheme::setRole(outlined, ThemeRole::outlinedButton);
    auto *text = add(new QPushButton(u"Überspringen"_s));
    // A flat button becomes the text button without any role being set.
    text->setFlat(true);
    show();

    // The middle column keeps clear of the curved corners. Row 0 is where an outline would be; row
    // 3 is past it and has to stay above the letters of the label.
    const auto edge = [](QPushButton *button) { return QPoint(button->width() / 2, 0); };
    const auto inside = [](QPushButton *button) { return QPoint(button->width() / 2, 3); };
    expectColorNear(pixel(filled, inside(filled)), theme.filledButton, "filled button");
    // White in both themes. This is not the theme's onPrimary, which in the dark row is the dark
    // colour (42, 15, 21).
    EXPECT_EQ(filled->palette().color(QPalette::ButtonText).rgba(), QColor(Qt::white).rgba());
    expectOutline(pixel(outlined, edge(outlined)), theme.background, theme.outline, "outline");
    expectColorNear(pixel(outlined, inside(outlined)), theme.background, "outlined button inside");
    EXPECT_EQ(outlined->palette().color(QPalette::ButtonText).rgba(), theme.primary.rgba());
    // The window's colour on the very edge means that a text button has neither fill nor outline.
    expectColorNear(pixel(text, edge(text)), theme.background, "text button edge");
    EXPECT_EQ(text->palette().color(QPalette::ButtonText).rgba(), theme.primary.rgba());
}

TEST_P(AppThemeTest, FocusedTextFieldOutlineIsOneAndAHalfPixels)
{
    const ThemeCase &theme = GetParam();
    const std::pair<const char *, QWidget *> fields[] = {
        {"line", add(new QLineEdit)},
        {"multi-line", add(new QPlainTextEdit)},
    };
    // Takes the focus away from the field under test, so that each round can sample the field
    // unfocused first, whichever widget had the focus before.
    auto *elsewhere = add(new QLineEdit);
    show();

    for (const auto &[name, field] : fields) {
        SCOPED_TRACE(name);
        const int middle = field->height() / 2;
        elsewhere->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere->hasFocus(); }));
        expectColorNear(pixel(field, {1, middle}), theme.fieldFill, "unfocused: one pixel");
        expectOutline(pixel(field, {0, middle}), theme.fieldFill, theme.outline, "unfocused outline");

        field->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));
        expectColorNear(pixel(field, {0, middle}), theme.focusedOutline, "focused: first pixel");
        // An outline of 1.5 pixels covers column 0 fully and column 1 by half, which antialiasing
        // shows as an even mix. In the dark theme the fill (59, 19, 27) and the outline (255, 178,
        // 185) give about (157, 99, 106).
        expectColorNear(pixel(field, {1, middle}), halfway(theme.fieldFill, theme.focusedOutline),
                        "focused: half of the second pixel");
        expectColorNear(pixel(field, {2, middle}), theme.fieldFill, "focused: fill");
    }
}

TEST_P(AppThemeTest, SwitchesUseTheSwitchColours)
{
    const ThemeCase &theme = GetParam();
    auto *on = add(new QCheckBox(u"Verlauf speichern"_s));
    auto *off = add(new QCheckBox(u"Audio speichern"_s));
    for (QCheckBox *box : {on, off})
        AppTheme::setRole(box, ThemeRole::switchToggle);
    on->setChecked(true);
    show();

    // Asks the style where it puts the indicator inside the check box, so the sample points below
    // follow the drawn switch and not the widget with its label.
    const auto indicator = [](QCheckBox *box) {
        QStyleOptionButton option;
        option.initFrom(box);
        return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    };
    const QRect onTrack = indicator(on);
    // The offsets below assume a wide track; on an ordinary square indicator they would hit other
    // things and give misleading colour failures, so the test stops here.
    ASSERT_GE(onTrack.width(), 40) << "drawn as a switch, not as a check box";
    const int onMiddle = onTrack.center().y();
    // The thumb sits on the right when on and on the left when off. Six pixels from the left is
    // therefore bare track here, and the points for the other switch are mirrored.
    expectColorNear(pixel(on, {onTrack.left() + 6, onMiddle}), theme.switchOnTrack, "on: track");
    expectColorNear(pixel(on, {onTrack.right() - 12, onMiddle}), theme.switchOnThumb, "on: thumb");

    const QRect offTrack = indicator(off);
    const int offMiddle = offTrack.center().y();
    // The dark thumb is translucent and shows the track through it: (255, 240, 241) at alpha 179
    // over (59, 19, 27) gives about (197, 174, 177). The light thumb is opaque, and over() returns
    // it unchanged.
    expectColorNear(pixel(off, {offTrack.left() + 12, offMiddle}), over(theme.switchOffTrack, theme.switchOffThumb),
                    "off: thumb");
    expectColorNear(pixel(off, {offTrack.right() - 8, offMiddle}), theme.switchOffTrack, "off: track");
}

// The strongest contrast between what a pixel showed before and after: a focus ring is seen when
// some of its pixels stand out at 3:1 from what was there.
double strongestChange(const QImage &before, const QImage &after)
{
    // 1 is the contrast of two equal colours and the lowest there is, so images without a
    // difference give 1.
    double strongest = 1;
    // If the two images differ in size, only the area they share is compared.
    for (int y = 0; y < std::min(before.height(), after.height()); ++y) {
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            strongest = std::max(strongest, testsupport::contrastRatio(after.pixelColor(x, y), before.pixelColor(x, y)));
    }
    return strongest;
}

// Every kind of control the screens use shows where Tab has put the focus, at 3:1 against what it
// showed without the focus.
TEST_P(AppThemeTest, KeyboardFocusShowsOnEveryKindOfControl)
{
    // Holds the focus first, so that the first Tab leads to the filled button.
    auto *start = add(new QLineEdit);
    auto *filled = add(new QPushButton(u"Speichern"_s));
    auto *outlined = add(new QPushButton(u"Abbrechen"_s));
    AppTheme::setRole(outlined, ThemeRole::outlinedButton);
    auto *flat = add(new QPushButton(u"Überspringen"_s));
    flat->setFlat(true);
    auto *icon = add(new QToolButton);
    icon->setAutoRaise(true);
    icon->setText(u"…"_s);
    auto *toggle = add(new QCheckBox);
    AppTheme::setRole(toggle, ThemeRole::switchToggle);
    auto *tick = add(new QCheckBox(u"Audio behalten"_s));
    auto *choice = add(new QRadioButton(u"7 Tage"_s));
    auto *dropDown = add(new QComboBox);
    dropDown->addItems({u"Deutsch"_s, u"English"_s});
    m_window.resize(400, 460);
    show();
    start->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return start->hasFocus(); }));

    QWidget *previous = start;
    // The list must keep the order of the add() calls above, because Tab follows the order in
    // which the widgets joined the window. A new control belongs at the same place in both.
    for (QWidget *control : std::initializer_list<QWidget *> {filled, outlined, flat, icon, toggle, tick, choice, dropDown}) {
        // Names the control in a failure message. A combo box has no "text" property, so only its
        // class name appears.
        const QString what = QString::fromLatin1(control->metaObject()->className()) + u' ' + control->property("text").toString();
        SCOPED_TRACE(what.toStdString());
        // Taken before the key press, while the focus is still on the previous control.
        const QImage unfocused = control->grab().toImage();
        // A real Tab press instead of setFocus(), so the focus arrives with the reason a keyboard
        // user causes, and a style that draws its ring for the keyboard only is tested too.
        QTest::keyClick(previous, Qt::Key_Tab);
        ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }));
        EXPECT_GE(strongestChange(unfocused, control->grab().toImage()), 3.0) << "the focus reached by Tab shows";
        previous = control;
    }
}

TEST_P(AppThemeTest, SecondaryAndErrorTextAndDividers)
{
    const ThemeCase &theme = GetParam();
    auto *secondary = add(new QLabel(u"Hinweis"_s));
    AppTheme::setRole(secondary, ThemeRole::secondaryText);
    auto *error = add(new QLabel(u"Fehler"_s));
    AppTheme::setRole(error, ThemeRole::errorText);
    auto *divider = add(new QFrame);
    divider->setFrameShape(QFrame::HLine);
    show();

    EXPECT_EQ(secondary->palette().color(QPalette::WindowText).rgba(), theme.secondaryText.rgba());
    EXPECT_EQ(error->palette().color(QPalette::WindowText).rgba(), theme.error.rgba());
    // With a height of one pixel, row 0 sampled below is the whole divider.
    EXPECT_EQ(divider->height(), 1);
    expectOutline(pixel(divider, {divider->width() / 2, 0}), theme.background, theme.outline, "divider");
}

// Every text colour of the theme on every background it is drawn on reaches WCAG's 4.5:1 for
// normal text (the themes have no text large enough for the lower 3:1).
TEST_P(AppThemeTest, EveryTextReachesFourAndAHalfToOneOnItsBackgrounds)
{
    using testsupport::composited;
    const AppTheme theme = GetParam().make();
    struct Pair {
        QString what;
        QColor text;
        QColor background;
    };
    // Collects 53 pairs per theme: 6 text colours on 3 surfaces, 5 for selection and buttons, and
    // 5 variants of each of the two badges on the 3 surfaces.
    QList<Pair> pairs;
    const std::pair<const char *, QColor> texts[] = {{"text", theme.onSurface}, {"secondary text", theme.secondaryText},
        {"primary (links, text buttons)", theme.primary}, {"error", theme.error}, {"success", theme.success},
        {"warning", theme.warning}};
    const std::pair<const char *, QColor> surfaces[] = {
        {"window", theme.background}, {"card", theme.surface}, {"field", theme.fieldFill}};
    for (const auto &[textName, text] : texts) {
        for (const auto &[surfaceName, surface] : surfaces)
            pairs.append({QLatin1String(textName) + u" on "_s + QLatin1String(surfaceName), text, surface});
    }
    pairs.append({u"selected row text"_s, theme.onPrimary, theme.primary});
    pairs.append({u"filled button"_s, theme.onFilledButton, theme.filledButton});
    // Hovering and pressing are modelled as a veil of the text's own colour, at alpha 20 and 31.
    // It pulls the background towards the text and so lowers the contrast, which is why the plain
    // button passing is not enough.
    pairs.append({u"hovered filled button"_s, theme.onFilledButton, composited(theme.filledButton, withAlpha(theme.onFilledButton, 20))});
    pairs.append({u"pressed filled button"_s, theme.onFilledButton, composited(theme.filledButton, withAlpha(theme.onFilledButton, 31))});
    pairs.append({u"pressed text button"_s, theme.primary, composited(theme.surface, withAlpha(theme.primary, 31))});

    // Badges: the text of each variant on its tint over a card and over the window.
    const QPalette palette = theme.palette();
    // The badges take their colours from a palette, not from the theme. Their fill is laid over
    // each surface first, because the contrast depends on what shows through it.
    for (const auto variant : {PillBadgeVariant::outline, PillBadgeVariant::primary, PillBadgeVariant::success,
             PillBadgeVariant::warning, PillBadgeVariant::destructive}) {
        const PillBadge::Colors colors = PillBadge::colorsFor(variant, palette);
        for (const auto &[surfaceName, surface] : surfaces) {
            pairs.append({u"badge %1 on %2"_s.arg(int(variant)).arg(QLatin1String(surfaceName)), colors.text,
                          composited(surface, colors.fill)});
        }
    }
    for (const auto variant : {AppBadgeVariant::outline, AppBadgeVariant::primary, AppBadgeVariant::success,
             AppBadgeVariant::warning, AppBadgeVariant::destructive}) {
        const AppBadge::Colors colors = AppBadge::colorsFor(variant, palette);
        for (const auto &[surfaceName, surface] : surfaces) {
            pairs.append({u"settings badge %1 on %2"_s.arg(int(variant)).arg(QLatin1String(surfaceName)), colors.text,
                          composited(surface, colors.fill)});
        }
    }
    // The check does not stop at the first failure, so one run names each pair that falls short.
    // The text is printed with its alpha, as it may be translucent.
    for (const Pair &pair : pairs) {
        EXPECT_GE(testsupport::contrastRatio(pair.text, pair.background), 4.5)
            << pair.what.toStdString() << ": " << qPrintable(pair.text.name(QColor::HexArgb)) << " on "
            << qPrintable(pair.background.name());
    }
}

TEST_P(AppThemeTest, StatusTextRolesUseTheThemesStatusColours)
{
    const AppTheme theme = GetParam().make();
    const std::pair<ThemeRole, QColor> roles[] = {{ThemeRole::successText, theme.success},
        {ThemeRole::warningText, theme.warning}, {ThemeRole::selectedSecondaryText, theme.onPrimary}};
    QList<QLabel *> labels;
    for (const auto &[role, colour] : roles) {
        auto *label = add(new QLabel(u"Text"_s));
        AppTheme::setRole(label, role);
        labels.append(label);
    }
    show();
    // Labels and roles were filled in the same order, so index i joins a label to its expected
    // colour.
    for (qsizetype i = 0; i < labels.size(); ++i)
        EXPECT_EQ(labels[i]->palette().color(QPalette::WindowText).rgba(), roles[i].second.rgba()) << i;
    // Compares addresses: the theme's own palette and the one now in the application must lead to
    // the same theme object.
    EXPECT_EQ(&AppTheme::forPalette(theme.palette()), &AppTheme::forPalette(QApplication::palette()));
    EXPECT_EQ(AppTheme::forPalette(theme.palette()).error, theme.error);
}

// A widget whose style sheet is built from the palette follows each switch of theme in place, and
// the field beside it keeps its focus, text and cursor.
TEST(PaletteStyleSheetTest, FollowsEverySwitchOfTheme)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *panel = new QFrame;
    // The style sheet below selects the panel by this name; without it the rule would match
    // nothing.
    panel->setObjectName(u"panel"_s);
    // The function is handed over instead of a finished string, so that the sheet can be built
    // again from each new palette. AlternateBase has to carry the theme's surface colour for the
    // checks below.
    setPaletteStyleSheet(panel, [](const QPalette &colors) {
        return u"QFrame#panel { background: %1; }"_s.arg(colors.color(QPalette::AlternateBase).name());
    });
    panel->setMinimumSize(60, 30);
    auto *field = new QLineEdit;
    layout->addWidget(panel);
    layout->addWidget(field);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    field->setText(u"Blutdruck"_s);
    // Position 4 is inside the nine-letter word. setText() leaves the cursor at the end, so a
    // field that was filled anew would be noticed.
    field->setCursorPosition(4);
    // Dark, light, dark: both directions of the switch happen, whichever theme an earlier test
    // left behind.
    for (const AppTheme &theme : {AppTheme::darkTheme(), AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        theme.applyToApplication();
        EXPECT_EQ(panel->styleSheet(), u"QFrame#panel { background: %1; }"_s.arg(theme.surface.name()));
        // The string alone does not prove that the sheet was put to use, so a painted pixel is
        // checked as well.
        EXPECT_EQ(panel->grab().toImage().pixelColor(2, 2).name(), theme.surface.name());
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->text(), u"Blutdruck"_s);
        EXPECT_EQ(field->cursorPosition(), 4);
    }
}

// The row's name becomes the end of the test's name, as in ".../dark". GoogleTest therefore needs
// names that are unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(BothThemes, AppThemeTest, ::testing::ValuesIn(themeCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
