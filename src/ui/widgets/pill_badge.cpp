/*
 * Draws a short label in a rounded box whose size follows its text. The setters only store state
 * and schedule a repaint. Each paint asks colorsFor for colours from the palette of that moment,
 * so no colours are kept that a palette change could make stale. A text change must also renew the
 * layout, because sizeHint depends on the text, while a variant changes colours only.
 */
#include "ui/widgets/pill_badge.h"

#include "ui/shell/theme.h"
#include "ui/widgets/color_tint.h"
#include "ui/widgets/pixel_font.h"

#include <QPainter>

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 3;

} // namespace

PillBadge::Colors PillBadge::colorsFor(PillBadgeVariant variant, const QPalette &palette)
{
    // One base colour gives all three parts, so a variant only has to name that colour.
    const auto tinted = [](const QColor &color) { return Colors {withAlpha(color, 0.12), withAlpha(color, 0.3), color}; };
    switch (variant) {
    case PillBadgeVariant::primary:
        return tinted(palette.color(QPalette::Highlight));
    case PillBadgeVariant::success:
        return tinted(AppTheme::forPalette(palette).success);
    case PillBadgeVariant::warning:
        return tinted(AppTheme::forPalette(palette).warning);
    case PillBadgeVariant::destructive:
        return tinted(AppTheme::forPalette(palette).error);
    case PillBadgeVariant::outline:
        break;
    }
    return {Qt::transparent, palette.color(QPalette::Mid), palette.color(QPalette::PlaceholderText)};
}

PillBadge::PillBadge(PillBadgeVariant variant, QWidget *parent)
    : QWidget(parent)
    , m_variant(variant)
{
    setFont(pixelFont(font(), 11, QFont::DemiBold));
    // Fixed in both directions holds the badge at its sizeHint inside a layout, which is why
    // setText must call updateGeometry.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillBadge::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void PillBadge::setVariant(PillBadgeVariant variant)
{
    m_variant = variant;
    update();
}

QSize PillBadge::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A text 40 wide in a font 14 high gives 56 by 20.
    return {metrics.horizontalAdvance(m_text) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

void PillBadge::paintEvent(QPaintEvent *)
{
    const Colors colors = colorsFor(m_variant, palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-pixel pen is centred on the outline, so the inset of half a pixel keeps the border
    // sharp and inside the widget. At 56 by 20 the box is 55 by 19 and the radius 9.5, which makes
    // the ends half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(colors.border);
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(colors.text);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
