/*
 * Turns a text style into a pixel size and a weight and puts these onto fonts, widgets and new
 * labels. Both the widget and the label path end in styledFont, which keeps the font's family and
 * other traits as the caller had them.
 */
#include "ui/shell/text_styles.h"

#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"

#include <QLabel>

namespace {

struct StyleMetrics {
    int pixelSize;
    QFont::Weight weight;
};

StyleMetrics metricsOf(TextStyle style)
{
    switch (style) {
    case TextStyle::title:
        return {16, QFont::DemiBold};
    case TextStyle::heading:
        return {20, QFont::DemiBold};
    case TextStyle::body:
        return {14, QFont::Medium};
    case TextStyle::small:
        return {12, QFont::Normal};
    case TextStyle::smallBold:
        return {11, QFont::DemiBold};
    }
    // Reached just by a value outside the enumerators; the switch has no default, so a compiler
    // can warn of an unhandled style.
    return {14, QFont::Normal};
}

} // namespace

void applyTextStyle(QWidget *widget, TextStyle style)
{
    widget->setFont(styledFont(widget->font(), style));
}

QFont styledFont(QFont font, TextStyle style)
{
    const StyleMetrics metrics = metricsOf(style);
    font.setPixelSize(metrics.pixelSize);
    font.setWeight(metrics.weight);
    return font;
}

QLabel *createStyledLabel(QWidget *parent, TextStyle style, bool secondary)
{
    auto *label = new PlainLabel(parent);
    label->setWordWrap(true);
    applyTextStyle(label, style);
    if (secondary)
        AppTheme::setRole(label, ThemeRole::secondaryText);
    return label;
}
