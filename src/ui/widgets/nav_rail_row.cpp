/*
 * Paints a rail entry whose highlight is a strength from 0 to 1. setCurrent() sends m_fade towards
 * one end, each step stores m_highlight and requests a repaint, and paintEvent() uses the value as
 * the opacity of the box, while text colour and weight switch at once. A click alone does not make
 * a row current; that takes a call of setCurrent().
 */
#include "ui/widgets/nav_rail_row.h"

#include "ui/widgets/color_tint.h"
#include "ui/widgets/pixel_font.h"

#include <QPainter>

namespace {

constexpr int rowHeight = 36;
constexpr int iconPixels = 15;
constexpr int padding = 12;
constexpr int iconGap = 10;
constexpr int radius = 10;
constexpr int fadeMs = 150;
constexpr qreal labelPixels = 12.5;

} // namespace

NavRailRow::NavRailRow(LineIcon icon, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setCursor(Qt::PointingHandCursor);
    // Repaints the row when the mouse enters or leaves, which the underMouse() test in
    // paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(pixelFont(font(), labelPixels, QFont::Medium));
    m_fade.setDuration(fadeMs);
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_highlight = value.toReal();
        update();
    });
}

void NavRailRow::setCurrent(bool current)
{
    if (m_current == current)
        return;
    m_current = current;
    setFont(pixelFont(font(), labelPixels, current ? QFont::DemiBold : QFont::Medium));
    m_fade.stop();
    const qreal target = current ? 1.0 : 0.0;
    // A hidden row jumps to the end value, so that it does not appear in the middle of a fade.
    if (!isVisible()) {
        m_highlight = target;
        return;
    }
    // Starts from the present strength: a fade turned back at 0.4 continues from there without a
    // jump.
    m_fade.setStartValue(m_highlight);
    m_fade.setEndValue(target);
    m_fade.start();
}

QSize NavRailRow::sizeHint() const
{
    // The fixed parts add up to 2 * 12 + 15 + 10 = 49 pixels beside the label.
    return {2 * padding + iconPixels + iconGap + fontMetrics().horizontalAdvance(text()), rowHeight};
}

void NavRailRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The extra pixel at the bottom leaves room for the shadow: in a row 36 high the box ends at
    // 34 and the shadow, moved down by 1.5, at 35.5.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -2);
    // The hover tint waits until a highlight has faded out completely, so the two do not mix.
    if (m_highlight > 0) {
        // Multiplies with the shadow's own alpha: at a strength of 0.5 its 0.08 becomes 0.04.
        painter.setOpacity(m_highlight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(palette().color(QPalette::Shadow), 0.08));
        painter.drawRoundedRect(box.translated(0, 1.5), radius, radius);
        painter.setBrush(palette().color(QPalette::AlternateBase));
        painter.drawRoundedRect(box, radius, radius);
        // Icon and label are drawn at full opacity during a fade too.
        painter.setOpacity(1);
    } else if (underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(palette().color(QPalette::WindowText), 0.05));
        painter.drawRoundedRect(box, radius, radius);
    }
    const QColor textColor = m_current ? palette().color(QPalette::WindowText) : palette().color(QPalette::PlaceholderText);
    const QRect iconRect(padding, (height() - iconPixels) / 2, iconPixels, iconPixels);
    lineIcon(m_icon, textColor).paint(&painter, iconRect);
    painter.setPen(textColor);
    const QRect textRect = rect().adjusted(padding + iconPixels + iconGap, 0, -padding, 0);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}
