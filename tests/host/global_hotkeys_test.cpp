/*
 * Drives the hot keys with simulated key presses against a real X server and compares what they
 * send and report with exact lists. The fixture's callbacks append to those lists and answer from
 * a paste flag that the tests flip. Events arrive some time after a tap, so tests wait for a
 * number of them before comparing. Where something must not be reported, many tests tap a mark key
 * afterwards, whose events can come in only behind the earlier ones. A second fixture repeats the
 * setup on a German layout.
 */
#include "host/keys/global_hotkeys.h"

#include "support/fakes/recording_system_log.h"
#include "support/x11/x_test_keyboard.h"

#include <QTest>

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;
using Slot = GlobalHotkeys::Slot;

namespace {

// An upper limit for a wait, not a delay: qWaitFor returns as soon as its condition holds.
constexpr int waitMs = 5000;

// The equality and stream operators let gtest compare whole lists of events and print both sides
// when they differ.
struct HotkeyEvent {
    QString slot;
    QString action;

    friend bool operator==(const HotkeyEvent &, const HotkeyEvent &) = default;
    friend std::ostream &operator<<(std::ostream &out, const HotkeyEvent &event)
    {
        return out << event.slot.toStdString() << " " << event.action.toStdString();
    }
};

// One answer about one slot. It carries the key text as it was given, and registered is false when
// the key was refused.
struct Registration {
    QString slot;
    QString key;
    bool registered = false;

    friend bool operator==(const Registration &, const Registration &) = default;
    friend std::ostream &operator<<(std::ostream &out, const Registration &r)
    {
        return out << r.slot.toStdString() << " " << r.key.toStdString() << " " << r.registered;
    }
};

const HotkeyEvent dictationDown {u"dictation"_s, u"down"_s};
const HotkeyEvent dictationUp {u"dictation"_s, u"up"_s};
// This slot and popupTransfer are expected to send a down and no up, so there is no up constant
// for them. The counts in the tests rest on that: one dictation tap adds two events, one tap of
// these adds one.
const HotkeyEvent nextPlaceholderDown {u"nextPlaceholder"_s, u"down"_s};
const HotkeyEvent popupTransferDown {u"popupTransfer"_s, u"down"_s};

// Key lists name the modifiers first and the key itself last. This one is the key the next
// placeholder slot has when an update names no other.
const QList<quint32> controlAltN {XK_Control_L, XK_Alt_L, XK_n};

// Moves a key symbol to a key code that had none, as a keyboard layout switch would, and puts
// the mapping back at the end.
class MovedKey final {
public:
    MovedKey(XcbConnection &connection, quint32 keysym)
        : m_connection(connection)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection.get());
        m_first = setup->min_keycode;
        // Both ends are valid key codes, hence the added one: codes 8 to 255 make 248 rows.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> mapping(
            xcb_get_keyboard_mapping_reply(connection.get(), xcb_get_keyboard_mapping(connection.get(), m_first, count), nullptr),
            &std::free);
        m_perKeycode = mapping->keysyms_per_keycode;
        const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        // The reply is freed when the constructor ends, while the destructor still needs the old
        // table, so the symbols are copied.
        m_saved.assign(keysyms, keysyms + count * m_perKeycode);
        std::vector<xcb_keysym_t> moved = m_saved;
        int freeCode = -1;
        // Searches downwards from the highest key code for a row whose symbols are all zero, and
        // stops at the first such row.
        for (int code = count - 1; code >= 0 && freeCode < 0; --code) {
            if (std::all_of(&moved[code * m_perKeycode], &moved[(code + 1) * m_perKeycode], [](xcb_keysym_t s) { return s == 0; }))
                freeCode = code;
        }
        // The symbol is cleared wherever it stands, so that afterwards a lookup finds the new code
        // alone. The test compares the lookup with a list of one entry.
        for (int code = 0; code < count; ++code) {
            for (int i = 0; i < m_perKeycode; ++i) {
                if (moved[code * m_perKeycode + i] == keysym)
                    moved[code * m_perKeycode + i] = 0;
            }
        }
        moved[freeCode * m_perKeycode] = keysym;
        // Rows count from zero and key codes from the server's lowest one: with a lowest code of
        // 8, row 240 is key code 248.
        m_movedTo = xcb_keycode_t(m_first + freeCode);
        change(moved);
    }

    // Writing the old table back is a mapping change of its own, so one life of this object makes
    // the hot keys grab their keys twice.
    ~MovedKey() { change(m_saved); }

    xcb_keycode_t movedTo() const { return m_movedTo; }

private:
    void change(const std::vector<xcb_keysym_t> &keysyms)
    {
        // The request wants the number of key codes, not of symbols: 1736 symbols at 7 for each
        // code are 248 codes. That fits the eight bits, because X key codes start at 8 or above.
        xcb_change_keyboard_mapping(m_connection.get(), quint8(keysyms.size() / m_perKeycode), m_first, m_perKeycode,
            keysyms.data());
        m_connection.sync();
    }

    // Borrowed from the keyboard, which must outlive this object because the destructor still
    // writes through it.
    XcbConnection &m_connection;
    xcb_keycode_t m_first = 0;
    quint8 m_perKeycode = 0;
    xcb_keycode_t m_movedTo = 0;
    std::vector<xcb_keysym_t> m_saved;
};

// The manager's side as the hot keys see it: what they send and report, and a paste flag the
// test sets.
class GlobalHotkeysTest : public ::testing::Test {
protected:
    // Virtual, so that a derived fixture can set the keyboard layout before the hot keys are made.
    void SetUp() override { createHotkeys(); }

    // A connection of the hot keys' own reads the keyboard mapping when it is made.
    void createHotkeys()
    {
        // The callbacks write into this fixture. The install call below already registers the
        // default dictation key, so registrations is not empty when a test body starts.
        hotkeys = std::make_unique<GlobalHotkeys>(log,
            GlobalHotkeys::Callbacks {
                .sendHotkeyEvent = [this](const QString &slot, const QString &action) { events.append({slot, action}); },
                .reportRegistration = [this](const QString &slot, const QString &key,
                                          bool registered) { registrations.append({slot, key, registered}); },
                .isSynthesizingPaste =
                    [this] {
                        // Counting the questions gives the tests something to wait for while a
                        // paste is on, when a key leaves no event behind.
                        ++pasteChecks;
                        return synthesizing;
                    },
                .rememberFrontmostApp = [this] { ++remembered; },
            });
        hotkeys->install();
    }

    bool waitForEvents(qsizetype count)
    {
        // More events than asked for also end the wait, so callers compare the whole list
        // afterwards to notice extra ones.
        return QTest::qWaitFor([&] { return events.size() >= count; }, waitMs);
    }

    // Taps the key and waits until both its events are in: the mark that everything the keys
    // before it caused has been handled.
    void tapMark(const QList<quint32> &keysyms, qsizetype expected)
    {
        keyboard.tap(keysyms);
        // A failed assertion leaves only this helper and the test goes on. Its comparison then
        // fails as well, because the list is too short.
        ASSERT_TRUE(waitForEvents(expected)) << "the mark key was not reported";
    }

    testsupport::RecordingSystemLog log;
    testsupport::XTestKeyboard keyboard;
    // Held by pointer because it can be made only once the keyboard has its layout.
    std::unique_ptr<GlobalHotkeys> hotkeys;
    QList<HotkeyEvent> events;
    QList<Registration> registrations;
    bool synthesizing = false;
    int pasteChecks = 0;
    // A down is expected to raise this by one and the matching up to leave it alone, so a full tap
    // counts once.
    int remembered = 0;
};

TEST_F(GlobalHotkeysTest, GrabbedCombinationGivesDownThenUpAndOtherModifiersPassBy)
{
    struct Case {
        QString key;
        QList<quint32> press;
        // Mostly the same key with different modifiers, such as Control+N for Control+Alt+N. For
        // Alt+Space it is the Menu key, which the dictation slot held by default until the first
        // update moved it.
        QList<quint32> decoy;
    };
    // Super and Meta are pressed with the same Super key, while Command is pressed with Control.
    const QList<Case> cases {
        {u"Control+Alt+N"_s, controlAltN, {XK_Control_L, XK_n}},
        {u"Super+D"_s, {XK_Super_L, XK_d}, {XK_Control_L, XK_d}},
        {u"Meta+D"_s, {XK_Super_L, XK_d}, {XK_Control_L, XK_d}},
        {u"Command+Shift+K"_s, {XK_Control_L, XK_Shift_L, XK_k}, {XK_Control_L, XK_k}},
        {u"f5"_s, {XK_F5}, {XK_Shift_L, XK_F5}},
        {u"Alt+Space"_s, {XK_Alt_L, XK_space}, {XK_Menu}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        events.clear();
        remembered = 0;
        hotkeys->updateHotkeys({{u"dictationKey"_s, c.key}});
        // The slot gives back the text as it was passed in, so "f5" stays in lower case and Meta
        // is not turned into Super.
        ASSERT_EQ(hotkeys->registeredKey(Slot::Dictation), c.key);

        keyboard.tap(c.decoy);
        keyboard.tap(c.press);
        ASSERT_TRUE(waitForEvents(2));
        EXPECT_EQ(events, (QList {dictationDown, dictationUp}));
        EXPECT_EQ(remembered, 1);
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(GlobalHotkeysTest, HeldKeyGivesOneDownAndOneUp)
{
    // No key is named for the next placeholder, so it keeps Control+Alt+N, which serves as the
    // mark key below.
    hotkeys->updateHotkeys({{u"dictationKey"_s, u"F6"_s}, {u"hasPlaceholders"_s, true}, {u"previewFinalVisible"_s, true},
        {u"popupTransferKey"_s, u"Ctrl+Shift+V"_s}});
    // The server repeats soon, so each hold is short; the desktop's own delay is no different.
    keyboard.useRepeat(100, 20);
    const quint32 holdMs = keyboard.threeRepeatsMs();
    // Each key is held until the server's clock shows that it has repeated it.
    const auto hold = [&](const QList<quint32> &keys) {
        keyboard.pressAll(keys);
        const quint32 pressedAt = keyboard.serverTime();
        // The server does the repeating, so its clock decides how long the key was held. A local
        // timer could run out before the server had repeated anything.
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard.serverTime() - pressedAt > holdMs; }, waitMs));
        keyboard.releaseAll(keys);
    };
    hold({XK_Control_L, XK_Shift_L, XK_v});
    hold({XK_F6});
    // Four events in all: one for the held popup transfer key, two for the held dictation key and
    // one for the mark. A repeat that got through would stand between them and break the exact
    // comparison.
    tapMark(controlAltN, 4);
    EXPECT_EQ(events, (QList {popupTransferDown, dictationDown, dictationUp, nextPlaceholderDown}));
}

// The server counts Num Lock and Caps Lock as modifiers, and a grab matches one exact modifier
// state. A grab of Control+Alt+N alone would therefore miss the key while a lock is on.
TEST_F(GlobalHotkeysTest, LockKeysDoNotStopTheHotKey)
{
    const QList<QList<quint32>> locks {{XK_Num_Lock}, {XK_Caps_Lock}, {XK_Num_Lock, XK_Caps_Lock}};
    hotkeys->updateHotkeys({{u"dictationKey"_s, u"Control+Alt+N"_s}});
    for (const QList<quint32> &lock : locks) {
        SCOPED_TRACE(lock.size() == 2 ? "both" : lock.first() == XK_Num_Lock ? "Num Lock" : "Caps Lock");
        events.clear();
        const quint16 before = keyboard.modifierState();
        for (const quint32 key : lock)
            keyboard.tap({key});
        // Without this check a lock that did not engage would let the case pass without testing
        // anything.
        ASSERT_NE(keyboard.modifierState(), before) << "the lock did not engage";

        keyboard.tap(controlAltN);
        EXPECT_TRUE(waitForEvents(2));
        EXPECT_EQ(events, (QList {dictationDown, dictationUp}));
        // A second tap turns the lock off again. The state lives in the server, so a lock left on
        // would reach the next case and later tests.
        for (const quint32 key : lock)
            keyboard.tap({key});
        ASSERT_EQ(keyboard.modifierState(), before);
    }
}

TEST_F(GlobalHotkeysTest, KeyTakenByAnotherProgramIsReportedAndTriedAgain)
{
    // The test keyboard plays the other program here. The server refuses a grab of a key and
    // modifier state that another client already holds.
    ASSERT_TRUE(keyboard.grabKey(XK_F7, XCB_MOD_MASK_CONTROL));
    registrations.clear();
    const QVariantMap update {{u"dictationKey"_s, u"Ctrl+F7"_s}};
    hotkeys->updateHotkeys(update);
    EXPECT_EQ(hotkeys->registeredKey(Slot::Dictation), std::nullopt);
    // One line for the whole key, although it is grabbed in several variants for the lock keys.
    EXPECT_EQ(log.lines(), QStringList {u"Halvix: failed to register hotkey Ctrl+F7 (status 10)"_s});
    EXPECT_EQ(registrations, (QList<Registration> {{u"dictation"_s, u"Ctrl+F7"_s, false}}));

    // The variants with the lock keys that did succeed were given back with the refused one.
    keyboard.ungrabKey(XK_F7, XCB_MOD_MASK_CONTROL);
    // The other program never held Control together with the Lock bit until now, so a refusal here
    // would mean that the hot keys had kept that variant.
    ASSERT_TRUE(keyboard.grabKey(XK_F7, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK));
    keyboard.ungrabKey(XK_F7, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_LOCK);

    // The text is the same as before, but the slot is unregistered, so the update has to try
    // again. A slot that is already registered is left alone instead, as
    // RepeatedUpdateChangesNoRegistration shows.
    hotkeys->updateHotkeys(update);
    EXPECT_EQ(hotkeys->registeredKey(Slot::Dictation), u"Ctrl+F7"_s);
    EXPECT_EQ(registrations.last(), (Registration {u"dictation"_s, u"Ctrl+F7"_s, true}));
    EXPECT_EQ(log.lines().size(), 1);
    keyboard.tap({XK_Control_L, XK_F7});
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (QList {dictationDown, dictationUp}));
}

TEST_F(GlobalHotkeysTest, KeysAreGrabbedAgainWhenTheKeyboardMappingChanges)
{
    hotkeys->updateHotkeys({{u"dictationKey"_s, u"Alt+F9"_s}});
    // Each mapping change should add one report: the move makes it before + 1, and putting the
    // mapping back at the end of the block makes it before + 2.
    const qsizetype before = registrations.size();
    {
        const MovedKey moved(keyboard.connection(), XK_F9);
        ASSERT_TRUE(QTest::qWaitFor([&] { return registrations.size() > before; }, waitMs));
        EXPECT_EQ(registrations.last(), (Registration {u"dictation"_s, u"Alt+F9"_s, true}));
        // The test keyboard has a connection of its own that learns of the new mapping separately.
        // Tapping before it has caught up could press the old key code.
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard.connection().keycodes(XK_F9) == QList {moved.movedTo()}; }, waitMs));
        keyboard.tap({XK_Alt_L, XK_F9});
        ASSERT_TRUE(waitForEvents(2));
        EXPECT_EQ(events, (QList {dictationDown, dictationUp}));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return registrations.size() == before + 2; }, waitMs));
    EXPECT_EQ(hotkeys->registeredKey(Slot::Dictation), u"Alt+F9"_s);
}

TEST_F(GlobalHotkeysTest, MenuKeyStandsInForGlobeAndFn)
{
    // Installing alone grabs the Menu key for the default dictation key.
    EXPECT_EQ(registrations, (QList<Registration> {{u"dictation"_s, u"GLOBE"_s, true}}));
    keyboard.tap({XK_Menu});
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (QList {dictationDown, dictationUp}));

    events.clear();
    // The spaces and the lower case are intended: this text also means the Menu key, and the slot
    // returns it unchanged.
    hotkeys->updateHotkeys({{u"dictationKey"_s, u" fn "_s}, {u"hasPlaceholders"_s, true}});
    EXPECT_EQ(hotkeys->registeredKey(Slot::Dictation), u" fn "_s);
    keyboard.press(XK_Menu);
    ASSERT_TRUE(waitForEvents(1));

    // Moving the dictation key away while the Menu key is held lets the library see it let go.
    hotkeys->updateHotkeys({{u"dictationKey"_s, u"F8"_s}, {u"hasPlaceholders"_s, true}});
    // The second event must come while the Menu key is still physically down, since the release
    // follows further below.
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (QList {dictationDown, dictationUp}));
    EXPECT_TRUE(hotkeys->pressedHotKeys().isEmpty());
    keyboard.release(XK_Menu);
    keyboard.tap({XK_Menu});
    // Neither the late release nor the new tap of the Menu key may add anything, so the total is
    // the two earlier events plus the two of F8.
    tapMark({XK_F8}, 4);
    EXPECT_EQ(events, (QList {dictationDown, dictationUp, dictationDown, dictationUp}));
}

TEST_F(GlobalHotkeysTest, NothingIsReportedDuringAPaste)
{
    hotkeys->updateHotkeys({{u"hasPlaceholders"_s, true}});
    synthesizing = true;
    keyboard.tap({XK_Menu});
    keyboard.tap(controlAltN);
    // Keys pressed during a paste send nothing that could be waited for. The questions about the
    // paste show that the hot keys have looked at them, and the flag must stay set until then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteChecks >= 2; }, waitMs));
    EXPECT_TRUE(hotkeys->pressedHotKeys().isEmpty());
    synthesizing = false;
    // The total is one, because the taps during the paste count for nothing and this key sends a
    // down alone.
    tapMark(controlAltN, 1);
    EXPECT_EQ(events, QList {nextPlaceholderDown});
}

TEST_F(GlobalHotkeysTest, DictationKeyLetGoDuringAPasteIsReportedWhenThePasteEnds)
{
    keyboard.press(XK_Menu);
    ASSERT_TRUE(waitForEvents(1));
    synthesizing = true;
    // Taken before the release, so that questions asked about the earlier press do not end the
    // wait.
    const int checksBefore = pasteChecks;
    keyboard.release(XK_Menu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteChecks > checksBefore; }, waitMs));
    // Applying while the paste is still on must keep the up back. Running the event loop
    // afterwards gives a wrongly sent one the chance to show.
    hotkeys->applyHotkeys();
    QCoreApplication::processEvents();
    EXPECT_EQ(events, QList {dictationDown});

    synthesizing = false;
    // With the flag cleared, applying the keys is what delivers the up that was kept back. Without
    // it the library would take the key as still held.
    hotkeys->applyHotkeys();
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (QList {dictationDown, dictationUp}));
    // The up must not be sent a second time. If it were, it would stand third in the list, ahead
    // of the mark's down.
    hotkeys->applyHotkeys();
    tapMark({XK_Menu}, 4);
    EXPECT_EQ(events, (QList {dictationDown, dictationUp, dictationDown, dictationUp}));
}

TEST_F(GlobalHotkeysTest, UpdateFollowsTheArgumentRules)
{
    struct Case {
        const char *name;
        QVariantMap arguments;
        // An empty value means that the slot must have no key. Dictation depends on no flag, while
        // the next placeholder needs hasPlaceholders and the popup transfer needs
        // previewFinalVisible.
        std::optional<QString> dictation;
        std::optional<QString> nextPlaceholder;
        std::optional<QString> popupTransfer;
    };
    // The order counts, because all cases update the same object and keys carry over. "stored keys
    // stay" sends one flag and still finds Alt+Space and Ctrl+Shift+V from the case before, but it
    // loses the next placeholder because a missing flag counts as false. Values of the wrong type
    // are ignored: the text "true" and the number 1 do not set a flag, and the number 5 does not
    // replace a key.
    const QList<Case> cases {
        {"only placeholders", {{u"hasPlaceholders"_s, true}}, u"GLOBE"_s, u"Control+Alt+N"_s, std::nullopt},
        {"final preview", {{u"previewFinalVisible"_s, true}}, u"GLOBE"_s, std::nullopt, u"Command+V"_s},
        {"flags that are not Bool", {{u"previewFinalVisible"_s, u"true"_s}, {u"hasPlaceholders"_s, 1}}, u"GLOBE"_s,
            std::nullopt, std::nullopt},
        {"keys that are not text", {{u"dictationKey"_s, 5}, {u"nextPlaceholderKey"_s, QVariant()},
            {u"hasPlaceholders"_s, true}}, u"GLOBE"_s, u"Control+Alt+N"_s, std::nullopt},
        {"new keys", {{u"dictationKey"_s, u"Alt+Space"_s}, {u"nextPlaceholderKey"_s, u"Ctrl+Alt+Right"_s},
            {u"popupTransferKey"_s, u"Ctrl+Shift+V"_s}, {u"previewFinalVisible"_s, true}, {u"hasPlaceholders"_s, true}},
            u"Alt+Space"_s, u"Ctrl+Alt+Right"_s, u"Ctrl+Shift+V"_s},
        {"stored keys stay", {{u"previewFinalVisible"_s, true}}, u"Alt+Space"_s, std::nullopt, u"Ctrl+Shift+V"_s},
        {"keys that do not parse", {{u"dictationKey"_s, u"Command+Shift"_s}, {u"nextPlaceholderKey"_s, u"Ctrl+Numpad1"_s},
            {u"popupTransferKey"_s, u""_s}, {u"previewFinalVisible"_s, true}, {u"hasPlaceholders"_s, true}},
            std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hotkeys->updateHotkeys(c.arguments);
        EXPECT_EQ(hotkeys->registeredKey(Slot::Dictation), c.dictation);
        EXPECT_EQ(hotkeys->registeredKey(Slot::NextPlaceholder), c.nextPlaceholder);
        EXPECT_EQ(hotkeys->registeredKey(Slot::PopupTransfer), c.popupTransfer);
    }
    // Keys that do not parse are left unregistered without a log line, and the library hears of
    // them, so that the user learns why the key does nothing.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
    QList<Registration> refused;
    // Collects the refusals of all cases together. The last case alone should give some, so a slot
    // that is merely switched off by its flag must not be reported as refused.
    std::copy_if(registrations.cbegin(), registrations.cend(), std::back_inserter(refused),
        [](const Registration &r) { return !r.registered; });
    EXPECT_EQ(refused, (QList<Registration> {{u"dictation"_s, u"Command+Shift"_s, false},
                           {u"nextPlaceholder"_s, u"Ctrl+Numpad1"_s, false}, {u"popupTransfer"_s, u""_s, false}}));
}

TEST_F(GlobalHotkeysTest, RepeatedUpdateChangesNoRegistration)
{
    const QVariantMap update {{u"dictationKey"_s, u"Alt+Space"_s}, {u"previewFinalVisible"_s, true}};
    hotkeys->updateHotkeys(update);
    const qsizetype count = registrations.size();
    hotkeys->updateHotkeys(update);
    EXPECT_EQ(registrations.size(), count);

    hotkeys->removePopupTransferRegistration();
    EXPECT_EQ(hotkeys->registeredKey(Slot::PopupTransfer), std::nullopt);
    synthesizing = true;
    // While a paste is on, applying must not bring the removed key back.
    hotkeys->applyHotkeys();
    EXPECT_EQ(hotkeys->registeredKey(Slot::PopupTransfer), std::nullopt);
    synthesizing = false;
    hotkeys->applyHotkeys();
    EXPECT_EQ(hotkeys->registeredKey(Slot::PopupTransfer), u"Command+V"_s);
    // One more report than after the first update: neither the removal nor the attempt during the
    // paste makes one, and the new registration makes the single addition.
    EXPECT_EQ(registrations.size(), count + 1);
}

// On a German keyboard: the recorder's key, named by what it types without a modifier, and the
// very key grabbed for that name.
class GermanKeyboardTest : public GlobalHotkeysTest {
protected:
    // The layout has to be set first, because the hot keys read the mapping when they are made.
    // The base version is not called, as it would make them too early.
    void SetUp() override
    {
        keyboard.useLayout(u"de"_s, XK_adiaeresis);
        createHotkeys();
    }

    // The modifier state the server reports while the keys are held, as a key press carries it.
    quint16 stateWhileHeld(const QList<quint32> &modifiers)
    {
        keyboard.pressAll(modifiers);
        const quint16 state = keyboard.modifierState();
        keyboard.releaseAll(modifiers);
        return state;
    }

    QVariantMap describe(const QList<quint32> &keys)
    {
        // The last entry is the key and those before it are the modifiers. Only the modifiers are
        // really pressed; the key itself is passed as a code. For Control, Shift and 2 that is the
        // code of the 2 key with the state of Control and Shift.
        return hotkeys->describeKey(keyboard.keycode(keys.last()), stateWhileHeld(keys.mid(0, keys.size() - 1)));
    }
};

TEST_F(GermanKeyboardTest, KeysAreNamedByTheLayoutAndExactlyThatKeyIsGrabbed)
{
    struct Case {
        QList<quint32> press;
        QString text;
        // The key a US table would have taken for it.
        QList<quint32> decoy;
    };
    // Keys are listed by what they type without Shift, even where Shift is part of the
    // combination: Shift+3 presses the key of 3 and is named after it, not after the section sign
    // it types here.
    const QList<Case> cases {
        {{XK_Control_L, XK_plus}, u"Control+Plus"_s, {XK_Control_L, XK_0}},
        {{XK_Control_L, XK_numbersign}, u"Control+#"_s, {XK_Control_L, XK_3}},
        {{XK_Control_L, XK_less}, u"Control+<"_s, {XK_Control_L, XK_comma}},
        {{XK_Control_L, XK_Shift_L, XK_2}, u"Control+Shift+2"_s, {XK_Control_L, XK_Shift_L, XK_numbersign}},
        {{XK_Shift_L, XK_3}, u"Shift+3"_s, {XK_3}},
        {{XK_Control_L, XK_adiaeresis}, u"Control+Ä"_s, {XK_Control_L, XK_a}},
        {{XK_Alt_L, XK_odiaeresis}, u"Alt+Ö"_s, {XK_Alt_L, XK_o}},
        {{XK_Control_L, XK_Alt_L, XK_udiaeresis}, u"Control+Alt+Ü"_s, {XK_Control_L, XK_Alt_L, XK_u}},
        {{XK_Control_L, XK_ssharp}, u"Control+ß"_s, {XK_Control_L, XK_minus}},
        {{XK_Control_L, XK_z}, u"Control+Z"_s, {XK_Control_L, XK_y}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        ASSERT_EQ(describe(c.press), (QVariantMap {{u"combination"_s, c.text}}));
        events.clear();
        hotkeys->updateHotkeys({{u"dictationKey"_s, c.text}});
        ASSERT_EQ(hotkeys->registeredKey(Slot::Dictation), c.text);
        keyboard.tap(c.decoy);
        keyboard.tap(c.press);
        ASSERT_TRUE(waitForEvents(2));
        EXPECT_EQ(events, (QList {dictationDown, dictationUp})) << "the decoy must pass by";
        // Frees the key before the next round, so that each description is asked for a key the hot
        // keys do not hold themselves.
        hotkeys->updateHotkeys({{u"dictationKey"_s, u"GLOBE"_s}});
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(GermanKeyboardTest, KeysTheHostCannotGrabAreRefused)
{
    // A refusal has the single entry "refused" and an accepted key the single entry "combination".
    // Comparing the whole map also rules out an answer with both.
    const QVariantMap levelThree {{u"refused"_s, u"levelThree"_s}};
    const QVariantMap unknownKey {{u"refused"_s, u"unknownKey"_s}};
    EXPECT_EQ(describe({XK_ISO_Level3_Shift, XK_q}), levelThree) << "AltGr+Q types @";
    EXPECT_EQ(describe({XK_Control_L, XK_ISO_Level3_Shift, XK_e}), levelThree) << "AltGr+E types €";
    EXPECT_EQ(describe({XK_dead_circumflex}), unknownKey) << "the key left of 1 types ^ with the next key";
    EXPECT_EQ(describe({XK_Control_L, XK_KP_1}), unknownKey);

    constexpr quint16 controlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
    const QVariantMap controlAltK {{u"combination"_s, u"Control+Alt+K"_s}};
    ASSERT_TRUE(keyboard.grabKey(XK_k, controlAlt));
    EXPECT_EQ(describe({XK_Control_L, XK_Alt_L, XK_k}), (QVariantMap {{u"refused"_s, u"taken"_s}}));
    keyboard.ungrabKey(XK_k, controlAlt);
    EXPECT_EQ(describe({XK_Control_L, XK_Alt_L, XK_k}), controlAltK);
    // Grabbing the key from the other connection would fail if describing it had left it grabbed.
    EXPECT_TRUE(keyboard.grabKey(XK_k, controlAlt)) << "the question leaves no grab behind";
    keyboard.ungrabKey(XK_k, controlAlt);

    // A combination of our own is not taken, and asking about it leaves it grabbed.
    hotkeys->updateHotkeys({{u"dictationKey"_s, u"Control+Alt+K"_s}});
    EXPECT_EQ(describe({XK_Control_L, XK_Alt_L, XK_k}), controlAltK);
    EXPECT_FALSE(keyboard.grabKey(XK_k, controlAlt)) << "the grab must stay ours";
}

TEST_F(GermanKeyboardTest, KeyTextsOfAUsTableThatTheLayoutTypesOnlyShiftedAreRefused)
{
    // Texts a US table recorded: "=" and "/" are Shift+0 and Shift+7 here, so no key is taken.
    for (const QString &key : {u"Control+="_s, u"Control+Shift+/"_s, u"Control+Ä"_s}) {
        SCOPED_TRACE(key.toStdString());
        // Cleared for each text, so that the comparison below sees exactly one report, be it a
        // refusal or a success.
        registrations.clear();
        hotkeys->updateHotkeys({{u"dictationKey"_s, key}});
        // Of the three texts only Ä belongs to a key that types it without Shift. The capital
        // letter does not matter, since both cases of a letter name the same key symbol.
        const bool typedUnshifted = key.endsWith(u"Ä"_s);
        EXPECT_EQ(hotkeys->registeredKey(Slot::Dictation), typedUnshifted ? std::optional(key) : std::nullopt);
        EXPECT_EQ(registrations, (QList<Registration> {{u"dictation"_s, key, typedUnshifted}}));
    }
}

} // namespace
