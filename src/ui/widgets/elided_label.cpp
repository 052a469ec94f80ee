/*
 * Keeps the full text apart from the shown one, so each resize cuts it afresh.
 */
#include "ui/widgets/elided_label.h"

ElidedLabel::ElidedLabel(QWidget *parent)
    : PlainLabel(parent)
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(plainToolTip(text));
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // QLabel's own minimum width follows its text and would stop a layout from narrowing the
    // label.
    return {1, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideRight, width()));
}
