#pragma once

#include <QList>

// The heights of a list's rows, each either estimated or measured, with the offsets of the rows
// from the top found in logarithmic time (a Fenwick tree of the heights), so that a list lays out
// and finds a row at the same cost for a hundred rows or a hundred thousand.
class RowHeights final {
public:
    // Every row's height taken as an estimate.
    void reset(QList<int> estimates);

    int count() const { return static_cast<int>(m_heights.size()); }
    int height(int row) const { return m_heights.at(row); }
    bool isMeasured(int row) const { return m_measured.at(row); }
    int estimatedCount() const { return m_estimated; }
    // The first row from `from` on, wrapping round at the end, whose height is an estimate; -1 when
    // every height is measured.
    int nextEstimated(int from) const;
    // Records a measured height.
    void setMeasured(int row, int height);

    // The sum of the heights of the rows before the row.
    int top(int row) const;
    int total() const { return top(count()); }
    // The row that covers the offset, clamped to the first and the last row; -1 without rows.
    int rowAt(int y) const;

private:
    void add(int row, int delta);

    QList<int> m_heights;
    QList<bool> m_measured;
    QList<int> m_tree; // m_tree[i] sums the heights of the rows i - (i & -i) to i - 1
    int m_estimated = 0;
};
