#pragma once

#include "host/keys/key_combination.h"
#include "host/xcb_connection.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <array>
#include <functional>
#include <optional>

class SystemLog;

// The three global hot keys: dictation, the next snippet placeholder and the transfer of the
// edited preview. The library says which keys apply and when through `updateHotkeys`; the
// host grabs them on the root window of the X server and reports every press and release.
// The dictation key "GLOBE" or "FN" (the Fn/Globe key, which X11 cannot see) is the Menu key,
// grabbed like any other key while it is the dictation key.
class GlobalHotkeys final : public QObject {
    Q_OBJECT

public:
    // The hot-key ids, which are also the order in which the slots are brought up to date.
    enum class Slot { Dictation = 1, NextPlaceholder = 2, PopupTransfer = 3 };

    // What the overlay manager supplies. sendHotkeyEvent is called inside the event handling and
    // must not call back into the hot keys: it posts the library's call, which the messenger
    // delivers once the handling has returned, with no turn of the event loop in between.
    struct Callbacks {
        std::function<void(const QString &slot, const QString &action)> sendHotkeyEvent;
        // After every attempt to register a slot's key, successful or not.
        std::function<void(const QString &slot, const QString &key, bool registered)> reportRegistration;
        std::function<bool()> isSynthesizingPaste;
        std::function<void()> rememberFrontmostApp;
    };

    static inline const QString defaultDictationKey = QStringLiteral("GLOBE");
    static inline const QString defaultPopupTransferKey = QStringLiteral("Command+V");
    static inline const QString defaultNextPlaceholderKey = QStringLiteral("Control+Alt+N");

    GlobalHotkeys(SystemLog &log, Callbacks callbacks, QObject *parent = nullptr);
    ~GlobalHotkeys() override;
    Q_DISABLE_COPY_MOVE(GlobalHotkeys)

    // Starts watching the keyboard and registers the keys the stored texts and flags call for,
    // so the default dictation key works before the library's first update.
    void install();

    // Takes the keys and flags of the library's "updateHotkeys" and registers accordingly.
    void updateHotkeys(const QVariantMap &arguments);
    // Brings the three registrations in line with the stored keys and flags.
    void applyHotkeys();
    // Drops the popup-transfer registration while a paste sends the very keys it may name.
    void removePopupTransferRegistration();

    // What the hot-key recorder records for a key pressed with the modifier state of its event:
    // {"combination": key text}, the key named by what it types without a modifier in the current
    // layout, once a grab of it succeeded; else {"refused": why}, "unknownKey" for a key without
    // a name, "levelThree" for a key pressed with AltGr (which types characters, not hot keys),
    // "taken" for a combination another program holds.
    QVariantMap describeKey(xcb_keycode_t keycode, quint16 state);

    bool previewFinalVisible() const { return m_previewFinalVisible; }
    bool hasPlaceholders() const { return m_hasPlaceholders; }
    QString currentKey(Slot slot) const;
    std::optional<QString> registeredKey(Slot slot) const;
    QSet<Slot> pressedHotKeys() const { return m_pressedHotKeys; }

    static QString slotName(Slot slot);

private:
    struct Registration {
        std::optional<QString> key;
        KeyCombination combination;
        QList<xcb_keycode_t> keycodes;
    };

    std::optional<QString> desiredKey(Slot slot) const;
    void applySlot(Slot slot);
    void unregister(Slot slot);
    void registerKey(Slot slot, const QString &key);
    // Whether a grab of the combination succeeds now (or it is one of ours).
    bool canGrab(const KeyCombination &combination);
    // The X error code of the first grab refused, 0 when every grab succeeded.
    int grab(const KeyCombination &combination, const QList<xcb_keycode_t> &keycodes);
    void ungrab(const Registration &registration);
    QList<quint16> lockVariants() const;

    void handleEvent(const xcb_generic_event_t &event);
    void handleKey(xcb_keycode_t keycode, quint16 state, bool pressed);
    void handleHotKey(Slot slot, bool pressed);
    void handleMappingChange();
    void sendHotkeyEvent(Slot slot, const QString &action);
    bool isSynthesizingPaste() const;

    Registration &registration(Slot slot) { return m_registrations[std::size_t(slot) - 1]; }
    const Registration &registration(Slot slot) const { return m_registrations[std::size_t(slot) - 1]; }

    SystemLog &m_log;
    Callbacks m_callbacks;
    XcbConnection m_connection;
    quint16 m_numLockMask = 0;
    bool m_installed = false;

    QString m_currentDictationKey = defaultDictationKey;
    QString m_currentPopupTransferKey = defaultPopupTransferKey;
    QString m_currentNextPlaceholderKey = defaultNextPlaceholderKey;
    bool m_previewFinalVisible = false;
    bool m_hasPlaceholders = false;
    std::array<Registration, 3> m_registrations;
    QSet<Slot> m_pressedHotKeys;
    // The dictation key was let go during a paste: its "up" follows once the paste is over.
    bool m_dictationUpOwed = false;
};
