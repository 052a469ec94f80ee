/*
 * Joins the hot keys, the tracker of the application in front and the paste to the overlay
 * manager. Each helper is given callbacks that lead to another helper or to the manager, so their
 * interplay is readable in the constructor. The manager gets a tracker, two install steps and
 * three method handlers from here, and runs the steps when it installs. Requests from the library
 * come in through the manager's method table; hot-key events go out through callLibrary on its
 * host channel.
 */
#include "host/overlay/overlay_input.h"

#include "host/channel_calls.h"
#include "host/overlay/overlay_manager.h"

using namespace halvix;
using namespace Qt::StringLiterals;

namespace {

const QString previewName = u"preview"_s;

} // namespace

// m_paste is constructed after m_hotkeys, yet the hot keys' callbacks use it. They capture only
// this, so none of them may be called before the constructor has finished.
OverlayInput::OverlayInput(OverlayManager &manager, SystemLog &log)
    : QObject(&manager)
    , m_manager(manager)
    , m_hotkeys(log,
                {.sendHotkeyEvent = [this](const QString &slot,
                                           const QString &action) { callLibrary(u"hotkey"_s, {{u"slot"_s, slot}, {u"action"_s, action}}); },
                 .reportRegistration =
                     [this](const QString &slot, const QString &key, bool registered) {
                         callLibrary(u"hotkeyRegistration"_s, {{u"slot"_s, slot}, {u"key"_s, key}, {u"registered"_s, registered}});
                     },
                 .isSynthesizingPaste = [this] { return m_paste.isSynthesizingPaste(); },
                 .rememberFrontmostApp = [this] { m_frontApp.rememberFrontmostApp(); }})
    , m_paste(m_frontApp, {.hidePreview = [this] { return hidePreview(); },
                           .showPreview = [this] { m_manager.showOverlay(previewName); },
                           .previewFinalVisible = [this] { return m_hotkeys.previewFinalVisible(); },
                           .suspendPopupTransfer = [this] { m_hotkeys.removePopupTransferRegistration(); },
                           .pastesFinished = [this] { m_hotkeys.applyHotkeys(); }})
{
    // These callables hold a bare this. As a child of the manager, this object is normally deleted
    // in the manager's QObject base destructor, when the table and the steps are already gone.
    manager.setFrontmostAppTracker([this] { m_frontApp.rememberFrontmostApp(); });
    // Steps run in the order they were added, so the tracker is installed before the hot keys,
    // which call it.
    manager.addInstallStep([this] { m_frontApp.install(); });
    manager.addInstallStep([this] { m_hotkeys.install(); });
    manager.setMethod(u"updateHotkeys"_s, [this](QVariantMap arguments) { return updateHotkeys(std::move(arguments)); });
    manager.setMethod(u"describeKey"_s, [this](QVariantMap arguments) { return describeKey(std::move(arguments)); });
    manager.setMethod(u"pasteToTargetApp"_s, [this](QVariantMap arguments) { return pasteToTargetApp(std::move(arguments)); });
}

QCoro::Task<MethodReply> OverlayInput::updateHotkeys(QVariantMap arguments)
{
    // The reply does not carry the outcome of a registration; that travels separately as a
    // "hotkeyRegistration" call.
    m_hotkeys.updateHotkeys(arguments);
    co_return MethodReply::success(true);
}

// The key the hot-key recorder saw pressed: its X key code and the modifier state of the event.
QCoro::Task<MethodReply> OverlayInput::describeKey(QVariantMap arguments)
{
    const QVariant keycode = arguments.value(u"keycode"_s);
    const QVariant state = arguments.value(u"state"_s);
    const auto isNumber = [](const QVariant &value) { return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int; };
    // X key codes run from 8 to 255, so 7 is refused and an accepted code fits the 8-bit
    // xcb_keycode_t. A missing value or a double is refused too.
    if (!isNumber(keycode) || !isNumber(state) || keycode.toLongLong() < 8 || keycode.toLongLong() > 255)
        co_return MethodReply::error(u"bad_arguments"_s, u"describeKey expects a key code and a state"_s);
    co_return MethodReply::success(m_hotkeys.describeKey(xcb_keycode_t(keycode.toLongLong()), quint16(state.toLongLong())));
}

QCoro::Task<MethodReply> OverlayInput::pasteToTargetApp(QVariantMap arguments)
{
    const QVariant textArgument = arguments.value(u"text"_s);
    const QVariant closeArgument = arguments.value(u"closePreview"_s);
    // Named first: GCC 12 mishandles a temporary argument made inside a co_await expression.
    const QString text = textArgument.typeId() == QMetaType::QString ? textArgument.toString() : QString();
    // Only a real boolean closes the preview; a missing value or the number 1 counts as false.
    const bool closePreview = closeArgument.typeId() == QMetaType::Bool && closeArgument.toBool();
    // The reply waits for the paste to finish. Text and flag live in the coroutine's frame, so
    // they survive the suspension.
    const bool pasted = co_await m_paste.pasteToTargetApp(text, closePreview);
    co_return MethodReply::success(pasted);
}

bool OverlayInput::hidePreview()
{
    // Read before hiding, as the answer would be false afterwards. A preview that was never
    // created also gives false.
    const bool shown = m_manager.isOverlayVisible(previewName);
    m_manager.hideOverlay(previewName);
    return shown;
}

// Calls that go out before the main engine has attached are dropped, as the library could not
// hear them.
void OverlayInput::callLibrary(const QString &method, const QVariantMap &arguments) const
{
    if (const std::optional<MethodChannel> &channel = m_manager.hostChannel())
        sendChannelEvent(*channel, method, arguments);
}
