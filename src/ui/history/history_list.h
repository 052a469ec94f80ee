#pragma once

#include "ui/history/row_heights.h"

#include <QAbstractItemView>
#include <QTimer>

class HistoryEntryDelegate;

// The history list, one row under the other across the width. Only the rows that are shown are laid
// out: the others start with an estimated height and are measured in idle moments, so that opening
// and scrolling cost the same for any number of entries and any length of text. A row measured
// above the shown ones moves the scroll position with it, so that what the user looks at stays in
// place. It tells when its rows moved, so that the editor drawn over one row can follow it.
class HistoryList final : public QAbstractItemView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryList)

public:
    explicit HistoryList(HistoryEntryDelegate &delegate, QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;
    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    void doItemsLayout() override;
    void reset() override;
    // Whether every row's height is measured rather than estimated.
    bool allRowsMeasured() const { return m_heights.estimatedCount() == 0; }

Q_SIGNALS:
    void rowsMoved();

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &) const override { return false; }
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    // A row whose place in the viewport stays while heights change; or the end of the list.
    struct Anchor {
        int row = 0;
        int offset = 0;
        bool atEnd = false;
    };

    int modelRows() const;
    bool isLaidOut() const;
    void layOutRows();
    Anchor anchor() const;
    bool restore(const Anchor &kept);
    void rowsChanged();
    int measuredHeight(int row) const;
    bool measureRow(int row);
    void measure(int first, int last);
    bool allMeasured(int first, int last) const;
    void measureShown();
    void measureInBackground();
    void remeasure(const QModelIndex &index);
    QRect rowRect(int row) const;

    HistoryEntryDelegate &m_delegate;
    RowHeights m_heights;
    int m_width = -1;
    int m_nextToMeasure = 0;
    bool m_anchoring = false;
    QTimer m_background;
};
