#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <optional>

namespace testsupport {

// What the X server and its window manager say about windows, read on the test's own connection
// to the display, and input as the user makes it (through XTest). For tests that check what Qt
// asked of the window system actually happened.
class X11Probe final {
public:
    using Window = std::uint32_t;

    static bool available();

    static Window rootWindow();
    // The window that _NET_ACTIVE_WINDOW names, and the one that has the keyboard focus.
    static Window activeWindow();
    static Window inputFocus();
    static bool isViewable(Window window);
    // The window's frame in root coordinates, without the window manager's decoration.
    static QRect geometry(Window window);
    static std::optional<std::uint32_t> cardinal(Window window, const char *property);
    // The windows the window manager manages, as task bars and pagers list them.
    static QList<Window> clientList();
    // Asks the window manager to show another desktop; true once it does.
    static bool switchToDesktop(std::uint32_t desktop);
    // Whether the first window (with its frame, if the window manager gave it one) lies above the
    // second among the root's children.
    static bool isStackedAbove(Window upper, Window lower);

    // A running window manager has set _NET_SUPPORTING_WM_CHECK on the root and its own window.
    static bool hasWindowManager();
    // Returns once the window manager has handled every request made before the call: it answers
    // a frame-extents request for a window of the probe's own, in order after everything else.
    static bool syncWithWindowManager(int timeoutMs = 10000);

    static void click(QPoint position);

    // Owns a selection (as a compositing manager owns _NET_WM_CM_S0) while the object lives.
    class SelectionOwner final {
    public:
        explicit SelectionOwner(const QByteArray &selection);
        ~SelectionOwner();
        SelectionOwner(const SelectionOwner &) = delete;
        SelectionOwner &operator=(const SelectionOwner &) = delete;

    private:
        Window m_window = 0;
    };
};

} // namespace testsupport
