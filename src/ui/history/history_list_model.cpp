#include "ui/history/history_list_model.h"

#include "core/platform/date_formatting.h"

#include <optional>

namespace {

// The timestamps' texts lie scattered over the heap between the entries' long texts, so reading
// them one after the other waits on memory for most of the labelling of a long history. Asking
// for the text some entries ahead lets those waits overlap: a hundred thousand entries are
// labelled in about half the time.
constexpr qsizetype timestampPrefetchDistance = 16;

// The day labels of entries in the history's order. An entry's day is read from its timestamp
// alone and a label is made only where the day changes, so that labelling costs little more per
// entry than reading its date.
class DayLabels final {
public:
    DayLabels(const I18nService &i18n, const QDateTime &now)
        : m_i18n(i18n)
        , m_today(now.toLocalTime().date())
    {
    }

    const QString &of(const TranscriptionItem &item)
    {
        const std::optional<QDate> day = DateFormatting::localDate(item.timestamp);
        if (!day || day != m_day) {
            m_label = day ? DateFormatting::formatDateGroup(*day, m_i18n, m_today) : item.timestamp;
            m_day = day;
        }
        return m_label;
    }

private:
    const I18nService &m_i18n;
    QDate m_today;
    std::optional<QDate> m_day;
    QString m_label;
};

} // namespace

QList<HistoryDayGroup> HistoryListModel::groupByDate(const QList<TranscriptionItem> &items, const I18nService &i18n,
                                                     const QDateTime &now)
{
    QList<HistoryDayGroup> groups;
    DayLabels labels(i18n, now);
    for (const TranscriptionItem &item : items) {
        const QString &label = labels.of(item);
        if (groups.isEmpty() || groups.last().label != label)
            groups.append({label, {}});
        groups.last().items.append(item);
    }
    return groups;
}

bool HistoryListModel::setEntries(const QList<TranscriptionItem> &items, const I18nService &i18n, const QDateTime &now)
{
    QList<Line> rows;
    rows.reserve(items.size() + 1);
    QStringList headings;
    DayLabels labels(i18n, now);
    QString group;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i + timestampPrefetchDistance < items.size())
            __builtin_prefetch(items.at(i + timestampPrefetchDistance).timestamp.constData());
        const QString &label = labels.of(items.at(i));
        const bool first = rows.isEmpty() || label != group;
        if (first) {
            if (!rows.isEmpty())
                rows.last().lastInGroup = true;
            group = label;
            rows.append({.kind = HistoryRow::Kind::heading, .index = headings.size()});
            headings.append(label.toUpper());
        }
        rows.append({.index = i, .firstInGroup = first});
    }
    if (!rows.isEmpty())
        rows.last().lastInGroup = true;
    if (rows == m_rows && headings == m_headings && items == m_entries)
        return false;
    beginResetModel();
    m_rows = std::move(rows);
    m_headings = std::move(headings);
    m_entries = items;
    m_rowOfEntry.clear();
    endResetModel();
    return true;
}

HistoryRow HistoryListModel::row(int index) const
{
    static const QString noHeading;
    static const TranscriptionItem noEntry;
    const Line &line = m_rows.at(index);
    if (line.kind == HistoryRow::Kind::heading)
        return {.kind = line.kind, .heading = m_headings.at(line.index), .item = noEntry};
    return {.kind = line.kind,
            .heading = noHeading,
            .item = m_entries.at(line.index),
            .firstInGroup = line.firstInGroup,
            .lastInGroup = line.lastInGroup};
}

int HistoryListModel::rowOfEntry(qint64 id) const
{
    if (m_rowOfEntry.isEmpty()) {
        m_rowOfEntry.reserve(m_entries.size());
        for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
            if (m_rows.at(i).kind == HistoryRow::Kind::entry)
                m_rowOfEntry.insert(m_entries.at(m_rows.at(i).index).id, static_cast<int>(i));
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
    const HistoryRow row = this->row(index.row());
    if (role == Qt::DisplayRole)
        return row.kind == HistoryRow::Kind::heading ? row.heading : row.item.text;
    return {};
}
