/*
 * Checks the overlay windows on a real X display, partly through Qt and partly by asking the X
 * server what it shows. The first two tests need no window manager: they cover compositor
 * detection and the shape of a single panel. The others share a fixture that starts a window
 * manager and then an overlay manager, with another application holding the focus where a test
 * needs one. Since X works asynchronously, the tests wait for a state to appear, or synchronise
 * with the window manager before checking that something did not change.
 */
#include "host/main_window.h"
#include "host/overlay/overlay_manager.h"
#include "host/overlay/overlay_window.h"
#include "host/overlay/x11_overlay_desktop.h"

#include "support/private_user_folders.h"
#include "support/program/line_edit_program.h"
#include "support/x11/window_manager.h"
#include "support/x11/x11_probe.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using testsupport::LineEditProgram;
using testsupport::X11Probe;

namespace {

// Made before the QApplication: the library the overlays run keeps its files in a temporary folder.
const testsupport::PrivateUserFolders userFolders;

// winId() creates the native window if the widget has none yet. On X11 that number is the window's
// X id, which the probe can look up.
X11Probe::Window windowOf(QWidget &widget)
{
    return static_cast<X11Probe::Window>(widget.winId());
}

TEST(X11OverlayDesktop, SeesACompositorByItsSelection)
{
    ASSERT_TRUE(X11Probe::available());
    X11OverlayDesktop desktop;
    EXPECT_FALSE(desktop.hasCompositor());
    {
        // Owning this selection is how a compositor announces itself for screen 0; nothing is
        // really composited here. The inner block gives the selection up again, and the same
        // desktop object must notice both changes, so it cannot keep its first answer.
        const X11Probe::SelectionOwner compositor("_NET_WM_CM_S0");
        EXPECT_TRUE(desktop.hasCompositor());
    }
    EXPECT_FALSE(desktop.hasCompositor());
}

// Without a compositor the transparent parts of a panel would paint black: the panel is cut to
// what its screen shows instead, also after it was resized.
TEST(OverlayPanelShape, TranslucentWithACompositorElseCutToTheVisiblePart)
{
    struct Case {
        const char *what;
        bool compositor;
        OverlayShape shape;
        QSize size;
        QList<QPoint> inside;
        QList<QPoint> outside;
    };
    // Uncomposited, the 64x64 icon shows about 20 pixels around its centre (32,32): (12,32) is
    // exactly 20 away and inside, (14,14) about 25 away and outside. A card loses a margin of 20
    // on each side: at 460x220 the visible part runs from (20,20) to (439,199).
    const QList<Case> cases {
        {"icon with compositor", true, OverlayShape::icon, {64, 64}, {{0, 0}, {63, 63}}, {}},
        {"icon without", false, OverlayShape::icon, {64, 64}, {{32, 32}, {12, 32}, {32, 52}}, {{0, 0}, {14, 14}, {60, 32}}},
        {"card with compositor", true, OverlayShape::card, {460, 220}, {{0, 0}, {459, 219}}, {}},
        {"card without", false, OverlayShape::card, {460, 220}, {{20, 20}, {439, 199}}, {{19, 100}, {200, 19}, {440, 100}, {200, 200}}},
        {"card without, resized", false, OverlayShape::card, {300, 400}, {{279, 379}}, {{280, 100}, {100, 380}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OverlayPanel panel(c.shape == OverlayShape::card, c.shape, c.compositor);
        // The size is set after the panel was made, so the mask has to follow it: at 300x400 the
        // card's last visible pixel is (279,379).
        panel.resize(c.size);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));

        EXPECT_EQ(panel.isTranslucent(), c.compositor);
        EXPECT_EQ(panel.mask().isEmpty(), c.compositor);
        // In Qt an empty mask means that the widget is not cut at all, so it counts as the full
        // rectangle here.
        const QRegion shown = panel.mask().isEmpty() ? QRegion(panel.rect()) : panel.mask();
        for (const QPoint &point : c.inside)
            EXPECT_TRUE(shown.contains(point)) << point.x() << "," << point.y();
        for (const QPoint &point : c.outside)
            EXPECT_FALSE(shown.contains(point)) << point.x() << "," << point.y();
    }
}

// The overlays with openbox on the 1920x1080 screen, as a user's desktop has them.
class OverlayDesktopTest : public ::testing::Test {
protected:
    // The display is checked first, as the tests compare fixed positions that hold for a free
    // 1920x1080 screen. The window manager must be ready before the overlay manager is made. A
    // skip or a failed assertion here keeps the test body from running with empty optionals.
    void SetUp() override
    {
        if (!X11Probe::available() || QGuiApplication::primaryScreen()->availableGeometry() != QRect(0, 0, 1920, 1080))
            GTEST_SKIP() << "needs the 1920x1080 X display of the test command";
        windowManager.emplace();
        ASSERT_TRUE(windowManager->isReady()) << windowManager->errorString().toStdString();
        manager.emplace();
    }

    // Makes the overlay if needed, shows it and returns once the X server displays it and the
    // window manager has had its turn. The panel belongs to the manager; the reference is good
    // only as long as the overlay exists.
    OverlayPanel &shown(const QString &name)
    {
        manager->ensureOverlay(name);
        manager->showOverlay(name);
        OverlayPanel &panel = manager->overlay(name)->panel();
        EXPECT_TRUE(QTest::qWaitFor([&] { return X11Probe::isViewable(windowOf(panel)); })) << name.toStdString();
        EXPECT_TRUE(X11Probe::syncWithWindowManager());
        return panel;
    }

    // Hiding keeps the overlay: it is still found by name afterwards, and shown() brings it back.
    void hidden(const QString &name)
    {
        manager->hideOverlay(name);
        OverlayPanel &panel = manager->overlay(name)->panel();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !X11Probe::isViewable(windowOf(panel)); })) << name.toStdString();
        EXPECT_TRUE(X11Probe::syncWithWindowManager());
    }

    // Starts another application whose line edit has the keyboard focus; returns its window.
    X11Probe::Window startFocusTarget(LineEditProgram::Size size = LineEditProgram::Size::Window)
    {
        target.emplace(u"Focus target"_s, LineEditProgram::Focus::FromWindowManager, size);
        const auto window = static_cast<X11Probe::Window>(target->waitForWindow());
        // 0 covers both failures, no window at all and a window that did not become active in
        // time. Callers assert on it, because the focus checks prove nothing unless another
        // application holds the focus.
        return window != 0 && QTest::qWaitFor([&] { return X11Probe::activeWindow() == window; }) ? window : 0;
    }

    // Optional, so nothing starts before SetUp has checked the display. Destruction runs in
    // reverse: first the other application, then the overlays, and the window manager last.
    std::optional<testsupport::WindowManager> windowManager;
    std::optional<OverlayManager> manager; // on the real desktop and library
    std::optional<LineEditProgram> target;
};

TEST_F(OverlayDesktopTest, PanelsStayWhereTheHostPutsThemOnEveryDesktopOutOfTheTaskBar)
{
    const X11Probe::Window other = startFocusTarget();
    ASSERT_NE(other, 0u) << "the other application did not get the focus";
    struct Case {
        const char *name;
        QRect frame;
    };
    // Both frames end at x 1904, 16 pixels from the right edge. The icon's bottom is at 1064,
    // again 16 from the edge; the preview's is at 988, which leaves 12 pixels above the icon.
    const QList<Case> cases {{"icon", {1840, 1000, 64, 64}}, {"preview", {1444, 768, 460, 220}}};
    for (const Case &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        for (const char *showing : {"first showing", "shown again after hiding"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + showing);
            const X11Probe::Window window = windowOf(shown(name));
            EXPECT_EQ(X11Probe::geometry(window), c.frame);
            EXPECT_FALSE(X11Probe::clientList().contains(window)) << "task bars and pagers list the window manager's clients";

            // On another desktop the other application's window goes; the overlay stays.
            ASSERT_TRUE(X11Probe::switchToDesktop(1));
            // Waiting for the other window to go proves that the switch has happened; only then
            // does the overlay's visibility say anything.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !X11Probe::isViewable(other); }));
            EXPECT_TRUE(X11Probe::isViewable(window));
            EXPECT_EQ(X11Probe::geometry(window), c.frame);
            ASSERT_TRUE(X11Probe::switchToDesktop(0));
            EXPECT_TRUE(QTest::qWaitFor([&] { return X11Probe::isViewable(other); }));
            hidden(name);
        }
    }
}

TEST_F(OverlayDesktopTest, ShowingTheOverlaysLeavesTheFocusWithAnotherApplication)
{
    const X11Probe::Window other = startFocusTarget();
    ASSERT_NE(other, 0u) << "the other application did not get the focus";

    OverlayPanel &icon = shown(u"icon"_s);
    OverlayPanel &preview = shown(u"preview"_s);
    // Showing again after hiding is tested as well, since either showing could take the focus.
    hidden(u"preview"_s);
    shown(u"preview"_s);
    // Two different views: the window manager's active window and the X server's keyboard focus. A
    // window can hold one without the other, so both are checked.
    EXPECT_EQ(X11Probe::activeWindow(), other);
    EXPECT_EQ(X11Probe::inputFocus(), other);

    // The icon takes no focus even when clicked; the preview takes it for editing.
    X11Probe::click(icon.geometry().center());
    EXPECT_TRUE(X11Probe::syncWithWindowManager());
    EXPECT_EQ(X11Probe::activeWindow(), other);
    EXPECT_EQ(X11Probe::inputFocus(), other);

    X11Probe::click(preview.geometry().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return X11Probe::inputFocus() == windowOf(preview); }));
    // The X server's focus alone is not enough for editing: Qt must also have noticed that the
    // panel is active.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.isActiveWindow(); }));
}

TEST_F(OverlayDesktopTest, OverlaysStayWhenTheMainWindowIsMinimisedOrClosed)
{
    QWidget mainWindow;
    mainWindow.setWindowTitle(u"Halvix"_s);
    mainWindow.resize(800, 600);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return X11Probe::isViewable(windowOf(mainWindow)); }));
    const X11Probe::Window icon = windowOf(shown(u"icon"_s));
    const X11Probe::Window preview = windowOf(shown(u"preview"_s));

    mainWindow.showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !X11Probe::isViewable(windowOf(mainWindow)); }));
    EXPECT_TRUE(X11Probe::syncWithWindowManager());
    EXPECT_TRUE(X11Probe::isViewable(icon));
    EXPECT_TRUE(X11Probe::isViewable(preview));

    // Restored first, so that the close acts on a visible window; otherwise the wait for it to
    // vanish would succeed at once.
    mainWindow.showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return X11Probe::isViewable(windowOf(mainWindow)); }));
    mainWindow.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !X11Probe::isViewable(windowOf(mainWindow)); }));
    EXPECT_TRUE(X11Probe::syncWithWindowManager());
    EXPECT_TRUE(X11Probe::isViewable(icon));
    EXPECT_TRUE(X11Probe::isViewable(preview));
}

TEST_F(OverlayDesktopTest, TheIconShowsAboveAFullScreenWindowInFront)
{
    const X11Probe::Window fullScreen = startFocusTarget(LineEditProgram::Size::FullScreen);
    ASSERT_NE(fullScreen, 0u) << "the other application did not get the focus";
    // A window can become active before it has its full size. The icon is shown only when the
    // other window really covers the place where it will appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return X11Probe::geometry(fullScreen) == QRect(0, 0, 1920, 1080); }));

    const X11Probe::Window icon = windowOf(shown(u"icon"_s));

    EXPECT_TRUE(X11Probe::isStackedAbove(icon, fullScreen));
    // Being on top must not cost the full-screen application its focus.
    EXPECT_EQ(X11Probe::activeWindow(), fullScreen);
}

} // namespace
