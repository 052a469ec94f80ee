#pragma once

#include <QFrame>
#include <QList>

class QVBoxLayout;

// A card of settings rows at full width, with a thin divider between two neighbouring rows
// that are shown (never before the first nor after the last).
class SettingsPanel final : public QFrame {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsPanel)

public:
    explicit SettingsPanel(const QList<QWidget *> &children, QWidget *parent = nullptr);

    // Shows or hides a row together with the divider that belongs to it.
    void setRowVisible(QWidget *row, bool visible);
    // The dividers shown at the moment.
    int visibleDividerCount() const;

private:
    void placeDividers();

    QList<QWidget *> m_rows;
    QList<QWidget *> m_dividers; // m_dividers[i] lies above m_rows[i + 1]
};
