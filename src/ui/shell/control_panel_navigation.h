#pragma once

#include "ui/widgets/line_icons.h"

#include <QList>
#include <QString>

// The views of the control panel, in this order.
enum class ControlPanelView { home, personalNotes, textSnippets, aiAgent, dictionary };

// "ControlPanelView." followed by the value's name.
QString controlPanelViewText(ControlPanelView view);

// One entry of the control panel's navigation.
struct ControlPanelSidebarNavItem {
    ControlPanelView view;
    QString labelKey;
    QString fallbackLabel;
    LineIcon icon;
};

// The one list of navigation entries, shared by the rail and the command search.
const QList<ControlPanelSidebarNavItem> &controlPanelNavItems();
