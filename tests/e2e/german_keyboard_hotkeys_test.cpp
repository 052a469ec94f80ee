// Hot keys recorded on a German keyboard: the recorder field on a real X server with the German
// layout, key presses through XTest, the host's hot keys naming each key and then grabbing it.
#include "ui/settings/hotkey_recorder_input.h"

#include "core/dictation/hotkey_capture.h"
#include "core/platform/i18n_service.h"
#include "foundation/app_paths.h"
#include "host/keys/global_hotkeys.h"

#include "support/await_task.h"
#include "support/fakes/recording_system_log.h"
#include "support/x11/x_test_keyboard.h"

#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

#define XK_MISCELLANY
#define XK_LATIN1
#define XK_XKB_KEYS
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;

namespace {

// Sends real key presses to the recorder field and checks both what it stores and what the host
// can do with it. A press reaches the field, the host's hot keys describe the key code, and the
// resulting text is either accepted or refused with a message. Accepted text is then registered as
// the dictation key, and the same press must raise its events. The keyboard layout, the hot keys
// and an active window have to be in place before the first press.
constexpr int waitMs = 5000;

// Wraps the host's immediate answer in a task, the form the field's describer returns. The key
// code and state are narrowed to the widths X11 uses.
QCoro::Task<HostKeyDescription> describeOnHost(GlobalHotkeys &hotkeys, quint32 keycode, quint32 state)
{
    co_return hostKeyDescription(hotkeys.describeKey(xcb_keycode_t(keycode), quint16(state)));
}

class GermanKeyboardHotkeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping here also skips the test body, but TearDown still runs, which is why it touches
        // none of the objects created below.
        if (QGuiApplication::platformName() != u"xcb"_s)
            GTEST_SKIP() << "needs an X server";
        keyboard = std::make_unique<testsupport::XTestKeyboard>();
        keyboard->useLayout(u"de"_s, XK_adiaeresis);
        hotkeys = std::make_unique<GlobalHotkeys>(log,
            GlobalHotkeys::Callbacks {
                .sendHotkeyEvent = [this](const QString &slot, const QString &action) { events.append(slot + u" "_s + action); },
            });
        hotkeys->install();
        testsupport::awaitTask(i18n.init());

        auto *layout = new QVBoxLayout(&window);
        // The callback stores an accepted key back into the field, so the label shows it. It uses
        // the recorder member, which is set by the time a key can arrive. A refused key does not
        // get here, and the old value stays.
        recorder = new HotkeyRecorderInput(u"GLOBE"_s, [this](const QString &key) {
            recorded.append(key);
            recorder->setValue(key);
        }, {}, i18n);
        recorder->setKeyDescriber([this](quint32 keycode, quint32 state) { return describeOnHost(*hotkeys, keycode, state); });
        // The layout makes the field a child of the window, which then deletes it; the pointer
        // does not own it.
        layout->addWidget(recorder);
        window.resize(400, 120);
        window.show();
        window.activateWindow();
        // XTest keys go to whichever window has the focus, so pressing before this one is active
        // would lose them.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window, waitMs));
    }

    // The capture flag is outside the fixture, so a test that stops in the middle of a recording
    // would otherwise leave it set for the next one.
    void TearDown() override { setHotkeyCaptureActive(false); }

    // Clicks the field, presses the keys and waits until the field has stopped listening.
    void record(const QList<quint32> &keys)
    {
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
        keyboard->tap(keys);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder->isRecording(); }, waitMs)) << "the key did not arrive";
    }

    // Relies on the label's object name; renaming it in the field would make this lookup return
    // null.
    QString shownText() const { return recorder->findChild<QLabel *>(u"hotkeyText"_s)->text(); }

    testsupport::RecordingSystemLog log;
    std::unique_ptr<testsupport::XTestKeyboard> keyboard;
    std::unique_ptr<GlobalHotkeys> hotkeys;
    QStringList events;
    I18nService i18n {AppPaths::assetsDir()};
    // Declared after the hot keys and the texts, so the window and its field are gone before the
    // objects they call.
    QWidget window;
    HotkeyRecorderInput *recorder = nullptr;
    QStringList recorded;
};

TEST_F(GermanKeyboardHotkeysTest, TheKeyPressedIsRecordedWithItsLabelAndIsTheKeyGrabbed)
{
    // The keys to press, the text that is stored and registered, and the label shown to the user.
    struct Case {
        QList<quint32> press;
        QString text;
        QString label;
    };
    // Keys are named by what they carry without Shift: Shift with 3 types § on this layout but is
    // stored as "Shift+3". The plus key is spelled out as "Control+Plus", since + already joins
    // the parts, while its label reads "Strg + +".
    const QList<Case> cases {
        {{XK_Control_L, XK_plus}, u"Control+Plus"_s, u"Strg + +"_s},
        {{XK_numbersign}, u"#"_s, u"#"_s},
        {{XK_Control_L, XK_less}, u"Control+<"_s, u"Strg + <"_s},
        {{XK_Control_L, XK_Shift_L, XK_2}, u"Control+Shift+2"_s, u"Strg + Shift + 2"_s},
        {{XK_Shift_L, XK_3}, u"Shift+3"_s, u"Shift + 3"_s},
        {{XK_Control_L, XK_adiaeresis}, u"Control+Ä"_s, u"Strg + Ä"_s},
        {{XK_Control_L, XK_odiaeresis}, u"Control+Ö"_s, u"Strg + Ö"_s},
        {{XK_Alt_L, XK_udiaeresis}, u"Alt+Ü"_s, u"Alt + Ü"_s},
        {{XK_Control_L, XK_ssharp}, u"Control+ß"_s, u"Strg + ß"_s},
        {{XK_Control_L, XK_z}, u"Control+Z"_s, u"Strg + Z"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        recorded.clear();
        record(c.press);
        ASSERT_EQ(recorded, QStringList {c.text}) << recorder->errorText().toStdString();
        EXPECT_EQ(shownText(), c.label);

        events.clear();
        hotkeys->updateHotkeys({{u"dictationKey"_s, c.text}});
        // Reading the key back shows that the host accepted the recorded text as it stands.
        ASSERT_EQ(hotkeys->registeredKey(GlobalHotkeys::Slot::Dictation), c.text);
        keyboard->tap(c.press);
        // Waiting for at least two events lets an unexpected third through to the comparison,
        // which then reports it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() >= 2; }, waitMs)) << "the grabbed key did not arrive";
        EXPECT_EQ(events, (QStringList {u"dictation down"_s, u"dictation up"_s}));
        // Takes the combination out of the dictation slot again, so the next case starts from the
        // same state.
        hotkeys->updateHotkeys({{u"dictationKey"_s, u"GLOBE"_s}});
    }
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
}

TEST_F(GermanKeyboardHotkeysTest, KeysTheHostCannotGrabAreRefusedWithAMessage)
{
    struct Case {
        const char *what;
        QList<quint32> press;
        QString error;
    };
    // AltGr gets a message of its own because it types characters, such as @ with Q. The keypad
    // key is refused even with Control held.
    const QList<Case> cases {
        {"AltGr+Q, which types @", {XK_ISO_Level3_Shift, XK_q},
         u"Mit AltGr werden Zeichen geschrieben; bitte eine Kombination ohne AltGr wählen."_s},
        {"the dead key ^", {XK_dead_circumflex}, u"Diese Taste kann nicht als Tastenkürzel verwendet werden."_s},
        {"a keypad key", {XK_Control_L, XK_KP_1}, u"Diese Taste kann nicht als Tastenkürzel verwendet werden."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        record(c.press);
        // The list is not cleared between cases, as no refused key may ever enter it. The field
        // must also keep its old value and end the capture.
        EXPECT_TRUE(recorded.isEmpty());
        EXPECT_EQ(recorder->errorText(), c.error);
        EXPECT_EQ(recorder->value(), u"GLOBE"_s);
        EXPECT_FALSE(hotkeyCaptureActive());
    }
}

} // namespace
