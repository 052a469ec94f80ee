/*
 * Wraps one widget in a layout whose margins are the padding, which makes the row its parent.
 */
#include "ui/settings/settings_panel_row.h"

#include <QVBoxLayout>

SettingsPanelRow::SettingsPanelRow(QWidget *child, QMargins padding, QWidget *parent)
    : QWidget(parent)
    , m_child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->addWidget(child);
}
