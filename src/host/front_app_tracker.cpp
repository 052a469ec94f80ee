/*
 * Finds out from the X server which top-level window is in front, remembers the last one that is
 * not the host's own, and can bring a window back to the front. install() subscribes to property
 * changes on the root window, and handleEvent() passes each change of the active window to
 * rememberFrontmostApp(). Where nobody sets that property no such event arrives, so the memory is
 * renewed only by direct calls to rememberFrontmostApp().
 */
#include "host/front_app_tracker.h"

#include <QGuiApplication>
#include <QWindow>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// The source indication of an activation request that the user asked for through a pager or
// task bar: window managers honour it without focus-stealing prevention.
constexpr quint32 activationFromPager = 2;

} // namespace

FrontAppTracker::FrontAppTracker(QObject *parent)
    : QObject(parent)
{
    m_activeWindowAtom = m_connection.atom("_NET_ACTIVE_WINDOW");
    m_pidAtom = m_connection.atom("_NET_WM_PID");
}

void FrontAppTracker::install()
{
    if (m_installed || !m_connection.isValid())
        return;
    m_installed = true;
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(m_connection.get(), m_connection.root(), XCB_CW_EVENT_MASK, &mask);
    m_connection.setEventHandler([this](const xcb_generic_event_t &event) { handleEvent(event); });
    // Read after subscribing: a change that falls between the two steps still arrives as an event.
    rememberFrontmostApp();
}

void FrontAppTracker::rememberFrontmostApp()
{
    const xcb_window_t front = activeWindow();
    // With an editor in front and then the host's window, the editor's window stays remembered.
    if (front != XCB_NONE && !isOwnWindow(front))
        m_lastExternalWindow = front;
}

// One round trip where a window manager sets the active window: the press of the dictation key
// waits for it.
xcb_window_t FrontAppTracker::activeWindow()
{
    const std::optional<quint32> active
        = m_connection.propertyIfSet(m_connection.root(), m_activeWindowAtom, XCB_ATOM_WINDOW);
    // A property that is set to XCB_NONE is an answer too, and the input focus is not asked in
    // that case.
    if (active)
        return *active;
    return focusedTopLevel();
}

bool FrontAppTracker::isShown(xcb_window_t window)
{
    if (!m_connection.isValid() || window == XCB_NONE)
        return false;
    // A window that no longer exists gives no reply, which counts as not shown. Viewable also
    // requires every ancestor to be mapped.
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(m_connection.get(), xcb_get_window_attributes(m_connection.get(), window), nullptr),
        &std::free);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void FrontAppTracker::activate(xcb_window_t window)
{
    if (!m_connection.isValid() || window == XCB_NONE)
        return;
    if (hasActiveWindowProperty()) {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = m_activeWindowAtom;
        message.data.data32[0] = activationFromPager;
        message.data.data32[1] = XCB_CURRENT_TIME;
        // The message names the target window but is sent to the root with the substructure masks,
        // because that is where a window manager listens for such requests.
        xcb_send_event(m_connection.get(), 0, m_connection.root(),
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char *>(&message));
    } else {
        const quint32 above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // The server refuses the focus to a window that is not viewable, so isShown() is worth
        // asking first. If the window later disappears, the focus reverts to its parent.
        xcb_set_input_focus(m_connection.get(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
    }
    m_connection.sync();
}

void FrontAppTracker::handleEvent(const xcb_generic_event_t &event)
{
    // The top bit marks events sent by another client; masking it lets 156 count as 28, a property
    // change, just like the server's own.
    if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
        return;
    const auto &change = reinterpret_cast<const xcb_property_notify_event_t &>(event);
    if (change.window == m_connection.root() && change.atom == m_activeWindowAtom)
        rememberFrontmostApp();
}

bool FrontAppTracker::hasActiveWindowProperty()
{
    return m_connection.propertyIfSet(m_connection.root(), m_activeWindowAtom, XCB_ATOM_WINDOW).has_value();
}

xcb_window_t FrontAppTracker::focusedTopLevel()
{
    if (!m_connection.isValid())
        return XCB_NONE;
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(m_connection.get(), xcb_get_input_focus(m_connection.get()), nullptr), &std::free);
    xcb_window_t window = focus ? focus->focus : xcb_window_t(XCB_NONE);
    // These values name no program's window: there is no focus, it follows the pointer, or it
    // rests on the root itself.
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == m_connection.root())
        return XCB_NONE;
    // The focus may rest on a child window; the program's window is the child of the root.
    while (true) {
        // Each level costs a round trip. If the focus is on A inside B and B is a child of the
        // root, the first pass moves to B and the second returns it. A window destroyed during the
        // walk ends it with XCB_NONE.
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(m_connection.get(), xcb_query_tree(m_connection.get(), window), nullptr), &std::free);
        if (!tree)
            return XCB_NONE;
        if (tree->parent == tree->root)
            return window;
        window = tree->parent;
    }
}

bool FrontAppTracker::isOwnWindow(xcb_window_t window)
{
    const auto windows = QGuiApplication::allWindows();
    for (const QWindow *own : windows) {
        // handle() is tested first because winId() would create a native window for a QWindow that
        // has none yet.
        if (own->handle() && own->winId() == window)
            return true;
    }
    // The process id also catches windows of this process that Qt does not list.
    return m_connection.cardinalProperty(window, m_pidAtom, XCB_ATOM_CARDINAL) == quint32(getpid());
}
