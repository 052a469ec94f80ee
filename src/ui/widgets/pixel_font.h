#pragma once

#include <QFont>

// The font of a widget at a size in logical pixels (a macOS point is one), so that texts keep the
// sizes they were laid out for at any screen resolution.
QFont pixelFont(const QFont &base, qreal pixels, QFont::Weight weight = QFont::Normal);
// Sets the widget's font to pixelFont of its own.
void setPixelFont(QWidget *widget, qreal pixels, QFont::Weight weight = QFont::Normal);
