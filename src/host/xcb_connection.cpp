/*
 * Keeps a private X connection beside Qt's and wraps its requests, key table and events. Requests
 * block for their reply, and reading one can pull events into xcb's queue without waking the
 * socket notifier. Each such method therefore schedules a pass of the event loop below, which also
 * renews the key table. If connecting fails, the connection stays unset and the queries return
 * empty results.
 */
#include "host/xcb_connection.h"

#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>

namespace {

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
XcbReply<T> takeReply(T *reply)
{
    return XcbReply<T>(reply, &std::free);
}

} // namespace

XcbConnection::XcbConnection(QObject *parent)
    : QObject(parent)
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // A failed connection is still an allocated object and has to be released.
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    m_keySymbols = xcb_key_symbols_alloc(connection);
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &XcbConnection::readEvents);
}

XcbConnection::~XcbConnection()
{
    // The notifier goes first, since it watches the descriptor that disconnecting closes; the key
    // table goes before the connection it was made from.
    m_notifier.reset();
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
    if (m_connection)
        xcb_disconnect(m_connection);
}

// Creates the atom when the server does not know the name yet.
xcb_atom_t XcbConnection::atom(const char *name)
{
    if (!m_connection)
        return XCB_NONE;
    const auto cookie = xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name);
    const auto reply = takeReply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
    readEventsSoon();
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

XcbConnection::PropertyReply XcbConnection::readProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    if (!m_connection)
        return PropertyReply(nullptr, &std::free);
    // The length counts units of 32 bits, so just the first four bytes of the value are fetched.
    const auto cookie = xcb_get_property(m_connection, 0, window, property, type, 0, 1);
    PropertyReply reply(xcb_get_property_reply(m_connection, cookie, nullptr), &std::free);
    readEventsSoon();
    return reply;
}

std::optional<quint32> XcbConnection::cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const PropertyReply reply = readProperty(window, property, type);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
}

// Tells a missing property from an empty one: none when it is absent or has another type, 0 when
// it is there without a readable 32-bit value. cardinalProperty gives none in both cases.
std::optional<quint32> XcbConnection::propertyIfSet(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    const PropertyReply reply = readProperty(window, property, type);
    if (!reply || reply->type != type)
        return std::nullopt;
    if (reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
}

// The array from xcb ends with XCB_NO_SYMBOL and belongs to the caller. A keycode listed more than
// once is kept once, at its first position.
QList<xcb_keycode_t> XcbConnection::keycodes(quint32 keysym) const
{
    QList<xcb_keycode_t> result;
    if (!m_keySymbols)
        return result;
    xcb_keycode_t *codes = xcb_key_symbols_get_keycode(m_keySymbols, keysym);
    for (xcb_keycode_t *code = codes; code && *code != XCB_NO_SYMBOL; ++code) {
        if (!result.contains(*code))
            result.append(*code);
    }
    std::free(codes);
    return result;
}

// Keeps the keys that give the symbol without Shift, which is column 0 of the key table.
QList<xcb_keycode_t> XcbConnection::unshiftedKeycodes(quint32 keysym) const
{
    QList<xcb_keycode_t> result;
    for (const xcb_keycode_t keycode : keycodes(keysym)) {
        if (unshiftedKeysym(keycode) == keysym)
            result.append(keycode);
    }
    return result;
}

quint32 XcbConnection::unshiftedKeysym(xcb_keycode_t keycode) const
{
    return m_keySymbols ? xcb_key_symbols_get_keysym(m_keySymbols, keycode, 0) : 0;
}

quint16 XcbConnection::modifierMaskFor(quint32 keysym)
{
    if (!m_connection)
        return 0;
    const QList<xcb_keycode_t> wanted = keycodes(keysym);
    const auto reply = takeReply(xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
    readEventsSoon();
    if (!reply || wanted.isEmpty())
        return 0;
    const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The table holds eight rows of perModifier keycodes, one row per modifier bit. With four per
    // row, a match at index 9 lies in row 2 and gives the mask 1 << 2 = 4. The first matching row
    // wins.
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            if (wanted.contains(codes[modifier * perModifier + i]))
                return quint16(1u << modifier);
        }
    }
    return 0;
}

QList<xcb_keycode_t> XcbConnection::pressedKeycodes()
{
    QList<xcb_keycode_t> result;
    if (!m_connection)
        return result;
    const auto reply = takeReply(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    readEventsSoon();
    if (!reply)
        return result;
    // The reply has one bit per keycode, and X keycodes start at 8. Keycode 37 is bit 5 of byte 4.
    for (int code = 8; code < 256; ++code) {
        if (reply->keys[code / 8] & (1u << (code % 8)))
            result.append(xcb_keycode_t(code));
    }
    return result;
}

void XcbConnection::sync()
{
    if (!m_connection)
        return;
    // The server handles requests in order, so the arrival of this reply, whose content is unused,
    // proves that everything sent before was processed.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    readEventsSoon();
}

void XcbConnection::readEventsSoon()
{
    // Several replies read in a row share one queued pass.
    if (m_readPending)
        return;
    m_readPending = true;
    QMetaObject::invokeMethod(this, &XcbConnection::readEvents, Qt::QueuedConnection);
}

void XcbConnection::readEvents()
{
    // A reply read earlier may have brought events along without the socket showing them, so
    // the loop takes whatever xcb holds, not only what the socket has just delivered.
    m_readPending = false;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The event is freed at the end of this turn, so a handler must copy what it wants to
        // keep.
        const XcbReply<xcb_generic_event_t> owned(event, &std::free);
        // A fresh table rather than xcb_refresh_keyboard_mapping, which keeps the table of the
        // connection's start when nothing has looked a key up since.
        if ((event->response_type & 0x7f) == XCB_MAPPING_NOTIFY
            && reinterpret_cast<const xcb_mapping_notify_event_t *>(event)->request == XCB_MAPPING_KEYBOARD) {
            // Replaced before the handler runs, so lookups made there already use the new layout.
            xcb_key_symbols_free(m_keySymbols);
            m_keySymbols = xcb_key_symbols_alloc(m_connection);
        }
        if (m_handler)
            m_handler(*event);
    }
}
