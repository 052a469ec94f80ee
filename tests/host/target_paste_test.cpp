/*
 * Runs TargetPaste against real X11 windows, with FrontAppTracker choosing the target and
 * GlobalHotkeys holding the popup-transfer key. The fixture ties the three together through
 * callbacks: a paste hides and shows a plain flag that stands for the preview, takes the hot key
 * away and has it applied again at the end. A test first brings a line edit program to the front
 * and waits until the tracker has seen it, since the paste goes to the last external window.
 * Results are read from the other program's text, the clipboard and the recorded hot key events.
 */
#include "host/front_app_tracker.h"
#include "host/keys/global_hotkeys.h"
#include "host/paste/target_paste.h"

#include "support/await_task.h"
#include "support/fakes/recording_system_log.h"
#include "support/program/line_edit_program.h"
#include "support/x11/window_manager.h"
#include "support/x11/x_test_keyboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#define XK_MISCELLANY
#define XK_LATIN1
#include <X11/keysymdef.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Slot = GlobalHotkeys::Slot;
using testsupport::LineEditProgram;

namespace {

// An upper bound, not a pause: each wait ends as soon as its condition holds.
constexpr int waitMs = 10000;

// The manager's side of a paste: the preview it hides and shows, the hot keys it re-applies.
class TargetPasteTest : public ::testing::Test {
protected:
    // One window manager serves the whole suite; the programs, the tracker and the hot keys are
    // new in each test.
    static void SetUpTestSuite() { windowManager = std::make_unique<testsupport::WindowManager>(); }
    static void TearDownTestSuite() { windowManager.reset(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test waits for focus
        // changes that nobody would make.
        ASSERT_TRUE(windowManager->isReady()) << windowManager->errorString().toStdString();
        tracker.install();
    }

    // The callbacks reach the fixture through this, and hotkeys is initialised after paste, so no
    // paste may start before the fixture is complete. hidePreview returns whether the preview was
    // shown and clears the flag in the same step.
    std::unique_ptr<TargetPaste> makePaste(TargetPaste::Delays delays = {})
    {
        return std::make_unique<TargetPaste>(tracker,
            TargetPaste::Callbacks {
                .hidePreview = [this] { return std::exchange(previewShown, false); },
                .showPreview = [this] { previewShown = true; },
                .previewFinalVisible = [this] { return hotkeys.previewFinalVisible(); },
                .suspendPopupTransfer = [this] { hotkeys.removePopupTransferRegistration(); },
                .pastesFinished = [this] { hotkeys.applyHotkeys(); },
            },
            delays);
    }

    // qWaitFor serves Qt events between its checks, so the tracker can take in the focus change
    // while the test waits.
    bool waitUntilActive(xcb_window_t window)
    {
        return QTest::qWaitFor([&] { return tracker.activeWindow() == window; }, waitMs);
    }

    // The program's window, once the tracker has seen it come to the front: only then is it the
    // target of a paste.
    xcb_window_t waitUntilTarget(LineEditProgram &program)
    {
        // XCB_NONE stands for both failures, a window that never appeared and one that the tracker
        // never saw in front.
        const xcb_window_t window = program.waitForWindow();
        if (window == XCB_NONE || !QTest::qWaitFor([&] { return tracker.lastExternalWindow() == window; }, waitMs))
            return XCB_NONE;
        return window;
    }

    static inline std::unique_ptr<testsupport::WindowManager> windowManager;
    testsupport::RecordingSystemLog log;
    testsupport::XTestKeyboard keyboard;
    FrontAppTracker tracker;
    std::unique_ptr<TargetPaste> paste = makePaste();
    QStringList hotkeyEvents;
    // The hot keys ask the fixture's own paste whether it is synthesizing, not one that a test
    // makes for itself with makePaste.
    GlobalHotkeys hotkeys {log, GlobalHotkeys::Callbacks {
        .sendHotkeyEvent = [this](const QString &slot, const QString &action) { hotkeyEvents << slot + u' ' + action; },
        .reportRegistration = {},
        .isSynthesizingPaste = [this] { return paste->isSynthesizingPaste(); },
        .rememberFrontmostApp = [this] { tracker.rememberFrontmostApp(); },
    }};
    bool previewShown = false;
};

TEST_F(TargetPasteTest, PastesIntoTheProgramThatWasInFrontBeforeTheHost)
{
    LineEditProgram other(u"Praxisprogramm"_s);
    const xcb_window_t target = waitUntilTarget(other);
    ASSERT_NE(target, XCB_NONE);

    // The host's own window comes to the front (the window manager focuses it); it never counts
    // as the target.
    QLineEdit own;
    own.show();
    // The host's window must really be active first, otherwise the next two lines would hold
    // without proving that it is passed over as a target.
    ASSERT_TRUE(waitUntilActive(xcb_window_t(own.winId())));
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.lastExternalWindow(), target);

    hotkeys.install();
    hotkeys.updateHotkeys({{u"previewFinalVisible"_s, true}});
    // The popup-transfer key is registered while the final preview is visible. Checked before the
    // paste, so that the same check afterwards shows that the key was put back.
    ASSERT_EQ(hotkeys.registeredKey(Slot::PopupTransfer), u"Command+V"_s);
    previewShown = true;

    EXPECT_TRUE(testsupport::awaitTask(paste->pasteToTargetApp(u"Hallo Welt"_s, false)));
    EXPECT_TRUE(other.waitForText(u"Hallo Welt"_s)) << other.texts().join(u" | "_s).toStdString();
    // The host's own field had the focus when the paste began, so text here would mean that the
    // target was not brought to the front.
    EXPECT_EQ(own.text(), QString());
    EXPECT_TRUE(previewShown) << "the final preview comes back after the paste";
    EXPECT_FALSE(paste->isSynthesizingPaste());

    // Our own Ctrl+V did not reach the popup-transfer key, which is back for the user's.
    EXPECT_EQ(hotkeys.registeredKey(Slot::PopupTransfer), u"Command+V"_s);
    // Command+V is Ctrl+V on this keyboard. Exactly one event is expected, the one from this tap;
    // a second would come from the paste.
    keyboard.tap({XK_Control_L, XK_v});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !hotkeyEvents.isEmpty(); }, waitMs));
    EXPECT_EQ(hotkeyEvents, QStringList {u"popupTransfer down"_s});
}

TEST_F(TargetPasteTest, PreviewComesBackOnlyWhenItWasShownAndIsStillFinal)
{
    LineEditProgram other(u"Praxisprogramm"_s);
    ASSERT_NE(waitUntilTarget(other), XCB_NONE);
    struct Case {
        const char *name;
        bool shownBefore;
        bool closePreview;
        bool finalAtTheEnd;
        bool shownAfter;
    };
    // In the first case hidePreview clears the flag and returns true, nothing closes the preview
    // and it is still final, so showPreview sets the flag again. Each other case changes one of
    // these three conditions, and the flag stays false.
    const QList<Case> cases {
        {"shown, kept open, still final", true, false, true, true},
        {"closed by the paste", true, true, true, false},
        {"hidden before", false, false, true, false},
        {"no longer final", true, false, false, false},
    };
    // Short delays keep the four pastes quick; only the preview flag is checked here, not the text
    // that arrives.
    const auto fast = makePaste({1ms, 1ms});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        hotkeys.updateHotkeys({{u"previewFinalVisible"_s, c.finalAtTheEnd}});
        previewShown = c.shownBefore;
        EXPECT_TRUE(testsupport::awaitTask(fast->pasteToTargetApp(u"x"_s, c.closePreview)));
        EXPECT_EQ(previewShown, c.shownAfter);
    }
}

TEST_F(TargetPasteTest, OverlappingPastesKeepTheFlagUntilTheLastHasFinished)
{
    LineEditProgram other(u"Praxisprogramm"_s);
    ASSERT_NE(waitUntilTarget(other), XCB_NONE);
    hotkeys.install();
    hotkeys.updateHotkeys({{u"previewFinalVisible"_s, true}});
    struct Finish {
        bool synthesizing;
        std::optional<QString> popupTransfer;
    };
    QList<Finish> finished;
    // Runs as each paste finishes and notes the state at that moment; a look after both had
    // finished would miss what held between them.
    const auto recordFinish = [&](bool) {
        finished.append({paste->isSynthesizingPaste(), hotkeys.registeredKey(Slot::PopupTransfer)});
    };
    QCoro::connect(paste->pasteToTargetApp(u"eins "_s, false), &tracker, recordFinish);
    QCoro::connect(paste->pasteToTargetApp(u"zwei"_s, false), &tracker, recordFinish);
    // Both calls have already run up to their first wait, so the flag is set and the key is gone
    // before any event is served.
    EXPECT_TRUE(paste->isSynthesizingPaste());
    EXPECT_EQ(hotkeys.registeredKey(Slot::PopupTransfer), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, waitMs));
    // The first paste to finish must leave flag and key alone, because the keystroke of the other
    // could still trigger the popup transfer. The last one clears the flag and brings the key
    // back.
    EXPECT_TRUE(finished[0].synthesizing);
    EXPECT_EQ(finished[0].popupTransfer, std::nullopt);
    EXPECT_FALSE(finished[1].synthesizing);
    EXPECT_EQ(finished[1].popupTransfer, u"Command+V"_s);
    EXPECT_TRUE(hotkeyEvents.isEmpty()) << hotkeyEvents.join(u", "_s).toStdString();
}

TEST_F(TargetPasteTest, TargetClosedBeforeTheKeystrokeGetsNothingTypedAnywhere)
{
    // The bystander opens first and the target after it, so closing the target hands the front
    // back to the bystander, where a stray keystroke would land.
    LineEditProgram bystander(u"Andere Anwendung"_s);
    const xcb_window_t bystanderWindow = bystander.waitForWindow();
    ASSERT_NE(bystanderWindow, XCB_NONE);
    LineEditProgram target(u"Praxisprogramm"_s);
    const xcb_window_t targetWindow = waitUntilTarget(target);
    ASSERT_NE(targetWindow, XCB_NONE);

    // The two seconds leave time to close the target while the paste is still waiting.
    const auto slow = makePaste({2s, 1ms});
    // Empty until the paste has finished, which tells a paste still under way from one that
    // reported false.
    std::optional<bool> sent;
    QCoro::connect(slow->pasteToTargetApp(u"Hallo Welt"_s, true), &tracker, [&](bool ok) { sent = ok; });
    target.close();
    ASSERT_TRUE(waitUntilActive(bystanderWindow));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent.has_value(); }, waitMs));
    EXPECT_FALSE(*sent);
    // The text stays on the clipboard although nothing was typed, so the user can still paste it
    // by hand.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"Hallo Welt"_s);

    // The next key the bystander gets is the test's own, not a paste.
    keyboard.tap({XK_q});
    // Keys arrive in order, so a paste sent earlier would stand in front of the q and the text
    // would not match.
    ASSERT_TRUE(bystander.waitForText(u"q"_s));
    EXPECT_EQ(bystander.texts(), QStringList {u"q"_s});
}

} // namespace
