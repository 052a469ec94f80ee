#include "ui/history/history_list_model.h"

#include "core/platform/date_formatting.h"

#include <numeric>

QList<HistoryDayGroup> HistoryListModel::groupByDate(const QList<TranscriptionItem> &items, const I18nService &i18n,
                                                     const QDateTime &now)
{
    QList<HistoryDayGroup> groups;
    for (const TranscriptionItem &item : items) {
        const QString label = DateFormatting::formatDateGroup(item.timestamp, i18n, now);
        if (groups.isEmpty() || groups.last().label != label)
            groups.append({label, {}});
        groups.last().items.append(item);
    }
    return groups;
}

bool HistoryListModel::setGroups(QList<HistoryDayGroup> groups)
{
    QList<HistoryRow> rows;
    rows.reserve(std::accumulate(groups.cbegin(), groups.cend(), groups.size(),
                                 [](qsizetype count, const HistoryDayGroup &group) { return count + group.items.size(); }));
    for (HistoryDayGroup &group : groups) {
        rows.append({.kind = HistoryRow::Kind::heading, .heading = group.label.toUpper()});
        const qsizetype last = group.items.size() - 1;
        for (qsizetype i = 0; i <= last; ++i)
            rows.append({.item = std::move(group.items[i]), .firstInGroup = i == 0, .lastInGroup = i == last});
    }
    if (rows == m_rows)
        return false;
    beginResetModel();
    m_rows = std::move(rows);
    m_rowOfEntry.clear();
    endResetModel();
    return true;
}

int HistoryListModel::rowOfEntry(qint64 id) const
{
    if (m_rowOfEntry.isEmpty()) {
        m_rowOfEntry.reserve(m_rows.size());
        for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
            if (m_rows.at(i).kind == HistoryRow::Kind::entry)
                m_rowOfEntry.insert(m_rows.at(i).item.id, static_cast<int>(i));
        }
    }
    return m_rowOfEntry.value(id, -1);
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
