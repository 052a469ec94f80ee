/*
 * Stacks the given rows in one card with a divider widget before each row but the first. The
 * constructor fills the divider list in step with the rows, so the divider at i - 1 belongs to row
 * i. Visibility has to change through setRowVisible, because a row hidden directly leaves the
 * dividers as they were until the next placeDividers.
 */
#include "ui/settings/settings_panel.h"

#include "ui/shell/theme.h"

#include <QPainter>

#include <algorithm>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A one-pixel line in the divider colour at half opacity.
class PanelDivider final : public QWidget {
public:
    explicit PanelDivider(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"panelDivider"_s);
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QColor color = palette().color(QPalette::Mid);
        color.setAlphaF(color.alphaF() * 0.5f);
        QPainter(this).fillRect(rect(), color);
    }
};

} // namespace

SettingsPanel::SettingsPanel(const QList<QWidget *> &children, QWidget *parent)
    : QFrame(parent)
    , m_rows(children)
{
    AppTheme::setRole(this, ThemeRole::card);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (i > 0) {
            auto *divider = new PanelDivider(this);
            m_dividers << divider;
            layout->addWidget(divider);
        }
        layout->addWidget(m_rows[i]);
    }
    placeDividers();
}

void SettingsPanel::setRowVisible(QWidget *row, bool visible)
{
    row->setVisible(visible);
    placeDividers();
}

int SettingsPanel::visibleDividerCount() const
{
    // isHidden reads the divider's own flag, so the count also holds before the dialog is on
    // screen, where isVisible would be false.
    return int(std::count_if(m_dividers.begin(), m_dividers.end(), [](QWidget *d) { return !d->isHidden(); }));
}

// A divider shows above a shown row that has a shown row somewhere before it.
void SettingsPanel::placeDividers()
{
    // With rows shown, hidden, shown, the first divider goes off and the second stays on, since
    // row 0 was shown before row 2.
    bool shownBefore = false;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const bool shown = !m_rows[i]->isHidden();
        if (i > 0)
            m_dividers[i - 1]->setVisible(shown && shownBefore);
        shownBefore = shownBefore || shown;
    }
}
