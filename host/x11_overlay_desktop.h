#pragma once

#include "overlay_desktop.h"

// The overlay desktop of an X11 session, on the connection Qt opened. A compositing manager owns
// the selection _NET_WM_CM_S<screen>; the hints are the window manager's _NET_WM_STATE atoms
// (sticky, skip task bar, skip pager, above) and _NET_WM_DESKTOP "all desktops". On any other
// platform it reports no compositor and sets nothing.
class X11OverlayDesktop final : public OverlayDesktop {
public:
    bool hasCompositor() const override;
    void prepareToShow(QWidget &panel) override;
};
