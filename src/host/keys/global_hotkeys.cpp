#include "host/keys/global_hotkeys.h"

#include "host/system_log.h"

// xkb.h names a structure member `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <memory>

#define XK_MISCELLANY
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;

namespace {

constexpr std::array allSlots {GlobalHotkeys::Slot::Dictation, GlobalHotkeys::Slot::NextPlaceholder,
    GlobalHotkeys::Slot::PopupTransfer};

// The modifier bits a key text can name: Shift, Control, Alt and Super.
constexpr quint16 namedModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

QVariantMap refusal(const QString &reason)
{
    return {{u"refused"_s, reason}};
}

// The modifier bits a hot key can name; the lock bits and the mouse buttons are not among them.
constexpr quint16 comboModifierMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_2
    | XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

void takeText(const QVariantMap &arguments, const QString &name, QString &field)
{
    const QVariant value = arguments.value(name);
    if (value.typeId() == QMetaType::QString)
        field = value.toString();
}

bool boolOrFalse(const QVariantMap &arguments, const QString &name)
{
    const QVariant value = arguments.value(name);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// Two requests of the keyboard extension. A held key sends one press and one release: the
// server reports the repeats of a held key as presses without the releases in between, which
// the pressed set then swallows. And a client of the extension hears of a new keyboard mapping
// only for the parts of the mapping it has asked about.
void setUpKeyboardExtension(xcb_connection_t *connection)
{
    const auto useCookie = xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
    std::free(xcb_xkb_use_extension_reply(connection, useCookie, nullptr));
    const quint32 flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    const auto cookie = xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0);
    std::free(xcb_xkb_per_client_flags_reply(connection, cookie, nullptr));
    const quint16 mapParts = XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP;
    xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_MAP_NOTIFY, 0,
        XCB_XKB_EVENT_TYPE_MAP_NOTIFY, mapParts, mapParts, nullptr);
}

} // namespace

GlobalHotkeys::GlobalHotkeys(SystemLog &log, Callbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_callbacks(std::move(callbacks))
{
}

GlobalHotkeys::~GlobalHotkeys()
{
    for (const Registration &registration : m_registrations)
        ungrab(registration);
}

QString GlobalHotkeys::slotName(Slot slot)
{
    switch (slot) {
    case Slot::Dictation:
        return u"dictation"_s;
    case Slot::NextPlaceholder:
        return u"nextPlaceholder"_s;
    case Slot::PopupTransfer:
        return u"popupTransfer"_s;
    }
    return {};
}

void GlobalHotkeys::install()
{
    if (m_installed || !m_connection.isValid())
        return;
    m_installed = true;
    setUpKeyboardExtension(m_connection.get());
    m_numLockMask = m_connection.modifierMaskFor(XK_Num_Lock);
    m_connection.setEventHandler([this](const xcb_generic_event_t &event) { handleEvent(event); });
    applyHotkeys();
}

void GlobalHotkeys::updateHotkeys(const QVariantMap &arguments)
{
    takeText(arguments, u"dictationKey"_s, m_currentDictationKey);
    takeText(arguments, u"popupTransferKey"_s, m_currentPopupTransferKey);
    takeText(arguments, u"nextPlaceholderKey"_s, m_currentNextPlaceholderKey);
    m_previewFinalVisible = boolOrFalse(arguments, u"previewFinalVisible"_s);
    m_hasPlaceholders = boolOrFalse(arguments, u"hasPlaceholders"_s);
    applyHotkeys();
}

void GlobalHotkeys::applyHotkeys()
{
    for (const Slot slot : allSlots)
        applySlot(slot);
    if (m_dictationUpOwed && !isSynthesizingPaste()) {
        m_dictationUpOwed = false;
        sendHotkeyEvent(Slot::Dictation, u"up"_s);
    }
}

void GlobalHotkeys::removePopupTransferRegistration()
{
    unregister(Slot::PopupTransfer);
}

QVariantMap GlobalHotkeys::describeKey(xcb_keycode_t keycode, quint16 state)
{
    const quint16 levelThree = m_connection.modifierMaskFor(XK_ISO_Level3_Shift) | m_connection.modifierMaskFor(XK_Mode_switch);
    if (state & levelThree)
        return refusal(u"levelThree"_s);
    const KeyCombination combination {m_connection.unshiftedKeysym(keycode), quint16(state & namedModifierMask)};
    const std::optional<QString> text = keyCombinationText(combination);
    if (!text)
        return refusal(u"unknownKey"_s);
    if (!canGrab(combination))
        return refusal(u"taken"_s);
    return {{u"combination"_s, *text}};
}

bool GlobalHotkeys::canGrab(const KeyCombination &combination)
{
    const bool ours = std::any_of(m_registrations.cbegin(), m_registrations.cend(),
        [&combination](const Registration &held) { return held.key && held.combination == combination; });
    if (ours)
        return true;
    const QList<xcb_keycode_t> keycodes = m_connection.unshiftedKeycodes(combination.keysym);
    if (keycodes.isEmpty() || grab(combination, keycodes) != 0)
        return false;
    ungrab(Registration {QString(), combination, keycodes});
    return true;
}

QString GlobalHotkeys::currentKey(Slot slot) const
{
    switch (slot) {
    case Slot::Dictation:
        return m_currentDictationKey;
    case Slot::NextPlaceholder:
        return m_currentNextPlaceholderKey;
    case Slot::PopupTransfer:
        return m_currentPopupTransferKey;
    }
    return {};
}

std::optional<QString> GlobalHotkeys::registeredKey(Slot slot) const
{
    return registration(slot).key;
}

std::optional<QString> GlobalHotkeys::desiredKey(Slot slot) const
{
    switch (slot) {
    case Slot::Dictation:
        return m_currentDictationKey;
    case Slot::NextPlaceholder:
        return m_hasPlaceholders ? std::optional(m_currentNextPlaceholderKey) : std::nullopt;
    case Slot::PopupTransfer:
        return m_previewFinalVisible && !isSynthesizingPaste() ? std::optional(m_currentPopupTransferKey) : std::nullopt;
    }
    return std::nullopt;
}

void GlobalHotkeys::applySlot(Slot slot)
{
    const std::optional<QString> desired = desiredKey(slot);
    if (registration(slot).key == desired)
        return;
    unregister(slot);
    if (desired)
        registerKey(slot, *desired);
}

void GlobalHotkeys::unregister(Slot slot)
{
    Registration &old = registration(slot);
    ungrab(old);
    old = Registration {};
    // The library sees a held dictation key let go before another key takes its place.
    if (m_pressedHotKeys.remove(slot) && slot == Slot::Dictation)
        sendHotkeyEvent(Slot::Dictation, u"up"_s);
}

void GlobalHotkeys::registerKey(Slot slot, const QString &key)
{
    if (!m_connection.isValid())
        return;
    const std::optional<KeyCombination> combination
        = slot == Slot::Dictation && isGlobeLikeKey(key) ? menuKeyCombination() : parseKeyCombination(key);
    // The key is the one that types the key text's symbol without Shift in the current layout:
    // "Shift+3" is the key of "3" with Shift, never a key that types "3" with Shift. A key the
    // layout does not type so is refused like a key that is already taken.
    const QList<xcb_keycode_t> keycodes
        = combination ? m_connection.unshiftedKeycodes(combination->keysym) : QList<xcb_keycode_t>();
    const int status = !combination ? -1 : keycodes.isEmpty() ? XCB_MATCH : grab(*combination, keycodes);
    if (status == 0)
        registration(slot) = Registration {key, *combination, keycodes};
    else if (combination)
        m_log.write(u"failed to register hotkey %1 (status %2)"_s.arg(key).arg(status));
    // A key text without a key is reported as well: the library tells the user.
    if (m_callbacks.reportRegistration)
        m_callbacks.reportRegistration(slotName(slot), key, status == 0);
}

QList<quint16> GlobalHotkeys::lockVariants() const
{
    QList<quint16> variants {0, XCB_MOD_MASK_LOCK};
    if (m_numLockMask != 0)
        variants << m_numLockMask << quint16(m_numLockMask | XCB_MOD_MASK_LOCK);
    return variants;
}

int GlobalHotkeys::grab(const KeyCombination &combination, const QList<xcb_keycode_t> &keycodes)
{
    xcb_connection_t *connection = m_connection.get();
    QList<xcb_void_cookie_t> cookies;
    for (const xcb_keycode_t keycode : keycodes) {
        for (const quint16 lock : lockVariants()) {
            cookies << xcb_grab_key_checked(connection, 0, m_connection.root(), combination.modifiers | lock, keycode,
                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        }
    }
    int status = 0;
    for (const xcb_void_cookie_t cookie : cookies) {
        const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(connection, cookie), &std::free);
        if (error && status == 0)
            status = error->error_code;
    }
    if (status != 0)
        ungrab(Registration {QString(), combination, keycodes});
    return status;
}

void GlobalHotkeys::ungrab(const Registration &registration)
{
    for (const xcb_keycode_t keycode : registration.keycodes) {
        for (const quint16 lock : lockVariants())
            xcb_ungrab_key(m_connection.get(), keycode, m_connection.root(), registration.combination.modifiers | lock);
    }
    // Another program may grab the key next, or our own paste may press it.
    m_connection.sync();
}

void GlobalHotkeys::handleEvent(const xcb_generic_event_t &event)
{
    switch (event.response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        const auto &key = reinterpret_cast<const xcb_key_press_event_t &>(event);
        handleKey(key.detail, key.state, (event.response_type & 0x7f) == XCB_KEY_PRESS);
        break;
    }
    case XCB_MAPPING_NOTIFY:
        if (reinterpret_cast<const xcb_mapping_notify_event_t &>(event).request != XCB_MAPPING_POINTER)
            handleMappingChange();
        break;
    default:
        break;
    }
}

void GlobalHotkeys::handleKey(xcb_keycode_t keycode, quint16 state, bool pressed)
{
    const quint16 modifiers = state & comboModifierMask & ~m_numLockMask;
    for (const Slot slot : allSlots) {
        const Registration &candidate = registration(slot);
        if (!candidate.key || !candidate.keycodes.contains(keycode))
            continue;
        // A release counts for the slot whose key is held, whatever modifiers were let go first.
        const bool matches = pressed ? candidate.combination.modifiers == modifiers : m_pressedHotKeys.contains(slot);
        if (matches) {
            handleHotKey(slot, pressed);
            return;
        }
    }
}

void GlobalHotkeys::handleHotKey(Slot slot, bool pressed)
{
    if (!pressed) {
        const bool wasHeld = m_pressedHotKeys.remove(slot);
        if (!wasHeld || slot != Slot::Dictation)
            return;
        if (isSynthesizingPaste())
            m_dictationUpOwed = true;
        else
            sendHotkeyEvent(slot, u"up"_s);
        return;
    }
    if (isSynthesizingPaste() || m_pressedHotKeys.contains(slot))
        return;
    m_pressedHotKeys.insert(slot);
    if (slot == Slot::Dictation && m_callbacks.rememberFrontmostApp)
        m_callbacks.rememberFrontmostApp();
    sendHotkeyEvent(slot, u"down"_s);
}

void GlobalHotkeys::handleMappingChange()
{
    // The grabs go with the old lock bits and key codes before the keys are grabbed again with
    // the new ones; what is held stays held.
    std::array<std::optional<QString>, 3> keys;
    for (const Slot slot : allSlots) {
        keys[std::size_t(slot) - 1] = registration(slot).key;
        ungrab(registration(slot));
        registration(slot) = Registration {};
    }
    m_numLockMask = m_connection.modifierMaskFor(XK_Num_Lock);
    for (const Slot slot : allSlots) {
        if (const std::optional<QString> &key = keys[std::size_t(slot) - 1])
            registerKey(slot, *key);
    }
}

void GlobalHotkeys::sendHotkeyEvent(Slot slot, const QString &action)
{
    if (m_callbacks.sendHotkeyEvent)
        m_callbacks.sendHotkeyEvent(slotName(slot), action);
}

bool GlobalHotkeys::isSynthesizingPaste() const
{
    return m_callbacks.isSynthesizingPaste && m_callbacks.isSynthesizingPaste();
}
