/*
 * Switches off Qt's guessing of markup for labels, tooltips and message boxes, and doubles
 * ampersands for button texts.
 */
#include "ui/widgets/plain_text.h"

#include <QMessageBox>
#include <QTextDocument>

PlainLabel::PlainLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

PlainLabel::PlainLabel(const QString &text, QWidget *parent)
    : PlainLabel(parent)
{
    setText(text);
}

QString buttonLabel(QString text)
{
    return text.replace(u'&', QStringLiteral("&&"));
}

QString plainToolTip(const QString &text)
{
    // An empty text stays empty, since Qt shows no tooltip for it; converted, it would be
    // non-empty markup.
    return text.isEmpty() ? text : Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

void showPlainText(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
}
