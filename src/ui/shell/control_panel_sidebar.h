#pragma once

#include "ui/shell/control_panel_navigation.h"

#include <QWidget>

#include <functional>
#include <optional>

class I18nService;
class ElidedLabel;
class KbdPill;
class NavRailRow;
class QLabel;
class QPushButton;

// The control panel's rail: the search field that opens the command search, one row per view, the
// signed-in user and the settings entry.
class ControlPanelSidebar final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlPanelSidebar)

public:
    static constexpr int railWidth = 216;

    ControlPanelSidebar(ControlPanelView currentView, std::function<void(ControlPanelView)> onSelect,
                        std::function<void()> onOpenSettings, std::function<void()> onOpenSearch,
                        QWidget *parent = nullptr);

    void setCurrentView(ControlPanelView view);
    // The texts in the interface language and the signed-in user, if any.
    void retranslate(const I18nService &i18n, const std::optional<QString> &userName);

    NavRailRow *row(ControlPanelView view) const;
    QWidget *searchField() const { return m_search; }
    NavRailRow *settingsRow() const { return m_settingsRow; }
    ElidedLabel *userName() const { return m_userName; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildSearchField();
    QWidget *buildFooter();

    std::function<void()> m_onOpenSearch;
    QWidget *m_search = nullptr;
    ElidedLabel *m_searchText = nullptr;
    QList<NavRailRow *> m_rows;
    QWidget *m_user = nullptr;
    QLabel *m_userIcon = nullptr;
    ElidedLabel *m_userName = nullptr;
    NavRailRow *m_settingsRow = nullptr;
    KbdPill *m_modifierKey = nullptr;
};
