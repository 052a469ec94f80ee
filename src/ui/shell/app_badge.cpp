/*
 * Draws a short label inside a rounded pill whose colours follow its variant and the current
 * palette. setBadge() stores the variant and text, and paintEvent() works the colours out again at
 * each paint, so a palette change needs no stored colours updated.
 */
#include "ui/shell/app_badge.h"

#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"

#include <QPainter>

namespace {

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// One colour gives all three parts: 12 % opacity for the fill, 30 % for the border and the colour
// itself for the text.
AppBadge::Colors tinted(const QColor &color)
{
    return {withAlpha(color, 0.12), withAlpha(color, 0.30), color};
}

} // namespace

AppBadge::AppBadge(const QString &label, AppBadgeVariant variant, QWidget *parent)
    : PlainLabel(parent)
{
    applyTextStyle(this, TextStyle::smallBold);
    setContentsMargins(8, 2, 8, 2);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setBadge(label, variant);
}

void AppBadge::setBadge(const QString &label, AppBadgeVariant variant)
{
    m_variant = variant;
    setText(label);
    // A new variant with the same text still has to be repainted.
    update();
}

AppBadge::Colors AppBadge::colorsFor(AppBadgeVariant variant, const QPalette &palette)
{
    switch (variant) {
    case AppBadgeVariant::outline: {
        const QColor secondary = palette.color(QPalette::PlaceholderText);
        return {Qt::transparent, palette.color(QPalette::Mid), secondary.isValid() ? secondary : QColor(Qt::gray)};
    }
    case AppBadgeVariant::primary:
        return tinted(palette.color(QPalette::Highlight));
    case AppBadgeVariant::success:
        return tinted(AppTheme::forPalette(palette).success);
    case AppBadgeVariant::warning:
        return tinted(AppTheme::forPalette(palette).warning);
    case AppBadgeVariant::destructive:
        return tinted(AppTheme::forPalette(palette).error);
    }
    return tinted(palette.color(QPalette::Highlight));
}

void AppBadge::paintEvent(QPaintEvent *)
{
    const Colors colors = colorsFor(m_variant, palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards keeps the 1 px border sharp and inside the widget: a height of 20 gives
    // a pill of 19 with a corner radius of 9.5.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(colors.border, 1));
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(colors.text);
    painter.drawText(contentsRect(), Qt::AlignCenter, text());
}
