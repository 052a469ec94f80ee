#pragma once

class QWidget;

// What the overlay panels need of the desktop beyond Qt: whether a compositing manager blends
// translucent windows (without one their transparent parts paint black), and the window-manager
// hints that keep a panel on every desktop and out of the task bar and the pager.
class OverlayDesktop {
public:
    virtual ~OverlayDesktop() = default;

    virtual bool hasCompositor() const = 0;
    // Called each time before the panel's native window is mapped: the window manager forgets a
    // window's states when it is withdrawn.
    virtual void prepareToShow(QWidget &panel) = 0;
};
