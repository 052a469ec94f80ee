/*
 * Turns a flat list of transcriptions into day groups and flattens those into the heading and
 * entry rows of a list. groupByDate() touches no model state; setGroups() takes groups of that
 * form and replaces the rows that the other methods read.
 */
#include "ui/history_list_model.h"

#include "utils/date_formatting.h"

QList<HistoryDayGroup> HistoryListModel::groupByDate(const QList<TranscriptionItem> &items, const I18nService &i18n,
                                                     const QDateTime &now)
{
    QList<HistoryDayGroup> groups;
    for (const TranscriptionItem &item : items) {
        const QString label = DateFormatting::formatDateGroup(item.timestamp, i18n, now);
        // Only neighbours are merged: the labels A, A, B, A give three groups, so items of one day
        // must arrive together.
        if (groups.isEmpty() || groups.last().label != label)
            groups.append({label, {}});
        groups.last().items.append(item);
    }
    return groups;
}

bool HistoryListModel::setGroups(const QList<HistoryDayGroup> &groups)
{
    QList<HistoryRow> rows;
    for (const HistoryDayGroup &group : groups) {
        rows.append({.kind = HistoryRow::Kind::heading, .heading = group.label.toUpper()});
        // A group of one entry is both first and last; groups of two and one entries give five
        // rows, headings included.
        for (qsizetype i = 0; i < group.items.size(); ++i)
            rows.append({.item = group.items.at(i), .firstInGroup = i == 0, .lastInGroup = i == group.items.size() - 1});
    }
    // Equal rows skip the reset, which would make a view drop its selection.
    if (rows == m_rows)
        return false;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    return true;
}

int HistoryListModel::rowOfEntry(qint64 id) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // A heading row holds a default item, whose id must not count as a match.
        if (m_rows.at(i).kind == HistoryRow::Kind::entry && m_rows.at(i).item.id == id)
            return static_cast<int>(i);
    }
    return -1;
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const HistoryRow &row = m_rows.at(index.row());
    if (role == Qt::DisplayRole)
        return row.kind == HistoryRow::Kind::heading ? row.heading : row.item.text;
    return {};
}
