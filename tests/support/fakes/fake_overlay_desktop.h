#pragma once

#include "host/overlay/overlay_desktop.h"

namespace testsupport {

// A desktop with or without a compositor, as the test says.
class FakeOverlayDesktop final : public OverlayDesktop {
public:
    explicit FakeOverlayDesktop(bool compositor = true)
        : m_compositor(compositor)
    {
    }

    bool hasCompositor() const override { return m_compositor; }

private:
    bool m_compositor;
};

} // namespace testsupport
