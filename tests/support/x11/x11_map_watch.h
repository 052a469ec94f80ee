#pragma once

#include "host/xcb_connection.h"

#include <QList>
#include <QRect>

#include <chrono>
#include <optional>

namespace testsupport {

// Watches the windows of the root (the top-level windows the window manager leaves unmanaged,
// and the frames of those it manages) being mapped and unmapped, on a connection of its own, and
// notes when each report was read. For tests and benchmarks that see another program's windows
// appear as the X server shows them.
class X11MapWatch final {
public:
    struct Change {
        xcb_window_t window = XCB_NONE;
        bool mapped = false; // mapped, else unmapped
        std::chrono::steady_clock::time_point at;
    };

    X11MapWatch();
    X11MapWatch(const X11MapWatch &) = delete;
    X11MapWatch &operator=(const X11MapWatch &) = delete;

    // The changes reported so far, in order.
    const QList<Change> &changes() const { return m_changes; }
    // The last change of the window, if any.
    std::optional<Change> lastChange(xcb_window_t window) const;

    // The root's direct children that the process (by _NET_WM_PID) owns: its unmanaged windows.
    QList<xcb_window_t> unmanagedWindowsOf(qint64 pid);
    QRect geometry(xcb_window_t window);

private:
    void onEvent(const xcb_generic_event_t &event);

    XcbConnection m_connection;
    QList<Change> m_changes;
};

} // namespace testsupport
