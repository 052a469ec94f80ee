#pragma once

#include "ui/shell/app_badge.h"

#include <QWidget>

#include <functional>

class AppBadge;
class QToolButton;
class SettingsRow;

// The status of a server: label and description, a badge, and a button that checks again.
class ServerStatusRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerStatusRow)

public:
    explicit ServerStatusRow(std::function<void()> onCheck, QWidget *parent = nullptr);

    void showStatus(const QString &label, const QString &description, const QString &badge, AppBadgeVariant variant,
              const QString &checkTooltip);
    SettingsRow *row() const { return m_row; }
    AppBadge *badge() const { return m_badge; }
    QToolButton *checkButton() const { return m_check; }

private:
    SettingsRow *m_row = nullptr;
    AppBadge *m_badge = nullptr;
    QToolButton *m_check = nullptr;
};
