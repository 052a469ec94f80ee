/*
 * Asks the X server about windows over the connection Qt already holds, and sends requests to the
 * window manager and fake pointer input over the same one. Small helpers turn raw replies into
 * lists and defaults, so a window that vanished reads as empty or none instead of failing. Most
 * questions cost a round trip, and what depends on the window manager is polled with qWaitFor,
 * which keeps Qt's events running. Apart from the availability check, the functions need a running
 * QGuiApplication on the xcb platform.
 */
#include "support/x11/x11_probe.h"

#include <QGuiApplication>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace testsupport {
namespace {

// Replies are allocated by xcb with malloc, so they are released with free rather than delete.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Null when there is no application object or when it runs on a platform other than X11.
xcb_connection_t *connection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(const char *name)
{
    // The 0 asks the server to create the atom if it does not exist yet, so a name nobody has used
    // still gives an atom and its property simply reads as absent.
    const auto cookie = xcb_intern_atom(connection(), 0, static_cast<uint16_t>(strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection(), cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The 32-bit values of a property, empty when it is absent.
QList<std::uint32_t> values(X11Probe::Window window, const char *property, xcb_atom_t type)
{
    // The length counts 32-bit units, so at most 4096 values are read; a longer list would be cut
    // there.
    const auto cookie = xcb_get_property(connection(), 0, window, atom(property), type, 0, 4096);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection(), cookie, nullptr), &std::free);
    // An absent property has format 0. One of another type than asked for comes with no value, so
    // it too ends as an empty list.
    if (!reply || reply->format != 32)
        return {};
    const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes make three values.
    return QList<std::uint32_t>(data, data + xcb_get_property_value_length(reply.get()) / 4);
}

X11Probe::Window windowProperty(X11Probe::Window window, const char *property)
{
    return values(window, property, XCB_ATOM_WINDOW).value(0, XCB_WINDOW_NONE);
}

struct Tree {
    X11Probe::Window parent = XCB_WINDOW_NONE;
    QList<X11Probe::Window> children; // bottom to top
};

Tree tree(X11Probe::Window window)
{
    const Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr), &std::free);
    if (!reply)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(reply.get());
    return {reply->parent, QList<X11Probe::Window>(children, children + xcb_query_tree_children_length(reply.get()))};
}

QList<X11Probe::Window> children(X11Probe::Window window)
{
    return tree(window).children;
}

// The child of the root that holds the window: its frame, or the window itself.
X11Probe::Window topLevelOf(X11Probe::Window window)
{
    // Climbs until the parent is the root. For a client C in a frame F, the first step moves from
    // C to F, then F's parent is the root and F is returned. An unmanaged window is returned
    // unchanged, and a failed query ends the climb as well.
    for (X11Probe::Window parent = tree(window).parent; parent != XCB_WINDOW_NONE && parent != X11Probe::rootWindow();
         parent = tree(parent).parent)
        window = parent;
    return window;
}

X11Probe::Window createWindow()
{
    const X11Probe::Window window = xcb_generate_id(connection());
    // Input-only and never mapped, so it does not show on the screen. The size is 1 by 1 because
    // the server refuses a width or height of zero.
    xcb_create_window(connection(), XCB_COPY_FROM_PARENT, window, X11Probe::rootWindow(), 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    return window;
}

// A client message about a window, sent to the root window as window managers expect from clients.
void sendToWindowManager(X11Probe::Window window, const char *type, std::uint32_t value = 0)
{
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    message.data.data32[0] = value;
    // The event mask decides who receives the message: clients that selected one of these on the
    // root, and the window manager is the one that holds the redirect.
    xcb_send_event(connection(), 0, X11Probe::rootWindow(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection());
}

// The position matters for motion only; the server ignores it for buttons, which act where the
// pointer is.
void fakeInput(uint8_t type, uint8_t detail, QPoint position = {})
{
    xcb_test_fake_input(connection(), type, detail, XCB_CURRENT_TIME, X11Probe::rootWindow(), static_cast<int16_t>(position.x()),
                        static_cast<int16_t>(position.y()), 0);
}

} // namespace

bool X11Probe::available()
{
    return connection() != nullptr;
}

X11Probe::Window X11Probe::rootWindow()
{
    // Takes the first screen of the display.
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

X11Probe::Window X11Probe::activeWindow()
{
    return windowProperty(rootWindow(), "_NET_ACTIVE_WINDOW");
}

X11Probe::Window X11Probe::inputFocus()
{
    const Reply<xcb_get_input_focus_reply_t> reply(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr),
                                                   &std::free);
    return reply ? reply->focus : Window(XCB_WINDOW_NONE);
}

bool X11Probe::isViewable(Window window)
{
    const auto cookie = xcb_get_window_attributes(connection(), window);
    const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(connection(), cookie, nullptr), &std::free);
    // Viewable means that the window and all its ancestors are mapped, so a mapped window inside
    // an unmapped frame does not count.
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

QRect X11Probe::geometry(Window window)
{
    const Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(connection(), xcb_get_geometry(connection(), window), nullptr),
                                               &std::free);
    // The geometry reply gives a position relative to the parent, which is the frame for a managed
    // window. Translating the window's own corner gives root coordinates: at (5, 25) in a
    // borderless frame at (100, 100), it becomes (105, 125).
    const auto cookie = xcb_translate_coordinates(connection(), window, rootWindow(), 0, 0);
    const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(connection(), cookie, nullptr), &std::free);
    if (!size || !origin)
        return {};
    return QRect(origin->dst_x, origin->dst_y, size->width, size->height);
}

std::optional<std::uint32_t> X11Probe::cardinal(Window window, const char *property)
{
    const QList<std::uint32_t> list = values(window, property, XCB_ATOM_CARDINAL);
    // An absent property stays distinct from one that holds zero.
    return list.isEmpty() ? std::nullopt : std::optional(list.first());
}

QList<X11Probe::Window> X11Probe::clientList()
{
    return values(rootWindow(), "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
}

bool X11Probe::switchToDesktop(std::uint32_t desktop)
{
    sendToWindowManager(rootWindow(), "_NET_CURRENT_DESKTOP", desktop);
    // The message is only a request, so the root's property is polled until the window manager has
    // updated it; false if that does not happen within qWaitFor's default time.
    return QTest::qWaitFor([&] { return cardinal(rootWindow(), "_NET_CURRENT_DESKTOP") == desktop; });
}

bool X11Probe::isStackedAbove(Window upper, Window lower)
{
    const QList<Window> stacking = children(rootWindow());
    // The server lists children from bottom to top, so the larger index lies higher. Frames are
    // compared, since a managed client is not itself a child of the root.
    return stacking.indexOf(topLevelOf(upper)) > stacking.indexOf(topLevelOf(lower));
}

bool X11Probe::hasWindowManager()
{
    const Window check = windowProperty(rootWindow(), "_NET_SUPPORTING_WM_CHECK");
    // The root's property can outlive the window manager that set it. Only if the window it names
    // still exists and names itself is the announcement current.
    return check != XCB_WINDOW_NONE && windowProperty(check, "_NET_SUPPORTING_WM_CHECK") == check;
}

bool X11Probe::syncWithWindowManager(int timeoutMs)
{
    // A new window for each call: an answer to an earlier request cannot be taken for this one.
    const Window window = createWindow();
    sendToWindowManager(window, "_NET_REQUEST_FRAME_EXTENTS");
    // The answer arrives as a property on the window. Its presence is what counts, as the extents
    // themselves may be zero.
    const bool answered = QTest::qWaitFor([&] { return !values(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL).isEmpty(); }, timeoutMs);
    xcb_destroy_window(connection(), window);
    xcb_flush(connection());
    return answered;
}

void X11Probe::click(QPoint position)
{
    // Detail 0 makes the motion absolute. It has to come first, because the press and release land
    // wherever the pointer is. The flush sends all three but does not wait for their effect.
    fakeInput(XCB_MOTION_NOTIFY, 0, position);
    fakeInput(XCB_BUTTON_PRESS, 1);
    fakeInput(XCB_BUTTON_RELEASE, 1);
    xcb_flush(connection());
}

X11Probe::SelectionOwner::SelectionOwner(const QByteArray &selection)
    : m_window(createWindow())
{
    xcb_set_selection_owner(connection(), m_window, atom(selection.constData()), XCB_CURRENT_TIME);
    xcb_flush(connection());
}

X11Probe::SelectionOwner::~SelectionOwner()
{
    // The server drops the ownership of a selection when its owner window is destroyed, so no
    // separate release is needed.
    xcb_destroy_window(connection(), m_window);
    xcb_flush(connection());
}

} // namespace testsupport
