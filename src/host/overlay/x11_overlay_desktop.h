#pragma once

#include "host/overlay/overlay_desktop.h"

// The overlay desktop of an X11 session, on the connection Qt opened: a compositing manager owns
// the selection _NET_WM_CM_S<screen>. On any other platform there is no compositor.
class X11OverlayDesktop final : public OverlayDesktop {
public:
    bool hasCompositor() const override;
};
