#include "ui/history/history_list.h"

#include "ui/history/history_entry_delegate.h"

#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyleOptionViewItem>

namespace {

// A list this short is measured whole at once, so that its heights are exact from the start.
constexpr int rowsMeasuredAtOnce = 100;
// How long one idle moment measures rows, short enough that input waits for no longer.
constexpr int backgroundSliceMs = 4;

} // namespace

HistoryList::HistoryList(HistoryEntryDelegate &delegate, QWidget *parent)
    : QAbstractItemView(parent)
    , m_delegate(delegate)
{
    setItemDelegate(&delegate);
    m_background.setInterval(0);
    connect(&m_background, &QTimer::timeout, this, &HistoryList::measureInBackground);
    connect(&delegate, &QAbstractItemDelegate::sizeHintChanged, this, &HistoryList::remeasure);
}

void HistoryList::setModel(QAbstractItemModel *model)
{
    QAbstractItemView::setModel(model);
    if (model) {
        connect(model, &QAbstractItemModel::rowsRemoved, this, &HistoryList::layOutRows);
        connect(model, &QAbstractItemModel::layoutChanged, this, &HistoryList::layOutRows);
    }
}

void HistoryList::reset()
{
    QAbstractItemView::reset();
    layOutRows();
}

void HistoryList::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    layOutRows();
}

void HistoryList::doItemsLayout()
{
    if (!isLaidOut())
        layOutRows();
    QAbstractItemView::doItemsLayout();
    Q_EMIT rowsMoved();
}

int HistoryList::modelRows() const
{
    return model() ? model()->rowCount(rootIndex()) : 0;
}

// Whether the heights are those of the model's rows at the list's width.
bool HistoryList::isLaidOut() const
{
    return m_heights.count() == modelRows() && m_width == viewport()->width();
}

// Every row starts with its estimated height; the row that was at the top keeps its place. A
// hidden list lays its rows out once it is shown, in its width then.
void HistoryList::layOutRows()
{
    if (!isVisible()) {
        m_heights.reset({});
        m_width = -1;
        return;
    }
    const Anchor kept = anchor();
    const int rows = modelRows();
    m_width = viewport()->width();
    QList<int> estimates;
    estimates.reserve(rows);
    for (int row = 0; row < rows; ++row)
        estimates.append(m_delegate.estimatedHeight(row, m_width));
    m_heights.reset(std::move(estimates));
    m_nextToMeasure = 0;
    if (rows <= rowsMeasuredAtOnce) {
        for (int row = 0; row < rows; ++row)
            m_heights.setMeasured(row, measuredHeight(row));
    } else if (!kept.atEnd && kept.row < rows) {
        // Measured before it is put back, it keeps its top where the user saw it.
        m_heights.setMeasured(kept.row, measuredHeight(kept.row));
    }
    restore(kept);
    rowsChanged();
    measureShown();
    if (!allRowsMeasured())
        m_background.start();
}

HistoryList::Anchor HistoryList::anchor() const
{
    const QScrollBar *bar = verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() >= bar->maximum())
        return {.atEnd = true};
    int row = m_heights.rowAt(bar->value());
    if (row < 0)
        return {};
    // A row measured as it comes into view at the top grows or shrinks upwards, away from the rows the user saw.
    if (!m_heights.isMeasured(row) && row + 1 < m_heights.count())
        ++row;
    return {.row = row, .offset = m_heights.top(row) - bar->value()};
}

// Puts the anchor back in its place; false when it could not stay there, the list having become
// too short.
bool HistoryList::restore(const Anchor &kept)
{
    updateGeometries();
    QScrollBar *bar = verticalScrollBar();
    const QScopedValueRollback anchoring(m_anchoring, true);
    if (kept.atEnd) {
        bar->setValue(bar->maximum());
        return true;
    }
    if (kept.row >= m_heights.count())
        return false;
    bar->setValue(m_heights.top(kept.row) - kept.offset);
    return bar->value() == m_heights.top(kept.row) - kept.offset;
}

void HistoryList::rowsChanged()
{
    viewport()->update();
    Q_EMIT rowsMoved();
}

int HistoryList::measuredHeight(int row) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return m_delegate.sizeHint(option, model()->index(row, 0, rootIndex())).height();
}

// Records the row's measured height; false when the estimate was right.
bool HistoryList::measureRow(int row)
{
    const int height = measuredHeight(row);
    const bool moved = height != m_heights.height(row);
    m_heights.setMeasured(row, height);
    return moved;
}

// Measures the rows not measured yet between the two, keeping the anchor in place.
void HistoryList::measure(int first, int last)
{
    const Anchor kept = anchor();
    bool moved = false;
    for (int row = qMax(first, 0); row <= last && row < m_heights.count(); ++row) {
        if (!m_heights.isMeasured(row))
            moved |= measureRow(row);
    }
    if (moved) {
        restore(kept);
        rowsChanged();
    }
}

bool HistoryList::allMeasured(int first, int last) const
{
    for (int row = first; row <= last; ++row) {
        if (!m_heights.isMeasured(row))
            return false;
    }
    return true;
}

// Measuring may move rows into view that were not; each round measures at least one row.
void HistoryList::measureShown()
{
    for (;;) {
        const int top = verticalOffset();
        const int first = m_heights.rowAt(top);
        const int last = m_heights.rowAt(top + viewport()->height() - 1);
        if (first < 0 || allMeasured(first, last))
            return;
        measure(first, last);
    }
}

// The rows shown are measured already, so measuring the others changes only the scroll bar.
void HistoryList::measureInBackground()
{
    QElapsedTimer slice;
    slice.start();
    const Anchor kept = anchor();
    bool moved = false;
    while (!allRowsMeasured() && !slice.hasExpired(backgroundSliceMs)) {
        const int row = m_heights.nextEstimated(m_nextToMeasure);
        moved |= measureRow(row);
        m_nextToMeasure = row + 1;
    }
    if (moved && !restore(kept))
        rowsChanged();
    if (allRowsMeasured())
        m_background.stop();
}

// The delegate says when a row changes its height, as when the editor opens in it or grows.
void HistoryList::remeasure(const QModelIndex &index)
{
    if (!index.isValid() || index.row() >= m_heights.count())
        return;
    const Anchor kept = anchor();
    m_heights.setMeasured(index.row(), measuredHeight(index.row()));
    restore(kept);
    rowsChanged();
}

QRect HistoryList::rowRect(int row) const
{
    return {0, m_heights.top(row) - verticalOffset(), viewport()->width(), m_heights.height(row)};
}

QRect HistoryList::visualRect(const QModelIndex &index) const
{
    if (!index.isValid() || index.row() >= m_heights.count())
        return {};
    return rowRect(index.row());
}

void HistoryList::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    if (!index.isValid() || index.row() >= m_heights.count())
        return;
    const int row = index.row();
    const int viewHeight = viewport()->height();
    // The row and the rows that show above it when it is at the bottom.
    measure(row, row);
    measure(m_heights.rowAt(m_heights.top(row) - viewHeight), row);
    const int top = m_heights.top(row);
    const int bottom = top + m_heights.height(row);
    const int shown = verticalOffset();
    int target = shown;
    switch (hint) {
    case EnsureVisible:
        if (top < shown)
            target = top;
        else if (bottom > shown + viewHeight)
            target = qMin(top, bottom - viewHeight);
        break;
    case PositionAtTop:
        target = top;
        break;
    case PositionAtBottom:
        target = bottom - viewHeight;
        break;
    case PositionAtCenter:
        target = (top + bottom - viewHeight) / 2;
        break;
    }
    verticalScrollBar()->setValue(target);
}

QModelIndex HistoryList::indexAt(const QPoint &point) const
{
    const int y = point.y() + verticalOffset();
    if (!model() || y < 0 || y >= m_heights.total() || point.x() < 0 || point.x() >= viewport()->width())
        return {};
    return model()->index(m_heights.rowAt(y), 0, rootIndex());
}

QModelIndex HistoryList::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const int rows = m_heights.count();
    if (!model() || rows == 0)
        return {};
    const int current = currentIndex().isValid() ? currentIndex().row() : 0;
    int row = current;
    switch (cursorAction) {
    case MoveUp:
    case MovePrevious:
        row = current - 1;
        break;
    case MoveDown:
    case MoveNext:
        row = current + 1;
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MovePageUp:
        row = m_heights.rowAt(m_heights.top(current) - viewport()->height());
        break;
    case MovePageDown:
        row = m_heights.rowAt(m_heights.top(current) + viewport()->height());
        break;
    case MoveLeft:
    case MoveRight:
        break;
    }
    return model()->index(qBound(0, row, rows - 1), 0, rootIndex());
}

int HistoryList::verticalOffset() const
{
    return verticalScrollBar()->value();
}

void HistoryList::setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command)
{
    const QRect rows = rect.normalized().translated(0, verticalOffset());
    const int first = m_heights.rowAt(rows.top());
    if (!model() || !selectionModel() || first < 0)
        return;
    const int last = m_heights.rowAt(rows.bottom());
    selectionModel()->select(QItemSelection(model()->index(first, 0, rootIndex()), model()->index(last, 0, rootIndex())),
                             command);
}

QRegion HistoryList::visualRegionForSelection(const QItemSelection &selection) const
{
    QRegion region;
    for (const QItemSelectionRange &range : selection)
        region += visualRect(range.topLeft()).united(visualRect(range.bottomRight()));
    return region;
}

void HistoryList::updateGeometries()
{
    QScrollBar *bar = verticalScrollBar();
    const int shown = bar->value();
    {
        const QScopedValueRollback anchoring(m_anchoring, true);
        bar->setPageStep(viewport()->height());
        // A step of the wheel or an arrow moves by the first row's height, a day's heading.
        bar->setSingleStep(m_heights.count() > 0 ? m_heights.height(0) : 1);
        bar->setRange(0, qMax(0, m_heights.total() - viewport()->height()));
    }
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
    if (bar->value() != shown)
        viewport()->update();
}

void HistoryList::paintEvent(QPaintEvent *event)
{
    if (!model() || m_heights.count() == 0)
        return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QRect area = event->rect();
    for (int row = m_heights.rowAt(area.top() + verticalOffset()); row < m_heights.count(); ++row) {
        option.rect = rowRect(row);
        if (option.rect.top() > area.bottom())
            break;
        m_delegate.paint(&painter, option, model()->index(row, 0, rootIndex()));
    }
}

void HistoryList::scrollContentsBy(int dx, int dy)
{
    // Keeping the anchor in place moves no pixels; the caller repaints what changed.
    if (m_anchoring)
        return;
    QAbstractItemView::scrollContentsBy(dx, dy);
    measureShown();
    Q_EMIT rowsMoved();
}

void HistoryList::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    if (isLaidOut())
        measureShown();
    else
        layOutRows();
    Q_EMIT rowsMoved();
}

void HistoryList::showEvent(QShowEvent *event)
{
    QAbstractItemView::showEvent(event);
    if (!isLaidOut())
        layOutRows();
}
