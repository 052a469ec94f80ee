#pragma once

#include "core/platform/app_models.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>

class I18nService;

// The history's entries of one day label, in the history's order.
struct HistoryDayGroup {
    QString label;
    QList<TranscriptionItem> items;

    friend bool operator==(const HistoryDayGroup &, const HistoryDayGroup &) = default;
};

// One line of the history list: a day group's heading, or an entry inside its group's card.
struct HistoryRow {
    enum class Kind { heading, entry };

    Kind kind = Kind::entry;
    QString heading {}; // upper case
    TranscriptionItem item {};
    bool firstInGroup = false;
    bool lastInGroup = false;

    friend bool operator==(const HistoryRow &, const HistoryRow &) = default;
};

// The history's entries, newest first, grouped by day into headings and entries.
class HistoryListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryListModel)

public:
    using QAbstractListModel::QAbstractListModel;

    // Neighbouring entries with the same day label form one group; a label that comes back after
    // another starts a new group.
    static QList<HistoryDayGroup> groupByDate(const QList<TranscriptionItem> &items, const I18nService &i18n,
                                              const QDateTime &now);

    // Replaces the rows; false when they were the same already.
    bool setGroups(QList<HistoryDayGroup> groups);
    const HistoryRow &row(int index) const { return m_rows.at(index); }
    // The row of the entry, or -1; the rows are indexed by entry on the first call after a change.
    int rowOfEntry(qint64 id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<HistoryRow> m_rows;
    mutable QHash<qint64, int> m_rowOfEntry;
};
