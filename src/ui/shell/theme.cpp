/*
 * Holds a light and a dark set of colours and brings one to the application in three forms: a
 * palette, a style sheet filled in from a template, and a proxy style that draws what the sheet
 * cannot. A widget's role is a dynamic property that both the sheet's selectors and the proxy
 * style read. Widgets with colours of their own register a function that runs at once and again
 * after palette changes. Separately, a listener on the desktop's settings portal keeps a dark flag
 * and signals when it flips; it applies no theme itself.
 */
#include "ui/shell/theme.h"

#include "foundation/log_categories.h"

#include <QApplication>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDebug>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>
#include <QToolButton>

#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The style sheet's selectors spell this name out, so the two must change together.
constexpr const char *roleProperty = "themeRole";

constexpr qreal fieldRadius = 8;
constexpr qreal fieldOutlineWidth = 1;
constexpr qreal focusedFieldOutlineWidth = 1.5;
constexpr qreal focusFrameRadius = 4;
// Whole pixels, so that a button's ring stands out from its edge and fill at full strength.
constexpr qreal buttonFocusRingWidth = 2;
// The frame must be wider than the 1.5 pixel focused outline, which is drawn in it around the
// scrolling area.
constexpr int scrollingFieldFrameWidth = 3;
constexpr int switchWidth = 44;
constexpr int switchHeight = 24;
// Room around a switch's track for its focus ring, which would not stand out on the track's edge.
constexpr int switchFocusMargin = 3;
// Shared by disabled switches, the palette's disabled text and the style sheet's disabled text, so
// that they fade alike.
constexpr qreal disabledOpacity = 0.38;

QString roleName(ThemeRole role)
{
    // The strings are matched by the style sheet's selectors, except the switch's, which just the
    // proxy style looks for. Renaming one here without its selector leaves the widget unstyled.
    switch (role) {
    case ThemeRole::card:
        return u"card"_s;
    case ThemeRole::outlinedButton:
        return u"outlined"_s;
    case ThemeRole::switchToggle:
        return u"switch"_s;
    case ThemeRole::secondaryText:
        return u"secondary"_s;
    case ThemeRole::errorText:
        return u"error"_s;
    case ThemeRole::primaryText:
        return u"primary"_s;
    case ThemeRole::successText:
        return u"success"_s;
    case ThemeRole::warningText:
        return u"warning"_s;
    case ThemeRole::selectedSecondaryText:
        return u"selectedSecondary"_s;
    }
    return {};
}

bool hasRole(const QWidget *widget, ThemeRole role)
{
    // A style may be asked to draw without a widget, hence the null check. A widget without a role
    // gives an empty string, which equals none of the names.
    return widget && widget->property(roleProperty).toString() == roleName(role);
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Replaces the colour's alpha rather than scaling it, so a colour that is already translucent
    // loses its former opacity.
    color.setAlphaF(float(opacity));
    return color;
}

// The colour of a state layer of the given opacity laid over an opaque colour.
QColor blend(const QColor &under, const QColor &over, qreal opacity)
{
    // Moves each channel from the lower colour towards the upper one: red 166 under white at 0.08
    // gives 166 + 89 * 0.08 = 173.12, so 173. Alpha is left out of the sum and the result is
    // opaque.
    const auto mix = [opacity](int a, int b) { return qRound(a + (b - a) * opacity); };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()), mix(under.blue(), over.blue()));
}

QString css(const QColor &color)
{
    // Qt style sheets take the alpha in rgba() as 0 to 255 too, so an opaque colour ends in 255,
    // not 1.
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

// The style sheet with {name} placeholders for the theme's colours.
const auto styleSheetTemplate = uR"(
QFrame[themeRole="card"] {
    background-color: {surface};
    border: 1px solid {outline};
    border-radius: 12px;
}
QFrame[frameShape="4"], QFrame[frameShape="5"] {
    border: none;
    background-color: {outline};
}
QFrame[frameShape="4"] { max-height: 1px; min-height: 1px; }
QFrame[frameShape="5"] { max-width: 1px; min-width: 1px; }
QLineEdit { padding: 3px 6px; }
QLabel[themeRole="secondary"] { color: {secondaryText}; }
QLabel[themeRole="error"] { color: {error}; }
QLabel[themeRole="primary"] { color: {primary}; }
QLabel[themeRole="success"] { color: {success}; }
QLabel[themeRole="warning"] { color: {warning}; }
QLabel[themeRole="selectedSecondary"] { color: {onPrimary}; }
QPushButton {
    background-color: {filledButton};
    color: {onFilledButton};
    border: 1px solid {filledButton};
    border-radius: 17px;
    padding: 7px 20px;
    min-height: 18px;
}
QPushButton:hover { background-color: {filledButtonHover}; border-color: {filledButtonHover}; }
QPushButton:pressed { background-color: {filledButtonPressed}; border-color: {filledButtonPressed}; }
QPushButton:focus { border-color: {focusedOutline}; }
QPushButton:disabled { background-color: {disabledFill}; border-color: transparent; color: {disabledText}; }
QPushButton[themeRole="outlined"], QPushButton[flat="true"] {
    background-color: transparent;
    color: {primary};
}
QPushButton[themeRole="outlined"] { border-color: {outline}; }
QPushButton[flat="true"] { border-color: transparent; }
QPushButton[themeRole="outlined"]:hover, QPushButton[flat="true"]:hover { background-color: {primaryHover}; }
QPushButton[themeRole="outlined"]:pressed, QPushButton[flat="true"]:pressed { background-color: {primaryPressed}; }
QPushButton[themeRole="outlined"]:focus, QPushButton[flat="true"]:focus { border-color: {focusedOutline}; }
QPushButton[themeRole="outlined"]:disabled, QPushButton[flat="true"]:disabled {
    background-color: transparent;
    color: {disabledText};
}
QPushButton[themeRole="outlined"]:disabled { border-color: {disabledFill}; }
QPushButton[themeRole="outlined"]:checked { background-color: {primaryPressed}; border-color: {primary}; }
)"_s;

// Draws text fields and switches, which a style sheet cannot: a style sheet knows only whole
// pixels for borders, while a focused field's outline is 1.5 pixels wide.
class ThemeStyle final : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style, which draws whatever the overrides below pass
    // on.
    explicit ThemeStyle(const AppTheme &theme)
        : QProxyStyle(QStyleFactory::create(u"Fusion"_s))
        , m_theme(theme)
    {
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // A line edit without a frame falls through to the base style and so gets no outline.
        // PE_Frame is asked for by other framed widgets as well, hence the check for a text field.
        if (element == PE_PanelLineEdit && hasFrame(option))
            drawTextField(option, painter);
        else if (element == PE_Frame && isScrollingTextField(widget))
            drawTextField(option, painter);
        else if (element == PE_IndicatorCheckBox && hasRole(widget, ThemeRole::switchToggle))
            drawSwitch(option, painter);
        else if (element == PE_FrameFocusRect)
            drawKeyboardFocus(option, painter, widget);
        else
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // An icon button shows nothing of its own focus: reached by the keyboard it gets the ring a
    // focused field has.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        // The base style draws first, so that the ring lies on top of the button.
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_ToolButton && showsKeyboardFocus(option))
            drawFocusRing(QRectF(option->rect), fieldRadius, painter);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // A switch is a tick box with a larger indicator: 44 + 2 * 3 = 50 by 24 + 2 * 3 = 30
        // pixels. drawSwitch takes the same margin off again, so both must use switchFocusMargin.
        if (hasRole(widget, ThemeRole::switchToggle)) {
            if (metric == PM_IndicatorWidth)
                return switchWidth + 2 * switchFocusMargin;
            if (metric == PM_IndicatorHeight)
                return switchHeight + 2 * switchFocusMargin;
        }
        if (metric == PM_DefaultFrameWidth && isScrollingTextField(widget))
            return scrollingFieldFrameWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    static bool hasFrame(const QStyleOption *option)
    {
        // The cast gives null for an option of another type, which then counts as frameless; a
        // line width of 0 marks a field whose frame is turned off.
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        return frame && frame->lineWidth > 0;
    }

    static bool showsKeyboardFocus(const QStyleOption *option)
    {
        // Focus alone is not enough: the second flag tells that focus is being moved by the
        // keyboard, so a mouse click brings up no ring.
        return option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange);
    }

    void drawFocusRing(const QRectF &rect, qreal radius, QPainter *painter, const QColor &color, qreal width) const
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(color, width));
        painter->setBrush(Qt::NoBrush);
        // A pen straddles its path, half on either side. Moving the path in by half the width
        // keeps the whole stroke within the rectangle, where it is not clipped: a 2 pixel ring
        // moves in by 1.
        const qreal inset = width / 2;
        painter->drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
        painter->restore();
    }

    // The base style's focus frame is a faint dotted or tinted line; buttons, tick boxes and
    // choices get the field's ring instead (icon buttons and switches draw theirs themselves).
    // A push button is ringed whole: a filled one inside its edge in its text colour, which
    // stands out on the fill, any other along its edge.
    void drawKeyboardFocus(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
    {
        const bool ringedElsewhere = qobject_cast<const QToolButton *>(widget) || hasRole(widget, ThemeRole::switchToggle);
        if (!showsKeyboardFocus(option) || ringedElsewhere)
            return;
        const auto *button = qobject_cast<const QPushButton *>(widget);
        if (!button) {
            drawFocusRing(QRectF(option->rect), focusFrameRadius, painter);
            return;
        }
        // Taken from the button itself, not from the option, so that the ring follows the outer
        // edge. Half the height makes round ends: the sheet's 18 + 2 * 7 padding + 2 * 1 border is
        // 34 high, giving 17, the sheet's own border radius.
        const QRectF edge(button->rect());
        const qreal radius = edge.height() / 2;
        if (isFilled(button)) {
            // Leaves 3 pixels of fill outside the ring. On a button 34 high the rectangle shrinks
            // to 28 and the radius from 17 to 14, so the curves stay parallel to the edge.
            const qreal inset = buttonFocusRingWidth + 1;
            drawFocusRing(edge.adjusted(inset, inset, -inset, -inset), radius - inset, painter, m_theme.onFilledButton,
                          buttonFocusRingWidth);
        } else {
            drawFocusRing(edge, radius, painter, m_theme.focusedOutline, buttonFocusRingWidth);
        }
    }

    void drawFocusRing(const QRectF &rect, qreal radius, QPainter *painter) const
    {
        drawFocusRing(rect, radius, painter, m_theme.focusedOutline, focusedFieldOutlineWidth);
    }

    static bool isFilled(const QPushButton *button)
    {
        // Mirrors the style sheet, where outlined and flat buttons have a transparent background.
        // If the two disagree, a ring in the filled button's text colour can land on a surface it
        // does not stand out from.
        return !button->isFlat() && !hasRole(button, ThemeRole::outlinedButton);
    }

    static bool isScrollingTextField(const QWidget *widget)
    {
        // The two editors do not derive from one another, so each needs its own cast.
        return qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget);
    }

    void drawTextField(const QStyleOption *option, QPainter *painter) const
    {
        // Unlike the rings, the outline answers to focus however it came, by mouse as well as by
        // keyboard.
        const bool focused = option->state.testFlag(State_HasFocus);
        const qreal width = focused ? focusedFieldOutlineWidth : fieldOutlineWidth;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(focused ? m_theme.focusedOutline : m_theme.outline, width));
        // The fill comes from the option's palette, not from the theme, so a field with a palette
        // of its own keeps its colour.
        painter->setBrush(option->palette.brush(QPalette::Base));
        const qreal inset = width / 2;
        painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), fieldRadius,
                                 fieldRadius);
        painter->restore();
    }

    // The track with its thumb: large and at the end when on; small, at the start and with an
    // outlined track when off.
    void drawSwitch(const QStyleOption *option, QPainter *painter) const
    {
        const bool on = option->state.testFlag(State_On);
        // The extra half pixel puts the 1 pixel outline on whole pixels. In the 50 by 30 indicator
        // the track is then 43 by 23, from 3.5 to 46.5 across, with a radius of 11.5.
        const qreal edge = switchFocusMargin + 0.5;
        const QRectF track = QRectF(option->rect).adjusted(edge, edge, -edge, -edge);
        const qreal radius = track.height() / 2;
        // The margin sets the thumb's size as well as its place. On: 23 - 2 * 3 = 17 wide,
        // starting at 46.5 - 3 - 17 = 26.5. Off: 23 - 2 * 6 = 11 wide, starting at 3.5 + 6 = 9.5.
        const qreal margin = on ? 3 : 6;
        const qreal thumb = track.height() - 2 * margin;
        const qreal thumbX = on ? track.right() - margin - thumb : track.left() + margin;

        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Applies to the track and the thumb alike, until the painter is restored.
        if (!option->state.testFlag(State_Enabled))
            painter->setOpacity(disabledOpacity);
        painter->setPen(on ? QPen(Qt::NoPen) : QPen(m_theme.switchOffThumb, 1));
        painter->setBrush(on ? m_theme.switchOnTrack : m_theme.switchOffTrack);
        painter->drawRoundedRect(track, radius, radius);
        painter->setPen(Qt::NoPen);
        painter->setBrush(on ? m_theme.switchOnThumb : m_theme.switchOffThumb);
        painter->drawEllipse(QRectF(thumbX, track.top() + margin, thumb, thumb));
        painter->restore();
        // Drawn after the restore, so the dimming cannot reach it. The 2 pixel ring takes the
        // outer part of the 3 pixel margin, which leaves a gap of at least 1 pixel to the track.
        if (showsKeyboardFocus(option))
            drawFocusRing(QRectF(option->rect), radius + switchFocusMargin, painter, m_theme.focusedOutline,
                          buttonFocusRingWidth);
    }

    // A copy, so the style does not depend on how long the theme that created it lives.
    AppTheme m_theme;
};

// The portal's Read answers a variant that holds the value, some versions a variant in a variant.
QVariant unwrap(QVariant value)
{
    // Peels off as many layers as there are; a value that is not wrapped, or an invalid one, comes
    // back as it is.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

const auto portalService = u"org.freedesktop.portal.Desktop"_s;
const auto portalPath = u"/org/freedesktop/portal/desktop"_s;
const auto portalSettings = u"org.freedesktop.portal.Settings"_s;
const auto appearanceGroup = u"org.freedesktop.appearance"_s;
const auto colorSchemeKey = u"color-scheme"_s;
constexpr uint prefersDarkValue = 1; // 0: no preference, 1: dark, 2: light

// Runs a function with the application's palette, the theme's, whenever the widget's palette
// changes (a new theme reaches children so). The widget's own palette is not the one to read: a
// style sheet of the widget changes it as well.
class PaletteFollower final : public QObject {
public:
    // Being a child of the widget, the follower is deleted with it, so the widget pointer needs no
    // check.
    PaletteFollower(QWidget *widget, std::function<void(const QPalette &)> apply)
        : QObject(widget)
        , m_widget(widget)
        , m_apply(std::move(apply))
    {
        // The function also runs right here, before the constructor returns, so whatever it uses
        // must already be set up.
        widget->installEventFilter(this);
        m_apply(QApplication::palette(widget));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool paletteChange
            = event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
        if (watched == m_widget && paletteChange)
            m_apply(QApplication::palette(m_widget));
        // The event is only watched: false lets it go on to the widget, which needs it to update
        // itself.
        return false;
    }

private:
    QWidget *m_widget;
    std::function<void(const QPalette &)> m_apply;
};

} // namespace

void followPalette(QWidget *widget, std::function<void(const QPalette &)> apply)
{
    // The widget owns the follower, so the pointer is not kept. A second call for the same widget
    // adds a second follower beside the first instead of replacing it.
    new PaletteFollower(widget, std::move(apply));
}

void setPaletteStyleSheet(QWidget *widget, std::function<QString(const QPalette &)> sheet)
{
    followPalette(widget, [widget, sheet = std::move(sheet)](const QPalette &colors) {
        const QString text = sheet(colors);
        // Setting a sheet can change the widget's palette and so bring the follower back here. The
        // comparison ends that loop, as the same colours give the same text, and spares the widget
        // a needless restyling.
        if (text != widget->styleSheet())
            widget->setStyleSheet(text);
    });
}

AppTheme AppTheme::lightTheme()
{
    // A colour given as a plain 0xRRGGBB number is opaque. The filled button's colour has to be,
    // since its hover and pressed shades are mixed without regard to alpha.
    return {
        .primary = QColor(0xA62D34),
        .onPrimary = QColor(Qt::white),
        .secondary = QColor(0x7A1F2B),
        .surface = QColor(0xFFFAF9),
        .fieldFill = QColor(0xFFFAF9),
        .onSurface = QColor(0x4B2329),
        .secondaryText = QColor(0x86666A),
        .background = QColor(0xFCF1EF),
        .outline = QColor(0xE8CFD1),
        .focusedOutline = QColor(0xCF5561),
        // Darker than the usual red, green and amber, which stay below 4.5:1 on these surfaces.
        .error = QColor(0xB91C1C),
        .success = QColor(0x166B57),
        .warning = QColor(0x8A5A00),
        .filledButton = QColor(0xA62D34),
        .onFilledButton = QColor(Qt::white),
        .switchOnThumb = QColor(Qt::white),
        .switchOnTrack = QColor(0xA62D34),
        .switchOffThumb = QColor(0x86666A),
        .switchOffTrack = QColor(0xF7ECEB),
    };
}

AppTheme AppTheme::darkTheme()
{
    // Also the base of the secondary text and of the thumb of a switch that is off. Those and the
    // outline are translucent and take on some of the surface beneath them.
    const QColor paleText(0xFFF0F1);
    return {
        .primary = QColor(0xFFB2B9),
        .onPrimary = QColor(0x2A0F15),
        .secondary = QColor(0xA62D34),
        .surface = QColor(0x4F1B25),
        .fieldFill = QColor(0x3B131B),
        .onSurface = paleText,
        .secondaryText = withOpacity(paleText, 0.7),
        .background = QColor(0x2A0F15),
        .outline = withOpacity(QColor(0xFFBCC2), 0.16),
        .focusedOutline = QColor(0xFFB2B9),
        // Lighter than the usual red and green, which stay below 4.5:1 on these surfaces.
        .error = QColor(0xFF8A80),
        .success = QColor(0x6EE7B7),
        .warning = QColor(0xEFC977),
        // Filled buttons keep the light theme's red in the dark, and so its white text.
        .filledButton = QColor(0xA62D34),
        .onFilledButton = QColor(Qt::white),
        .switchOnThumb = QColor(0x2A0F15),
        .switchOnTrack = QColor(0xFFB2B9),
        .switchOffThumb = withOpacity(paleText, 0.7),
        .switchOffTrack = QColor(0x3B131B),
    };
}

// Finds the theme from the palette alone, so that code which is handed just a palette can get at
// colours no palette role holds. The returned reference stays valid, as both themes are built once
// and kept.
const AppTheme &AppTheme::forPalette(const QPalette &palette)
{
    static const AppTheme light = lightTheme();
    static const AppTheme dark = darkTheme();
    // Lightness runs from 0 to 255. The light background comes to about 245 and the dark one to
    // about 28; a new background must stay on its side of 128, or the wrong theme is picked.
    return palette.color(QPalette::Window).lightness() < 128 ? dark : light;
}

QPalette AppTheme::palette() const
{
    QPalette palette;
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, background},
        {QPalette::WindowText, onSurface},
        {QPalette::Base, fieldFill},
        {QPalette::AlternateBase, surface},
        {QPalette::Text, onSurface},
        {QPalette::PlaceholderText, secondaryText},
        {QPalette::Button, surface},
        {QPalette::ButtonText, onSurface},
        {QPalette::Highlight, primary},
        {QPalette::HighlightedText, onPrimary},
        {QPalette::Link, primary},
        {QPalette::LinkVisited, secondary},
        {QPalette::ToolTipBase, surface},
        {QPalette::ToolTipText, onSurface},
        {QPalette::Mid, outline},
    };
    // Without a group, setColor sets the active, inactive and disabled colours together. The
    // disabled ones below must therefore come after this loop, or it would overwrite them.
    for (const auto &[role, color] : roles)
        palette.setColor(role, color);
    const QColor disabledText = withOpacity(onSurface, disabledOpacity);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

QString AppTheme::styleSheet() const
{
    // The braces belong to the search text, so {primary} does not match within {primaryHover} and
    // the order of the entries does not matter. A placeholder added to the template needs an entry
    // here, or it stays in the sheet as it is. A hover colour replaces the background instead of
    // lying over it: a filled button gets a ready mixed opaque shade, while the transparent
    // buttons get a translucent one.
    const std::pair<QString, QColor> colors[] = {
        {u"{surface}"_s, surface},
        {u"{outline}"_s, outline},
        {u"{secondaryText}"_s, secondaryText},
        {u"{error}"_s, error},
        {u"{success}"_s, success},
        {u"{warning}"_s, warning},
        {u"{onPrimary}"_s, onPrimary},
        {u"{primary}"_s, primary},
        {u"{focusedOutline}"_s, focusedOutline},
        {u"{filledButton}"_s, filledButton},
        {u"{onFilledButton}"_s, onFilledButton},
        {u"{filledButtonHover}"_s, blend(filledButton, onFilledButton, 0.08)},
        {u"{filledButtonPressed}"_s, blend(filledButton, onFilledButton, 0.12)},
        {u"{primaryHover}"_s, withOpacity(primary, 0.08)},
        {u"{primaryPressed}"_s, withOpacity(primary, 0.12)},
        {u"{disabledFill}"_s, withOpacity(onSurface, 0.12)},
        {u"{disabledText}"_s, withOpacity(onSurface, disabledOpacity)},
    };
    QString sheet = styleSheetTemplate;
    for (const auto &[placeholder, color] : colors)
        sheet.replace(placeholder, css(color));
    return sheet;
}

QStyle *AppTheme::createStyle() const
{
    // The style has no parent; it belongs to the caller until something such as
    // QApplication::setStyle takes it over.
    return new ThemeStyle(*this);
}

void AppTheme::applyToApplication() const
{
    // Needs an existing application object. The style comes first because setting one can reset
    // the application's palette, which would undo the theme's colours. The application takes
    // ownership of the new style and deletes the one it had, so pointers to the old style must not
    // be kept.
    QApplication::setStyle(createStyle());
    QApplication::setPalette(palette());
    qApp->setStyleSheet(styleSheet());
}

void AppTheme::setRole(QWidget *widget, ThemeRole role)
{
    // There is one property, so a widget has one role at a time and a new role replaces the old
    // one.
    widget->setProperty(roleProperty, roleName(role));
    // Style sheets match properties when a widget is polished: polish again for a shown widget.
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    // A role can change borders and padding, or a tick box's indicator size, so the layout has to
    // ask for the size again before the repaint.
    widget->updateGeometry();
    widget->update();
}

PortalColorScheme::PortalColorScheme(const QDBusConnection &bus, QObject *parent)
    : SystemColorScheme(parent)
{
    // A copy refers to the same bus connection; it is made because connect is not a const
    // function.
    QDBusConnection connection(bus);
    // Subscribing before the first read means that a change made in between is not missed. The
    // slot is found by its text, so its name and parameter type must match the declaration. A
    // failure is just logged, and the read below still goes ahead.
    if (!connection.connect(portalService, portalPath, portalSettings, u"SettingChanged"_s, this,
                            SLOT(onSettingChanged(QDBusMessage))))
        qCDebug(lcUi).noquote() << "Cannot follow the desktop colour scheme:" << connection.lastError().message();

    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, u"Read"_s);
    read.setArguments({appearanceGroup, colorSchemeKey});
    // The call does not block: until the answer comes, the scheme keeps its initial value. The
    // watcher is a child of this object and the handler is bound to it, so neither outlives it.
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // Without a portal, or without this setting, the call ends in an error and the scheme
        // stays as it was, with no signal.
        if (reply.type() != QDBusMessage::ReplyMessage) {
            qCDebug(lcUi).noquote() << "No desktop colour scheme from the settings portal:" << reply.errorMessage();
            return;
        }
        // An answer without arguments gives an invalid value here, which setValue reads as not
        // dark.
        setValue(reply.arguments().value(0));
    });
}

void PortalColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The signal carries the group, the key and the new value, and it comes for the desktop's
    // other settings too. The size is checked first, so that the indexing cannot run past the end.
    if (arguments.size() == 3 && arguments[0].toString() == appearanceGroup && arguments[1].toString() == colorSchemeKey)
        setValue(arguments[2]);
}

void PortalColorScheme::setValue(const QVariant &value)
{
    // No preference, light and anything that is not a number all count as not dark, so a move from
    // 0 to 2 signals nothing while one from 1 to 2 does.
    const bool dark = unwrap(value).toUInt() == prefersDarkValue;
    if (dark == m_dark)
        return;
    // Stored before the signal, so that a receiver asking for the scheme already gets the new
    // value.
    m_dark = dark;
    Q_EMIT changed();
}
