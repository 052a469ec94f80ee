#pragma once

#include "ui/history/history_view.h"
#include "ui/shell/control_panel_navigation.h"

#include <QWidget>

#include <functional>

class Clock;
class ControlPanelSidebar;
class DictationButton;
class DictationControl;
class HistoryDesktop;
class I18nService;
class LocalAuthService;
class QLabel;
class QVBoxLayout;
class SettingsStore;
class TranscriptionStore;

// What the control panel uses of the main engine's services.
struct ControlPanelServices {
    SettingsStore &settings;
    I18nService &i18n;
    LocalAuthService &auth;
    TranscriptionStore &transcriptions;
    DictationControl &dictation;
    HistoryDesktop &desktop;
    const Clock &clock;
};

// Pieces the control panel shows or switches but other parts of the application provide. Any
// left empty is skipped: a page without its builder shows an empty page.
struct ControlPanelHooks {
    std::function<QWidget *()> personalNotesPage;
    std::function<QWidget *()> aiAgentPage;
    // Started without waiting each time a control panel is shown.
    std::function<void()> loadNotes;
    // The overlay bridge: on while a control panel is shown, off once it is gone.
    std::function<void()> enableOverlayBridge;
    std::function<void()> disableOverlayBridge;
    HistoryView::ConfirmClearAll confirmClearHistory = &askToConfirm;
};

// The main window's content once a user is signed in: the rail, a header with the dictation
// button, and the active view. While it exists the overlay bridge is on.
class ControlPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlPanel)

public:
    ControlPanel(ControlPanelServices services, ControlPanelHooks hooks, QWidget *parent = nullptr);
    ~ControlPanel() override;

    ControlPanelView activeView() const { return m_activeView; }
    // Shows the view; the command search calls it with the view chosen there.
    void setActiveView(ControlPanelView view);
    QWidget *activeViewWidget() const { return m_view; }
    ControlPanelSidebar *sidebar() const { return m_sidebar; }
    DictationButton *dictationControls() const { return m_dictation; }

Q_SIGNALS:
    // Strg+K or the rail's search field.
    void commandSearchRequested();
    // Strg+Comma or the rail's settings entry: the settings at their general section.
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildMainPanel();
    QWidget *buildHeader();
    QWidget *buildView(ControlPanelView view);
    void refresh();

    ControlPanelServices m_services;
    ControlPanelHooks m_hooks;
    ControlPanelView m_activeView = ControlPanelView::home;
    ControlPanelSidebar *m_sidebar = nullptr;
    DictationButton *m_dictation = nullptr;
    QVBoxLayout *m_viewArea = nullptr;
    QWidget *m_view = nullptr;
};
