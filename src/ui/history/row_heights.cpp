/*
 * Keeps the heights beside a tree of partial sums. reset() fills both, setMeasured() passes only
 * the difference from the old height to the tree, and top() and rowAt() work out offsets from it.
 */
#include "ui/history/row_heights.h"

#include <bit>

void RowHeights::reset(QList<int> estimates)
{
    m_heights = std::move(estimates);
    m_measured = QList<bool>(m_heights.size(), false);
    m_estimated = count();
    m_tree = QList<int>(m_heights.size() + 1, 0);
    // Each node is complete when its turn comes and adds itself to its parent, so one pass
    // suffices.
    for (qsizetype i = 1; i < m_tree.size(); ++i) {
        m_tree[i] += m_heights.at(i - 1);
        if (const qsizetype parent = i + (i & -i); parent < m_tree.size())
            m_tree[parent] += m_tree.at(i);
    }
}

int RowHeights::nextEstimated(int from) const
{
    if (m_estimated == 0)
        return -1;
    const int rows = count();
    for (int i = 0; i < rows; ++i) {
        const int row = (from + i) % rows;
        if (!m_measured.at(row))
            return row;
    }
    return -1;
}

void RowHeights::setMeasured(int row, int height)
{
    if (!m_measured.at(row)) {
        m_measured[row] = true;
        --m_estimated;
    }
    add(row, height - m_heights.at(row));
    m_heights[row] = height;
}

void RowHeights::add(int row, int delta)
{
    if (delta == 0)
        return;
    for (qsizetype i = row + 1; i < m_tree.size(); i += i & -i)
        m_tree[i] += delta;
}

int RowHeights::top(int row) const
{
    int sum = 0;
    for (qsizetype i = row; i > 0; i -= i & -i)
        sum += m_tree.at(i);
    return sum;
}

int RowHeights::rowAt(int y) const
{
    if (m_heights.isEmpty())
        return -1;
    // Walks down the tree to the number of rows that end at or above the offset.
    qsizetype row = 0;
    int remaining = y;
    // With heights 10, 20 and 30 and offset 35, step 2 takes the first two rows (30) and leaves 5;
    // step 1 would need 30 more, so the answer is row 2.
    for (auto step = static_cast<qsizetype>(std::bit_floor(static_cast<std::size_t>(m_heights.size()))); step > 0;
         step /= 2) {
        if (row + step < m_tree.size() && m_tree.at(row + step) <= remaining) {
            row += step;
            remaining -= m_tree.at(row);
        }
    }
    return static_cast<int>(qMin(row, m_heights.size() - 1));
}
