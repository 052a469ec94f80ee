#pragma once

#include <QList>
#include <QObject>
#include <QSocketNotifier>

#include <xcb/xcb.h>

#include <functional>
#include <memory>
#include <optional>

struct _XCBKeySymbols;

// A connection of the host's own to the X server, next to Qt's. Its events are read on the main
// thread whenever the connection's socket has data, and handed to one event handler; the
// keyboard mapping it keeps is refreshed on every mapping change before the handler sees it.
// Without an X server the connection is invalid and every request does nothing.
class XcbConnection final : public QObject {
    Q_OBJECT

public:
    using EventHandler = std::function<void(const xcb_generic_event_t &event)>;

    explicit XcbConnection(QObject *parent = nullptr);
    ~XcbConnection() override;
    Q_DISABLE_COPY_MOVE(XcbConnection)

    bool isValid() const { return m_connection != nullptr; }
    xcb_connection_t *get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }

    void setEventHandler(EventHandler handler) { m_handler = std::move(handler); }

    xcb_atom_t atom(const char *name);
    // A 32-bit property of a window (a window id or a number); none when it is not set.
    std::optional<quint32> cardinalProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    // The same in the one request, but telling a property that is set without a value (0) from
    // one the window does not have with that type (none).
    std::optional<quint32> propertyIfSet(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    // Every key code that produces the key symbol in the current mapping.
    QList<xcb_keycode_t> keycodes(quint32 keysym) const;
    // Every key code whose key types the key symbol without a modifier, in the first layout.
    QList<xcb_keycode_t> unshiftedKeycodes(quint32 keysym) const;
    // What the key types without a modifier in the first layout; 0 for a key without a symbol.
    quint32 unshiftedKeysym(xcb_keycode_t keycode) const;
    // The modifier bit whose keys include the key symbol (Num Lock's, for example), else 0.
    quint16 modifierMaskFor(quint32 keysym);
    // The key codes of all keys held down right now.
    QList<xcb_keycode_t> pressedKeycodes();

    // Sends what is buffered and waits until the server has handled it.
    void sync();

private:
    using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)>;

    PropertyReply readProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    void readEvents();
    // Events that arrived while a reply was awaited wait in xcb's queue, where the socket no
    // longer shows them: they are read on the next turn of the event loop.
    void readEventsSoon();

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    _XCBKeySymbols *m_keySymbols = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    EventHandler m_handler;
    bool m_readPending = false;
};
