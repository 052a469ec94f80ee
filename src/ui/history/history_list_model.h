#pragma once

#include "core/platform/app_models.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>

class I18nService;

// The history's entries of one day label, in the history's order.
struct HistoryDayGroup {
    QString label;
    QList<TranscriptionItem> items;

    friend bool operator==(const HistoryDayGroup &, const HistoryDayGroup &) = default;
};

// One line of the history list: a day group's heading, or an entry inside its group's card. It
// refers to the model's own heading and entry, so it is valid until the model's rows change.
struct HistoryRow {
    enum class Kind { heading, entry };

    Kind kind = Kind::entry;
    const QString &heading; // upper case; empty for an entry
    const TranscriptionItem &item; // empty for a heading
    bool firstInGroup = false;
    bool lastInGroup = false;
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

    // Replaces the rows by the entries' groups (as groupByDate forms them); false when they were
    // the same already.
    bool setEntries(const QList<TranscriptionItem> &items, const I18nService &i18n, const QDateTime &now);
    HistoryRow row(int index) const;
    // The row of the entry, or -1; the rows are indexed by entry on the first call after a change.
    int rowOfEntry(qint64 id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    // A row as kept: the index of its heading in m_headings or of its entry in m_entries. The
    // entries are the list handed in, shared and not copied, so that the rows cost a few bytes
    // each whatever the length of the texts.
    struct Line {
        HistoryRow::Kind kind = HistoryRow::Kind::entry;
        qsizetype index = 0;
        bool firstInGroup = false;
        bool lastInGroup = false;

        friend bool operator==(const Line &, const Line &) = default;
    };

    QList<Line> m_rows;
    QList<TranscriptionItem> m_entries;
    QStringList m_headings;
    mutable QHash<qint64, int> m_rowOfEntry;
};
