/*
 * Starts a second program with a text field and checks that the tracker still holds that program's
 * window after the test's own window has taken the focus. It then pastes and looks for the text in
 * the other program. The order matters: the other window is remembered first, the own window comes
 * to the front second, and the paste starts from there.
 */
#include "host/front_app_tracker.h"
#include "host/paste/target_paste.h"

#include "support/await_task.h"
#include "support/program/line_edit_program.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int waitMs = 10000;

// Without a window manager nobody sets the active window: the input focus names it, and the
// paste gives the focus back to the target itself.
TEST(FrontAppTrackerWithoutWindowManager, FollowsTheInputFocusAndPastesThere)
{
    FrontAppTracker tracker;
    tracker.install();
    testsupport::LineEditProgram other(u"Praxisprogramm"_s, testsupport::LineEditProgram::Focus::TakenByItself);
    const xcb_window_t target = other.waitForWindow();
    ASSERT_NE(target, XCB_NONE);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.activeWindow() == target; }, waitMs));
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.lastExternalWindow(), target);

    QLineEdit own;
    own.show();
    own.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.activeWindow() == xcb_window_t(own.winId()); }, waitMs));
    // The own window is active now, so this call must leave the remembered window as it was.
    tracker.rememberFrontmostApp();
    EXPECT_EQ(tracker.lastExternalWindow(), target);

    int finished = 0;
    TargetPaste paste(tracker,
        {.hidePreview = [] { return false; },
            .showPreview = [] {},
            .previewFinalVisible = [] { return false; },
            .suspendPopupTransfer = [] {},
            .pastesFinished = [&] { ++finished; }});
    EXPECT_TRUE(testsupport::awaitTask(paste.pasteToTargetApp(u"Hallo Welt"_s, false)));
    EXPECT_TRUE(other.waitForText(u"Hallo Welt"_s)) << other.texts().join(u" | "_s).toStdString();
    // This field had the focus before the paste, so it is where misdirected text would show.
    EXPECT_EQ(own.text(), QString());
    EXPECT_EQ(finished, 1);
}

} // namespace
