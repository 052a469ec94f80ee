/*
 * Derives translucent variants of a colour by replacing or scaling its alpha.
 */
#include "ui/widgets/color_tint.h"

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QColor fainter(const QColor &color, qreal fraction)
{
    return withAlpha(color, color.alphaF() * fraction);
}
