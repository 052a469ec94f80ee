/*
 * Derives the height of a scroll area from its content. The surrounding layout asks for a height
 * at some width, heightForWidth() puts that question to the content's layout and caps the answer,
 * and the event filter has the surrounding layout ask again when the content changes.
 */
#include "ui/widgets/fitting_scroll_area.h"

#include <QEvent>
#include <QLayout>

FittingScrollArea::FittingScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FittingScrollArea::setContent(QWidget *content)
{
    // The scroll area takes ownership of the content and deletes the one it held before.
    setWidget(content);
    content->installEventFilter(this);
}

int FittingScrollArea::heightForWidth(int width) const
{
    const QWidget *content = widget();
    if (!content || !content->layout())
        return 0;
    // The frame lies on both sides: it is taken off the width given to the content and added to
    // the resulting height.
    const int frame = 2 * frameWidth();
    const QLayout *layout = content->layout();
    const int contentHeight = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width - frame)
                                                          : layout->totalSizeHint().height();
    return qMin(contentHeight + frame, maximumHeight());
}

QSize FittingScrollArea::sizeHint() const
{
    const int width = QScrollArea::sizeHint().width();
    // Once visible, the real width counts, since wrapped content can need another height there
    // than at the hinted width.
    return {width, heightForWidth(isVisible() ? this->width() : width)};
}

QSize FittingScrollArea::minimumSizeHint() const
{
    // The minimum height equals the preferred one, so a layout does not squeeze the area while its
    // content would fit.
    return {QScrollArea::minimumSizeHint().width(), sizeHint().height()};
}

// Content that changes what it holds asks its own layout again, not the one this area sits in.
bool FittingScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}
