#pragma once

#include <QIcon>
#include <QPixmap>
#include <QStyledItemDelegate>

// Draws the rows of the chat history list, so that a long history costs no widgets per row: the
// agent icon, the chat's title and below it its date, message count and patient, "Aktuell" for
// the conversation open in the agent screen, and a delete button. Titles and patients come from
// outside and are drawn as plain text, cut with an ellipsis where the row is too narrow. A click
// on the delete button asks for the deletion, a click elsewhere on the row for opening it.
class ChatHistoryRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChatHistoryRowDelegate)

public:
    // What a row holds besides its tooltip (the full title).
    enum Role {
        idRole = Qt::UserRole,
        titleRole,
        subtitleRole,
        currentRole, // bool
    };

    ChatHistoryRowDelegate(QString currentText, QString deleteToolTip, QPixmap rowIcon, QIcon deleteIcon,
                           QObject *parent = nullptr);

    // The delete button's place in a row's rectangle.
    static QRect deleteButtonRect(const QRect &row);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void openClicked(const QModelIndex &index);
    void deleteClicked(const QModelIndex &index);

private:
    void paintTexts(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                    const QRect &area) const;

    QString m_currentText;
    QString m_deleteToolTip;
    QPixmap m_rowIcon;
    QIcon m_deleteIcon;
};
