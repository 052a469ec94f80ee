/*
 * Types on the X server through XTest and changes keyboard state that every client shares: key
 * grabs, repeat rate and layout. Each change is remembered as it is made, and the destructor uses
 * these notes to undo it. Key symbols are turned into key codes with this connection's current
 * keyboard map, so a layout has to arrive there before its keys can be pressed. Problems with the
 * server or the map are thrown as exceptions, except a refused grab, which is an ordinary result.
 */
#include "support/x11/x_test_keyboard.h"

#include <QProcess>
#include <QTest>

#include <xcb/xtest.h>

// xkb.h names a structure member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace testsupport {

XTestKeyboard::XTestKeyboard()
{
    if (!m_connection.isValid())
        throw std::runtime_error("XTestKeyboard: no X server");
    // An unmapped window whose property changes tell the server's time.
    m_clockWindow = xcb_generate_id(m_connection.get());
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection.get(), XCB_COPY_FROM_PARENT, m_clockWindow, m_connection.root(), 0, 0, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
}

XTestKeyboard::~XTestKeyboard()
{
    // Undone while the connection is still open; the sync below makes sure the server has handled
    // it all before the layout is changed by another process.
    for (const auto &[keycode, modifiers] : m_grabs)
        xcb_ungrab_key(m_connection.get(), keycode, m_connection.root(), modifiers);
    xcb_destroy_window(m_connection.get(), m_clockWindow);
    if (m_savedRepeat)
        setRepeat(m_savedRepeat->first, m_savedRepeat->second);
    m_connection.sync();
    // The layout in force before is not recorded; the keyboard is set to "us" instead.
    if (m_layoutChanged)
        QProcess::execute(u"setxkbmap"_s, {u"us"_s});
}

void XTestKeyboard::useLayout(const QString &layout, quint32 keysymOfLayout)
{
    if (QProcess::execute(u"setxkbmap"_s, {layout}) != 0)
        throw std::runtime_error("XTestKeyboard: setxkbmap failed");
    // Noted once setxkbmap has succeeded but before the wait, so that the layout is set back even
    // if the wait below throws and the object lives on.
    m_layoutChanged = true;
    // The symbol must be missing from the old layout, or the wait would end at once with the old
    // map still in use.
    if (!QTest::qWaitFor([&] { return !m_connection.keycodes(keysymOfLayout).isEmpty(); }, 5000))
        throw std::runtime_error("XTestKeyboard: the new layout did not arrive");
}

quint8 XTestKeyboard::keycode(quint32 keysym) const
{
    const QList<xcb_keycode_t> unshifted = m_connection.unshiftedKeycodes(keysym);
    if (!unshifted.isEmpty())
        return unshifted.first();
    // A symbol that is only typed with a modifier ends here. The code names the key alone, so the
    // caller has to hold the modifier.
    const QList<xcb_keycode_t> keycodes = m_connection.keycodes(keysym);
    if (keycodes.isEmpty())
        throw std::runtime_error("XTestKeyboard: no key for the key symbol");
    return keycodes.first();
}

void XTestKeyboard::press(quint32 keysym)
{
    send(XCB_KEY_PRESS, keysym);
}

void XTestKeyboard::release(quint32 keysym)
{
    send(XCB_KEY_RELEASE, keysym);
}

void XTestKeyboard::tap(const QList<quint32> &keysyms)
{
    // For Control and C this sends Control down, C down, C up, Control up, so the modifier is held
    // for the whole stroke of the key.
    pressAll(keysyms);
    releaseAll(keysyms);
}

void XTestKeyboard::pressAll(const QList<quint32> &keysyms)
{
    for (const quint32 keysym : keysyms)
        press(keysym);
}

void XTestKeyboard::releaseAll(const QList<quint32> &keysyms)
{
    for (auto keysym = keysyms.crbegin(); keysym != keysyms.crend(); ++keysym)
        release(*keysym);
}

quint16 XTestKeyboard::modifierState()
{
    const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
        xcb_query_pointer_reply(m_connection.get(), xcb_query_pointer(m_connection.get(), m_connection.root()), nullptr),
        &std::free);
    // The low eight bits are Shift, Lock, Control and Mod1 to Mod5; the bits above them are
    // pointer buttons. No reply reads as no modifiers.
    return pointer ? pointer->mask & 0xff : 0;
}

quint32 XTestKeyboard::serverTime()
{
    // Appending zero bytes leaves the property as it was, yet the server still sends a
    // notification, and that carries its time.
    xcb_change_property(m_connection.get(), XCB_PROP_MODE_APPEND, m_clockWindow, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
        nullptr);
    xcb_flush(m_connection.get());
    // Reads the connection's events directly and drops those of other types until the notification
    // comes. A null event means that the connection has broken.
    while (true) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
            xcb_wait_for_event(m_connection.get()), &std::free);
        if (!event)
            throw std::runtime_error("XTestKeyboard: the X server went away");
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
            return reinterpret_cast<const xcb_property_notify_event_t *>(event.get())->time;
    }
}

namespace {

using KeyboardControls = std::unique_ptr<xcb_xkb_get_controls_reply_t, decltype(&std::free)>;

KeyboardControls keyboardControls(xcb_connection_t *connection)
{
    // The server expects a client to announce its use of XKB before other XKB requests. The reply
    // itself is not needed, only freed.
    std::free(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr));
    KeyboardControls controls(
        xcb_xkb_get_controls_reply(connection, xcb_xkb_get_controls(connection, XCB_XKB_ID_USE_CORE_KBD), nullptr),
        &std::free);
    if (!controls)
        throw std::runtime_error("XTestKeyboard: no keyboard controls");
    return controls;
}

} // namespace

quint32 XTestKeyboard::threeRepeatsMs()
{
    const KeyboardControls controls = keyboardControls(m_connection.get());
    // The first repeat comes after the delay and the third two intervals later, so the third
    // interval is a margin. With a delay of 500 and an interval of 30 the result is 590, while the
    // third repeat is due at 560.
    return controls->repeatDelay + 3u * controls->repeatInterval;
}

void XTestKeyboard::useRepeat(quint16 delayMs, quint16 intervalMs)
{
    // Saved on the first call only; a second call would otherwise store the test's own rate as the
    // one to restore.
    if (!m_savedRepeat) {
        const KeyboardControls controls = keyboardControls(m_connection.get());
        m_savedRepeat = {controls->repeatDelay, controls->repeatInterval};
    }
    setRepeat(delayMs, intervalMs);
}

// Changes only the repeat control; the other values of the request are ignored by the server.
void XTestKeyboard::setRepeat(quint16 delayMs, quint16 intervalMs)
{
    const KeyboardControls controls = keyboardControls(m_connection.get());
    const auto cookie = xcb_xkb_set_controls_checked(m_connection.get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 0, 0, 0, 0, 0, 0,
        controls->mouseKeysDfltBtn, controls->groupsWrap, controls->accessXOption, 0, 0, XCB_XKB_BOOL_CTRL_REPEAT_KEYS,
        delayMs, intervalMs, controls->slowKeysDelay, controls->debounceDelay, controls->mouseKeysDelay,
        controls->mouseKeysInterval, controls->mouseKeysTimeToMax, controls->mouseKeysMaxSpeed, controls->mouseKeysCurve,
        controls->accessXTimeout, controls->accessXTimeoutMask, controls->accessXTimeoutValues,
        controls->accessXTimeoutOptionsMask, controls->accessXTimeoutOptionsValues, controls->perKeyRepeat);
    // Checking the request waits for the server's verdict, so the new rate is in force when this
    // returns.
    const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(m_connection.get(), cookie), &std::free);
    if (error)
        throw std::runtime_error("XTestKeyboard: the server refused the repeat rate");
}

bool XTestKeyboard::grabKey(quint32 keysym, quint16 modifiers)
{
    const xcb_keycode_t keycode = m_connection.keycodes(keysym).value(0);
    // Asynchronous modes keep keyboard and pointer events flowing while the grab is active; a
    // synchronous one would freeze them until released.
    const auto cookie = xcb_grab_key_checked(m_connection.get(), 0, m_connection.root(), modifiers, keycode,
        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
        xcb_request_check(m_connection.get(), cookie), &std::free);
    // The server refuses a key and modifier combination that another client has already grabbed on
    // the same window.
    if (error)
        return false;
    // Only grabs that succeeded are listed, for the destructor to release.
    m_grabs.append({keycode, modifiers});
    return true;
}

void XTestKeyboard::ungrabKey(quint32 keysym, quint16 modifiers)
{
    // Looked up anew, so the layout has to be the one in force at the time of the grab for the
    // same entry to be found.
    const xcb_keycode_t keycode = m_connection.keycodes(keysym).value(0);
    xcb_ungrab_key(m_connection.get(), keycode, m_connection.root(), modifiers);
    m_grabs.removeAll(std::pair(keycode, modifiers));
    m_connection.sync();
}

void XTestKeyboard::send(quint8 type, quint32 keysym)
{
    // The key code is found first, so a symbol without a key throws before anything is sent. The
    // coordinates have no meaning for keys.
    xcb_test_fake_input(m_connection.get(), type, keycode(keysym), XCB_CURRENT_TIME, m_connection.root(), 0, 0, XCB_NONE);
    m_connection.sync();
}

} // namespace testsupport
