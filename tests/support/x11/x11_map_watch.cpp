/*
 * Keeps a log of top-level windows being mapped and unmapped, fed by the events that its own X
 * connection hands to a callback. Questions about the past are answered from that log, while
 * questions about ownership and geometry go to the server each time. The constructor throws
 * without a server, so an existing object started with a valid connection.
 */
#include "support/x11/x11_map_watch.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

} // namespace

X11MapWatch::X11MapWatch()
{
    if (!m_connection.isValid())
        throw std::runtime_error("X11MapWatch: no X server");
    m_connection.setEventHandler([this](const xcb_generic_event_t &event) { onEvent(event); });
    // Substructure notification on the root reports its direct children only. The sync below
    // carries the selection to the server before the constructor returns, so that a window mapped
    // right after it is not missed.
    const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection.get(), m_connection.root(), XCB_CW_EVENT_MASK, &mask);
    m_connection.sync();
}

std::optional<X11MapWatch::Change> X11MapWatch::lastChange(xcb_window_t window) const
{
    // Searched from the newest entry back: for a window mapped, unmapped and mapped again, the
    // third entry is returned.
    for (auto change = m_changes.crbegin(); change != m_changes.crend(); ++change) {
        if (change->window == window)
            return *change;
    }
    return std::nullopt;
}

QList<xcb_window_t> X11MapWatch::unmanagedWindowsOf(qint64 pid)
{
    xcb_connection_t *connection = m_connection.get();
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, m_connection.root()), nullptr), &std::free);
    if (!tree)
        return {};
    const xcb_atom_t pidAtom = m_connection.atom("_NET_WM_PID");
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    QList<xcb_window_t> owned;
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        // A child without the property gives an empty optional, which equals no process id.
        if (m_connection.cardinalProperty(children[i], pidAtom, XCB_ATOM_CARDINAL) == pid)
            owned.append(children[i]);
    }
    return owned;
}

QRect X11MapWatch::geometry(xcb_window_t window)
{
    xcb_connection_t *connection = m_connection.get();
    const Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr),
                                                &std::free);
    // The position is relative to the parent, so these are root coordinates only for a direct
    // child of the root. A window that is gone gives a null rectangle.
    return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
}

void X11MapWatch::onEvent(const xcb_generic_event_t &event)
{
    const auto now = std::chrono::steady_clock::now();
    // The top bit marks an event that a client sent with SendEvent; without the mask such a
    // notification would match no case.
    switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY:
        m_changes.append({reinterpret_cast<const xcb_map_notify_event_t &>(event).window, true, now});
        break;
    case XCB_UNMAP_NOTIFY:
        m_changes.append({reinterpret_cast<const xcb_unmap_notify_event_t &>(event).window, false, now});
        break;
    default:
        break;
    }
}

} // namespace testsupport
