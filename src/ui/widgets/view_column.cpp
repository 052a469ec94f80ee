/*
 * Nests a scroll area, a page and a column of limited width inside the view, and leaves the
 * column's layout for the caller to fill. The view must not have a layout yet.
 */
#include "ui/widgets/view_column.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int maximumColumnWidth = 820;

} // namespace

QVBoxLayout *createViewColumn(QWidget *view)
{
    auto *outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(view);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *page = new QWidget(scroll);
    auto *centring = new QHBoxLayout(page);
    centring->setContentsMargins(24, 20, 24, 80);
    auto *column = new QWidget(page);
    column->setMaximumWidth(maximumColumnWidth);
    centring->addStretch();
    // Only the column has a stretch factor, so it grows first, up to its maximum. A page 1000 wide
    // leaves 952 inside the margins: 820 for the column and 66 on either side.
    centring->addWidget(column, 1);
    centring->addStretch();
    // The column lies on the panel's own background.
    scroll->setWidget(page);
    // QScrollArea::setWidget turns this filling on, so it has to be switched off afterwards.
    page->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}
