/*
 * Measures and paints a key label by hand, taking its colours from the palette at each repaint.
 */
#include "ui/widgets/kbd_pill.h"

#include "ui/widgets/pixel_font.h"

#include <QFontDatabase>
#include <QPainter>

KbdPill::KbdPill(const QString &label, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
{
    setFont(pixelFont(QFontDatabase::systemFont(QFontDatabase::FixedFont), 10));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Mouse events pass through to what lies beneath, so a pill placed on a clickable widget does
    // not block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void KbdPill::setLabel(const QString &label)
{
    if (m_label == label)
        return;
    m_label = label;
    // The new label may need another width, so the layout has to ask sizeHint() again; update()
    // repaints even if the size stays the same.
    updateGeometry();
    update();
}

QSize KbdPill::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int height = metrics.height() + 4;
    // At least as wide as high, so a short label gets a square cap: a font height of 14 makes it
    // 18 by 18 or wider.
    return {qMax(height, metrics.horizontalAdvance(m_label) + 10), height};
}

void KbdPill::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset keeps the whole one-pixel outline inside the widget and on pixel
    // centres.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(rect(), Qt::AlignCenter, m_label);
}
