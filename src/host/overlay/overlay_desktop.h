#pragma once

// Whether the desktop has a compositing manager that blends translucent windows: without one the
// transparent parts of an overlay paint black.
class OverlayDesktop {
public:
    virtual ~OverlayDesktop() = default;

    virtual bool hasCompositor() const = 0;
};
