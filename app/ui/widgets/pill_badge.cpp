/*
 * Draws a short text in a pill-shaped badge that sizes itself to the text. Setters store the new
 * state and request a repaint; paintEvent() then derives the colours from variant and palette, so
 * nothing about colour is cached.
 */
#include "ui/widgets/pill_badge.h"

#include "ui/widgets/color_tint.h"
#include "ui/widgets/pixel_font.h"

#include <QPainter>

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 3;

struct BadgeColors {
    QColor fill;
    QColor border;
    QColor text;
};

BadgeColors colorsOf(PillBadgeVariant variant, const QPalette &palette)
{
    // One base colour gives all three parts: a faint fill, a stronger border and the text in the
    // colour itself.
    const auto tinted = [](const QColor &color) { return BadgeColors {withAlpha(color, 0.12), withAlpha(color, 0.3), color}; };
    switch (variant) {
    case PillBadgeVariant::primary:
        return tinted(palette.color(QPalette::Highlight));
    case PillBadgeVariant::success:
        return tinted(QColor(0x21836B));
    case PillBadgeVariant::warning:
        return tinted(QColor(0xEFC977));
    case PillBadgeVariant::destructive:
        return tinted(QColor(0xDC2626));
    case PillBadgeVariant::outline:
        break;
    }
    return {Qt::transparent, palette.color(QPalette::Mid), palette.color(QPalette::PlaceholderText)};
}

} // namespace

PillBadge::PillBadge(PillBadgeVariant variant, QWidget *parent)
    : QWidget(parent)
    , m_variant(variant)
{
    setFont(pixelFont(font(), 11, QFont::DemiBold));
    // Fixed in both directions, so a layout keeps the badge at sizeHint() instead of stretching
    // it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PillBadge::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    // The size hint depends on the text, so the layout must ask again; a change of variant needs
    // only the repaint.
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
    // A text 40 wide and 14 high gives 56 by 20.
    return {metrics.horizontalAdvance(m_text) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

void PillBadge::paintEvent(QPaintEvent *)
{
    const BadgeColors colors = colorsOf(m_variant, palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels and keeps it inside the
    // widget. A height of 20 leaves a box of 19 and a radius of 9.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(colors.border);
    painter.setBrush(colors.fill);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    painter.setPen(colors.text);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}
