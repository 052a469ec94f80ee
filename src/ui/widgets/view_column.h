#pragma once

class QVBoxLayout;
class QWidget;

// Makes the view one scrollable column, at most 820 pixels wide and centred at the top, with 24
// pixels of margin left and right, 20 at the top and 80 at the bottom; returns the column's layout.
QVBoxLayout *createViewColumn(QWidget *view);
