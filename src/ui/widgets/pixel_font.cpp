/*
 * Copies a font and changes only its size, rounded to whole pixels, and its weight, so the family
 * and other traits carry over.
 */
#include "ui/widgets/pixel_font.h"

#include <QWidget>

QFont pixelFont(const QFont &base, qreal pixels, QFont::Weight weight)
{
    QFont font(base);
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

void setPixelFont(QWidget *widget, qreal pixels, QFont::Weight weight)
{
    widget->setFont(pixelFont(widget->font(), pixels, weight));
}
