#pragma once

#include <QAbstractButton>
#include <QVariantAnimation>

#include "ui/widgets/line_icons.h"

// One entry of the main window's rail: an icon and a label, 36 pixels high. The current entry is
// highlighted by a filled background with a soft shadow and semi-bold text; the highlight fades
// in and out over 150 ms.
class NavRailRow final : public QAbstractButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NavRailRow)

public:
    explicit NavRailRow(LineIcon icon, QWidget *parent = nullptr);

    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LineIcon m_icon;
    bool m_current = false;
    qreal m_highlight = 0;
    QVariantAnimation m_fade;
};
