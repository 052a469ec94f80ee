/*
 * Centres one label in the widget, which owns both the label and the layout.
 */
#include "ui/control_panel.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ControlPanel::ControlPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"Halvix"_s, this), 0, Qt::AlignCenter);
}
