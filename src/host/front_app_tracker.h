#pragma once

#include "host/xcb_connection.h"

#include <QObject>

// Keeps track of the last window of another program that was in front: the target of a paste.
// It follows the window manager's active window (`_NET_ACTIVE_WINDOW` on the root window) and,
// where no window manager sets it, reads the input focus. Windows of the host's own process
// never count; a remembered window is never forgotten, even when the host's windows come to
// the front afterwards.
class FrontAppTracker final : public QObject {
    Q_OBJECT

public:
    explicit FrontAppTracker(QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FrontAppTracker)

    // Remembers the window in front and from then on follows every change of the active window.
    void install();
    // Remembers the window in front now, unless it is one of the host's own.
    void rememberFrontmostApp();

    // The remembered window, XCB_NONE when there is none yet.
    xcb_window_t lastExternalWindow() const { return m_lastExternalWindow; }
    // The top-level window in front right now, XCB_NONE when none is.
    xcb_window_t activeWindow();
    // Whether the window still exists and is shown.
    bool isShown(xcb_window_t window);
    // Asks the window manager to bring the window to the front, or without one gives it the
    // input focus directly.
    void activate(xcb_window_t window);

private:
    void handleEvent(const xcb_generic_event_t &event);
    bool hasActiveWindowProperty();
    xcb_window_t focusedTopLevel();
    bool isOwnWindow(xcb_window_t window);

    XcbConnection m_connection;
    xcb_atom_t m_activeWindowAtom = XCB_NONE;
    xcb_atom_t m_pidAtom = XCB_NONE;
    xcb_window_t m_lastExternalWindow = XCB_NONE;
    bool m_installed = false;
};
