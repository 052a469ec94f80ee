/*
 * Asks the X server whether a compositor runs and writes window manager hints onto a panel's
 * window. Both methods first fetch Qt's X11 interface and give up without it. Atoms are looked up
 * by name at each use, as a request followed by a blocking wait for its reply, while the property
 * changes are only buffered until the closing flush.
 */
#include "x11_overlay_desktop.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// xcb hands out replies that the caller must free(); the holder does so on every return path.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

constexpr quint32 allDesktops = 0xFFFFFFFF;

QNativeInterface::QX11Application *x11()
{
    return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

// The 0 asks the server to create an unknown atom, so XCB_ATOM_NONE here means that the request
// failed.
xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, name.size(), name.constData());
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

std::vector<xcb_atom_t> atomList(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    // The limit of 1024 counts 32-bit units, which is 1024 atoms.
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // A property that is not set has format 0, so it gives an empty list just as a failed request
    // does.
    if (!reply || reply->format != 32)
        return {};
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The value length is in bytes: 12 bytes make 3 atoms.
    return {atoms, atoms + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t)};
}

} // namespace

bool X11OverlayDesktop::hasCompositor() const
{
    QNativeInterface::QX11Application *native = x11();
    if (!native)
        return false;
    xcb_connection_t *connection = native->connection();
    // The selection exists per screen: for screen 0 the name is _NET_WM_CM_S0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(native->display()));
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(connection, internAtom(connection, selection));
    const XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

// Written while the window is unmapped: the window manager reads both when it maps the window,
// and Qt keeps the states it does not manage itself when it adds its own.
void X11OverlayDesktop::prepareToShow(QWidget &panel)
{
    QNativeInterface::QX11Application *native = x11();
    if (!native)
        return;
    xcb_connection_t *connection = native->connection();
    // winId() creates the native window if there is none yet, so the properties have something to
    // sit on before the first show.
    const auto window = static_cast<xcb_window_t>(panel.winId());

    const xcb_atom_t desktop = internAtom(connection, "_NET_WM_DESKTOP");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);

    const xcb_atom_t stateProperty = internAtom(connection, "_NET_WM_STATE");
    // The write below replaces the whole property, so the states already set are read first and
    // kept. Only absent ones are added, which keeps repeated calls from growing the list.
    std::vector<xcb_atom_t> states = atomList(connection, window, stateProperty);
    for (const char *name : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"}) {
        const xcb_atom_t state = internAtom(connection, name);
        if (std::find(states.begin(), states.end(), state) == states.end())
            states.push_back(state);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, stateProperty, XCB_ATOM_ATOM, 32,
                        static_cast<quint32>(states.size()), states.data());
    xcb_flush(connection);
}
