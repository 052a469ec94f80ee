/*
 * Gives each control panel view a fixed text and lists the sidebar's entries with their
 * translation key, German fallback label and icon.
 */
#include "ui/shell/control_panel_navigation.h"

using namespace Qt::StringLiterals;

QString controlPanelViewText(ControlPanelView view)
{
    switch (view) {
    case ControlPanelView::home:
        return u"ControlPanelView.home"_s;
    case ControlPanelView::personalNotes:
        return u"ControlPanelView.personalNotes"_s;
    case ControlPanelView::textSnippets:
        return u"ControlPanelView.textSnippets"_s;
    case ControlPanelView::aiAgent:
        return u"ControlPanelView.aiAgent"_s;
    // The dictionary's text is returned after the switch, so every path has a result.
    case ControlPanelView::dictionary:
        break;
    }
    return u"ControlPanelView.dictionary"_s;
}

const QList<ControlPanelSidebarNavItem> &controlPanelNavItems()
{
    // Built once, at the first call, so the returned reference stays valid. The command search
    // looks entries up by enum number, so their order matters.
    static const QList<ControlPanelSidebarNavItem> items {
        {ControlPanelView::home, u"sidebar.home"_s, u"Home"_s, LineIcon::history},
        {ControlPanelView::personalNotes, u"sidebar.personalNotes"_s, u"Notizen"_s, LineIcon::notes},
        {ControlPanelView::textSnippets, u"sidebar.textSnippets"_s, u"Textbausteine"_s, LineIcon::snippets},
        {ControlPanelView::aiAgent, u"sidebar.aiAgent"_s, u"KI-Agent"_s, LineIcon::agent},
        {ControlPanelView::dictionary, u"sidebar.dictionary"_s, u"Wörterbuch"_s, LineIcon::dictionary},
    };
    return items;
}
