#pragma once

#include <QColor>

// The colour at the given opacity.
QColor withAlpha(QColor color, qreal alpha);
// The colour at a fraction of its own opacity.
QColor fainter(const QColor &color, qreal fraction);
