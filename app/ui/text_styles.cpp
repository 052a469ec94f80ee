/*
 * Maps each text style to a pixel size and weight and puts them on widgets. createStyledLabel()
 * builds on applyTextStyle(), which takes its numbers from specOf().
 */
#include "ui/text_styles.h"

#include "ui/theme.h"

#include <QLabel>

namespace {

struct StyleSpec {
    int pixelSize;
    QFont::Weight weight;
};

StyleSpec specOf(TextStyle style)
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
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // about an unhandled style.
    return {14, QFont::Normal};
}

} // namespace

void applyTextStyle(QWidget *widget, TextStyle style)
{
    const StyleSpec spec = specOf(style);
    // Starting from the widget's own font keeps its family and other attributes.
    QFont font = widget->font();
    font.setPixelSize(spec.pixelSize);
    font.setWeight(spec.weight);
    widget->setFont(font);
}

QLabel *createStyledLabel(QWidget *parent, TextStyle style, bool secondary)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    applyTextStyle(label, style);
    if (secondary)
        AppTheme::setRole(label, ThemeRole::secondaryText);
    return label;
}
