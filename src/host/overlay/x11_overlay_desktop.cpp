/*
 * Answers whether a compositor runs by asking the X server who owns one selection. The selection's
 * name is built from the default screen's number, turned into an atom, and its owner looked up,
 * which takes two blocking round trips. A failed reply at either step counts as no compositor.
 */
#include "host/overlay/x11_overlay_desktop.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// Xlib last: its macros clash with Qt's names.
#include <X11/Xlib.h>

namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// Null before the application object exists and on a platform other than X11.
QNativeInterface::QX11Application *x11()
{
    return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const QByteArray &name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, name.size(), name.constData());
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

bool X11OverlayDesktop::hasCompositor() const
{
    QNativeInterface::QX11Application *native = x11();
    if (!native)
        return false;
    xcb_connection_t *connection = native->connection();
    // For screen 0 the selection is _NET_WM_CM_S0.
    const QByteArray selection = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(native->display()));
    const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(connection, internAtom(connection, selection));
    const XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(connection, cookie, nullptr), &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}
