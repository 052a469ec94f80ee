#pragma once

#include <QFont>

class QLabel;
class QWidget;

// The text styles of the settings-like screens, in logical pixels.
enum class TextStyle {
    title,     // section headings: 16, semi-bold
    heading,   // headings inside a card: 20, semi-bold
    body,      // row labels: 14, medium
    small,     // descriptions and footnotes: 12
    smallBold, // badges: 11, semi-bold
};

void applyTextStyle(QWidget *widget, TextStyle style);
// The font in the style, for text a widget draws itself.
QFont styledFont(QFont font, TextStyle style);
// A label in the given style; secondary labels take the theme's secondary text colour.
QLabel *createStyledLabel(QWidget *parent, TextStyle style, bool secondary = false);
