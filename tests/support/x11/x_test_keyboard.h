#pragma once

#include "host/xcb_connection.h"

#include <QList>

#include <optional>
#include <utility>

namespace testsupport {

// Presses keys as the user would, through the XTest extension on a connection of its own, and
// plays the other programs on the desktop that may hold a key grab.
class XTestKeyboard final {
public:
    XTestKeyboard();
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard &) = delete;
    XTestKeyboard &operator=(const XTestKeyboard &) = delete;

    // Each call reaches the server before it returns.
    void press(quint32 keysym);
    void release(quint32 keysym);
    // Presses the keys in order and lets them go in reverse order.
    void tap(const QList<quint32> &keysyms);
    void pressAll(const QList<quint32> &keysyms);
    void releaseAll(const QList<quint32> &keysyms);

    // The modifier and lock bits the server holds for the keyboard now.
    quint16 modifierState();
    // The X server's clock, in milliseconds.
    quint32 serverTime();
    // How long a key must be held for the server to have repeated it three times.
    quint32 threeRepeatsMs();
    // Makes the server repeat a held key after `delayMs` and then every `intervalMs` until this
    // object goes, so a test that holds a key need not wait for the desktop's own repeat delay.
    void useRepeat(quint16 delayMs, quint16 intervalMs);
    // Grabs the key on the root window as another program would; false when it is taken.
    bool grabKey(quint32 keysym, quint16 modifiers);
    void ungrabKey(quint32 keysym, quint16 modifiers);

    // Sets the server's keyboard layout ("de") with setxkbmap until this object goes, and waits
    // until this connection maps the key symbol, which only the new layout types.
    void useLayout(const QString &layout, quint32 keysymOfLayout);
    // The key code of the key symbol, as a key press of it carries: the key that types it without
    // a modifier where there is one.
    quint8 keycode(quint32 keysym) const;

    XcbConnection &connection() { return m_connection; }

private:
    void send(quint8 type, quint32 keysym);
    void setRepeat(quint16 delayMs, quint16 intervalMs);

    XcbConnection m_connection;
    xcb_window_t m_clockWindow = XCB_NONE;
    QList<std::pair<xcb_keycode_t, quint16>> m_grabs;
    bool m_layoutChanged = false;
    std::optional<std::pair<quint16, quint16>> m_savedRepeat;
};

} // namespace testsupport
