#pragma once

#include "host/overlay_desktop.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace testsupport {

// An overlay desktop with or without a compositor, as the test says, that notes every panel
// prepared for showing and otherwise leaves the window system alone.
class RecordingOverlayDesktop final : public OverlayDesktop {
public:
    explicit RecordingOverlayDesktop(bool compositor = true)
        : m_compositor(compositor)
    {
    }

    bool hasCompositor() const override { return m_compositor; }
    void prepareToShow(QWidget &panel) override { m_prepared.append(&panel); }

    const QList<QPointer<QWidget>> &prepared() const { return m_prepared; }

private:
    bool m_compositor;
    QList<QPointer<QWidget>> m_prepared;
};

} // namespace testsupport
