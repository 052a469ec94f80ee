#pragma once

#include <QLabel>
#include <QString>

class QMessageBox;

// Text that comes from outside the program (record entries, file names, chat titles, patient
// names, server answers) is shown exactly as written: Qt would otherwise take text that looks
// like markup for rich text and, for example, hide a span coloured like the background. Every
// label of the screens is one of these, so no label guesses.
class PlainLabel : public QLabel {
public:
    explicit PlainLabel(QWidget *parent = nullptr);
    explicit PlainLabel(const QString &text, QWidget *parent = nullptr);
};

// The text for a button's or check box's label that shows it as written: a single "&" would mark
// the next letter as the keyboard shortcut and vanish.
QString buttonLabel(QString text);
// A tooltip that shows the text as written (tooltips guess rich text as labels do).
QString plainToolTip(const QString &text);
// Shows the message box's texts as written.
void showPlainText(QMessageBox &box);
