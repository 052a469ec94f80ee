/*
 * Paints each history row by hand and turns mouse releases on it into signals. The list first asks
 * sizeHint() for the height, then paint() draws the panel, the icons and the "current" label and
 * leaves the remaining width to paintTexts(). deleteButtonRect() is the one source for the
 * button's place: painting, clicks and the tooltip all use it, so what is seen and what reacts
 * stay together. The delegate changes no data itself; whoever is connected to openClicked() and
 * deleteClicked() acts on them.
 */
#include "ui/assistant/chat_history_row_delegate.h"

#include "ui/shell/text_styles.h"
#include "ui/shell/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int horizontalMargin = 8;
constexpr int verticalMargin = 10;
constexpr int spacing = 10;
constexpr int lineGap = 8;
constexpr int rowIconSize = 18;
constexpr int buttonSize = 26;
constexpr int buttonIconSize = 16;
constexpr int buttonCorner = 4;

// Used for both the row height and the placing of the texts, so the two lines fit the height that
// sizeHint() asked for.
int textHeight(const QFont &font)
{
    return QFontMetrics(font).height();
}

} // namespace

ChatHistoryRowDelegate::ChatHistoryRowDelegate(QString currentText, QString deleteToolTip, QPixmap rowIcon,
                                               QIcon deleteIcon, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_currentText(std::move(currentText))
    , m_deleteToolTip(std::move(deleteToolTip))
    , m_rowIcon(std::move(rowIcon))
    , m_deleteIcon(std::move(deleteIcon))
{
}

// The + 1 is needed because QRect::right() is the last pixel inside the rectangle. For a row 560
// wide starting at 0, right() is 559 and the button starts at 559 - 8 - 26 + 1 = 526; it covers
// 526 to 551 and leaves the margin of 8.
QRect ChatHistoryRowDelegate::deleteButtonRect(const QRect &row)
{
    return {row.right() - horizontalMargin - buttonSize + 1, row.center().y() - buttonSize / 2, buttonSize, buttonSize};
}

// Depends on the fonts and not on the index, so all rows of a list get the same height. With text
// heights of 20 and 16 the texts need 20 + 8 + 16 = 44, more than the button's 26, and the row
// becomes 2 * 10 + 44 = 64 high.
QSize ChatHistoryRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int texts = textHeight(styledFont(option.font, TextStyle::body)) + lineGap
                      + textHeight(styledFont(option.font, TextStyle::small));
    return {option.rect.width(), 2 * verticalMargin + qMax(texts, buttonSize)};
}

void ChatHistoryRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    // Draws only the background with its selection and hover look; everything else in the row is
    // painted below.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, option.widget);

    painter->save();
    const QRect row = option.rect;
    const int iconLeft = row.left() + horizontalMargin;
    painter->drawPixmap(QRect(iconLeft, row.center().y() - rowIconSize / 2, rowIconSize, rowIconSize), m_rowIcon);

    const QRect button = deleteButtonRect(row);
    // The fill appears while the pointer is anywhere over the row, not just over the button; the
    // icon is drawn either way.
    if (option.state & QStyle::State_MouseOver) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(option.palette.color(QPalette::Midlight));
        painter->drawRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), buttonCorner, buttonCorner);
    }
    // QRect::center() rounds down for an even size, hence the - 1. A button from 526 to 551 has
    // its centre at 538, so the icon covers 531 to 546 with 5 pixels free on both sides.
    const QRect buttonIcon(button.center() - QPoint(buttonIconSize / 2 - 1, buttonIconSize / 2 - 1),
                           QSize(buttonIconSize, buttonIconSize));
    m_deleteIcon.paint(painter, buttonIcon);

    int textRight = button.left() - spacing;
    if (index.data(currentRole).toBool()) {
        const QFont font = styledFont(option.font, TextStyle::smallBold);
        const int width = QFontMetrics(font).horizontalAdvance(m_currentText);
        painter->setFont(font);
        painter->setPen(AppTheme::forPalette(option.palette).primary);
        painter->drawText(QRect(textRight - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          m_currentText);
        // The title and subtitle give way to the label: with textRight at 516 and a label 40 wide,
        // they end at 516 - 50 = 466.
        textRight -= width + spacing;
    }
    const int textLeft = iconLeft + rowIconSize + spacing;
    paintTexts(painter, option, index, QRect(textLeft, row.top(), textRight - textLeft + 1, row.height()));
    painter->restore();
}

// The title over the subtitle, the pair centred in the row's height; each cut to the width.
void ChatHistoryRowDelegate::paintTexts(QPainter *painter, const QStyleOptionViewItem &option,
                                        const QModelIndex &index, const QRect &area) const
{
    const QFont titleFont = styledFont(option.font, TextStyle::body);
    const QFont subtitleFont = styledFont(option.font, TextStyle::small);
    const int titleHeight = textHeight(titleFont);
    const int subtitleHeight = textHeight(subtitleFont);
    // For a row of 64 with text heights of 20 and 16 this leaves (64 - 20 - 8 - 16) / 2 = 10 above
    // the title.
    const int top = area.top() + (area.height() - titleHeight - lineGap - subtitleHeight) / 2;
    const auto draw = [&](const QFont &font, const QColor &color, int y, int height, int role) {
        painter->setFont(font);
        painter->setPen(color);
        const QString text = QFontMetrics(font).elidedText(index.data(role).toString(), Qt::ElideRight, area.width());
        painter->drawText(QRect(area.left(), y, area.width(), height), Qt::AlignLeft | Qt::AlignVCenter, text);
    };
    draw(titleFont, option.palette.color(QPalette::Text), top, titleHeight, titleRole);
    draw(subtitleFont, AppTheme::forPalette(option.palette).secondaryText, top + titleHeight + lineGap, subtitleHeight,
         subtitleRole);
}

// Only the release of the left button inside the row counts, and its position decides between
// deleting and opening. Other events return false and are left to the view.
bool ChatHistoryRowDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                         const QModelIndex &index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()))
        return false;
    if (deleteButtonRect(option.rect).contains(mouse->position().toPoint()))
        Q_EMIT deleteClicked(index);
    else
        Q_EMIT openClicked(index);
    return true;
}

// Over the button its own tooltip replaces the row's; elsewhere the base class shows the item's
// tooltip.
bool ChatHistoryRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    if (event->type() == QEvent::ToolTip && deleteButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), m_deleteToolTip, view);
        return true;
    }
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
