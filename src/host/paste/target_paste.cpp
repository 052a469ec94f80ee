/*
 * Runs a paste as a coroutine on the event loop: preparation, a pause, the keystroke, a second
 * pause and the clean-up. Pastes may overlap, so a shared counter tells when the last one has
 * ended. The keystroke goes through this class's own X connection, while the tracker knows and
 * activates the target window.
 */
#include "host/paste/target_paste.h"

#include "host/front_app_tracker.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

#include <qcorotimer.h>

#include <xcb/xtest.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

namespace {

// Time the target gets between the V key going down and coming up.
constexpr quint32 keyHoldMs = 8;

} // namespace

TargetPaste::TargetPaste(FrontAppTracker &tracker, Callbacks callbacks, QObject *parent)
    : TargetPaste(tracker, std::move(callbacks), Delays {}, parent)
{
}

TargetPaste::TargetPaste(FrontAppTracker &tracker, Callbacks callbacks, Delays delays, QObject *parent)
    : QObject(parent)
    , m_tracker(tracker)
    , m_callbacks(std::move(callbacks))
    , m_delays(delays)
{
}

QCoro::Task<bool> TargetPaste::pasteToTargetApp(QString text, bool closePreview)
{
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    ++m_pastesInFlight;
    m_callbacks.suspendPopupTransfer();
    const bool wasVisible = m_callbacks.hidePreview();
    const xcb_window_t target = m_tracker.lastExternalWindow();
    if (m_tracker.isShown(target))
        m_tracker.activate(target);

    // The object may be destroyed during either pause. After each one the pointer is checked
    // before a member is touched; if the object is gone, the clean-up and its callbacks are left
    // out.
    const QPointer<TargetPaste> self(this);
    co_await QCoro::sleepFor(m_delays.beforeKeystroke);
    if (!self)
        co_return false;
    const bool sent = synthesizePaste(target);
    co_await QCoro::sleepFor(m_delays.afterKeystroke);
    if (!self)
        co_return sent;
    finishPaste(wasVisible, closePreview);
    co_return sent;
}

bool TargetPaste::synthesizePaste(xcb_window_t target)
{
    // Checked after the pause, because activating a window is a request that may take effect late
    // or not at all.
    if (target == XCB_NONE || m_tracker.activeWindow() != target || !m_connection.isValid())
        return false;
    const QList<xcb_keycode_t> control = m_connection.keycodes(XK_Control_L);
    const QList<xcb_keycode_t> v = m_connection.keycodes(XK_v);
    if (control.isEmpty() || v.isEmpty())
        return false;
    // Keys the user still holds (the modifiers of a hot key, or the hot key itself, which keeps
    // the keyboard grabbed) would change the keystroke or divert it, so they are let go first.
    for (const xcb_keycode_t held : m_connection.pressedKeycodes())
        pressKey(XCB_KEY_RELEASE, held);
    // Control must go down before V and come up after it, or the target would see a plain v.
    pressKey(XCB_KEY_PRESS, control.first());
    pressKey(XCB_KEY_PRESS, v.first());
    pressKey(XCB_KEY_RELEASE, v.first(), keyHoldMs);
    pressKey(XCB_KEY_RELEASE, control.first());
    // Waits until the X server has worked through the key events, including the hold time.
    m_connection.sync();
    return true;
}

// The delay is kept by the X server before it plays the event, so the hold time needs no timer
// here.
void TargetPaste::pressKey(quint8 type, xcb_keycode_t keycode, quint32 delayMs)
{
    xcb_test_fake_input(m_connection.get(), type, keycode, delayMs, m_connection.root(), 0, 0, XCB_NONE);
}

void TargetPaste::finishPaste(bool wasVisible, bool closePreview)
{
    // With two pastes in flight the first to finish takes the counter from 2 to 1 and stays quiet;
    // the second reaches 0 and reports the end.
    --m_pastesInFlight;
    if (wasVisible && !closePreview && m_callbacks.previewFinalVisible())
        m_callbacks.showPreview();
    if (m_pastesInFlight == 0)
        m_callbacks.pastesFinished();
}
