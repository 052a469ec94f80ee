/*
 * Stacks wrapped rows in a vertical layout and paints the dividers itself in the gaps between
 * them. The layout's spacing and the painted line share dividerWidth, so a line fills its gap
 * exactly.
 */
#include "ui/widgets/row_panel.h"

#include "ui/shell/theme.h"
#include "ui/widgets/color_tint.h"

#include <QPainter>
#include <QVBoxLayout>

namespace {

constexpr int dividerWidth = 1;

} // namespace

RowPanel::RowPanel(QWidget *parent)
    : QFrame(parent)
    , m_rows(new QVBoxLayout(this))
{
    AppTheme::setRole(this, ThemeRole::card);
    m_rows->setContentsMargins(1, 1, 1, 1);
    m_rows->setSpacing(dividerWidth);
}

QWidget *RowPanel::addRow(QWidget *content)
{
    auto *row = new QWidget(this);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(content);
    m_rows->addWidget(row);
    row->show();
    return row;
}

void RowPanel::moveRow(QWidget *row, int position)
{
    if (m_rows->indexOf(row) == position)
        return;
    m_rows->removeWidget(row);
    // The position counts after the removal: with rows A, B, C, moving A to 2 gives B, C, A.
    m_rows->insertWidget(position, row);
}

void RowPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QColor divider = fainter(palette().color(QPalette::Mid), 0.5);
    QWidget *previous = nullptr;
    for (int i = 0; i < m_rows->count(); ++i) {
        QWidget *row = m_rows->itemAt(i)->widget();
        if (!row || row->isHidden())
            continue;
        // The line goes above each visible row but the first, so a row at y 50 has it at y 49. A
        // hidden row between two others adds no second line. One pixel stays free at either side
        // for the card's border.
        if (previous)
            painter.fillRect(QRect(1, row->y() - dividerWidth, width() - 2, dividerWidth), divider);
        previous = row;
    }
}
