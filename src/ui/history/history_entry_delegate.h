#pragma once

#include <QHash>
#include <QStyledItemDelegate>

#include <optional>

class HistoryListModel;
class I18nService;
class QTextLine;
struct HistoryRow;

// Draws the history list: day headings in small upper-case letters, and the entries of a day
// inside one card with thin dividers, each with its time, provider, icon buttons and text. The
// entry being corrected keeps room for the editor, which the view places over it.
class HistoryEntryDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryEntryDelegate)

public:
    enum class Action { copy, edit, showAudio, remove };
    struct Button {
        Action action;
        QRect rect;
    };

    // Distances inside an entry; the editor sits at textTop below the entry's top.
    static constexpr int cardPadding = 16;
    static constexpr int verticalPadding = 12;
    static constexpr int toolbarHeight = 26;
    static constexpr int textTop = verticalPadding + toolbarHeight + 6;

    HistoryEntryDelegate(const HistoryListModel &model, const I18nService &i18n, QObject *parent = nullptr);

    // The icon buttons of the entry drawn in rowRect, from left to right.
    QList<Button> buttons(const QRect &rowRect, const HistoryRow &row) const;
    // The entry being corrected gets room for an editor of this height instead of its text.
    void setEditing(std::optional<qint64> id, int editorHeight);
    // The entry whose text the view shows in its reader, for selecting; its text is not drawn.
    void setReading(std::optional<qint64> id);
    const QFont &textFont() const { return m_textFont; }
    // The distance from one line of an entry's text to the next.
    int textLineHeight() const;
    // The height of the model's row in a list of the width, found without laying its text out:
    // the measured one where it is known for this width, else one from the text's length.
    int estimatedHeight(int row, int width) const;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void actionTriggered(HistoryEntryDelegate::Action action, qint64 id);

private:
    struct CachedHeight {
        QString text;
        int width = 0;
        int height = 0;
    };

    int headingHeight() const;
    int textHeight(const HistoryRow &row, int width) const;
    int estimatedTextHeight(const HistoryRow &row, int width) const;
    qreal lineTop(const QTextLine &line, int index) const;
    int measuredTextHeight(const QString &text, int width) const;
    bool surelyFitsOneLine(const QString &text, int width) const;
    void paintHeading(QPainter *painter, const QRect &rect, const HistoryRow &row, const QPalette &palette) const;
    void paintEntry(QPainter *painter, const QRect &rect, const HistoryRow &row, const QPalette &palette) const;
    void paintCard(QPainter *painter, const QRect &rect, const HistoryRow &row, const QPalette &palette) const;
    QString toolTip(Action action) const;
    std::optional<Action> buttonAt(const QRect &rowRect, const HistoryRow &row, const QPoint &position) const;

    const HistoryListModel &m_model;
    const I18nService &m_i18n;
    QFont m_textFont;
    QFont m_timeFont;
    QFont m_providerFont;
    QFont m_headingFont;
    std::optional<qint64> m_editingId;
    int m_editorHeight = 0;
    std::optional<qint64> m_readingId;
    mutable QHash<qint64, CachedHeight> m_heights;
    mutable QHash<char16_t, qreal> m_advances; // of single characters in the text font
    qreal m_averageAdvance = 0; // of the text font's characters
};
