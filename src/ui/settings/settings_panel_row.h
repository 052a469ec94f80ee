#pragma once

#include <QMargins>
#include <QWidget>

// One row of a settings panel: its content inside the given insets.
class SettingsPanelRow final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPanelRow)

public:
    // The insets of ordinary rows.
    static constexpr QMargins defaultPadding {16, 12, 16, 12};

    explicit SettingsPanelRow(QWidget *child, QMargins padding = defaultPadding, QWidget *parent = nullptr);

    QWidget *child() const { return m_child; }

private:
    QWidget *m_child = nullptr;
};
