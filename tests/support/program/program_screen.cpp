/*
 * Judges the program's state from screen pixels and from the X server's focus, and acts on it with
 * clicks and keys. The colour tests build on screenshot() and anyPixel(). Opening a window or the
 * agent page repeats the click inside an outer time limit, with clickRetryMs for each try to take
 * effect, while focusComposer() clicks once. Positions are layout constants added to the main
 * window's origin.
 */
#include "support/program/program_screen.h"

#include "support/x11/x_test_keyboard.h"
#include "ui/shell/control_panel_sidebar.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

namespace testsupport::ProgramScreen {

QImage screenshot(const QRect &area)
{
    // Window 0 stands for the whole screen, so the area is given in screen coordinates.
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

bool anyPixel(const QImage &image, const std::function<bool(const QColor &)> &test)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (test(image.pixelColor(x, y)))
                return true;
        }
    }
    return false;
}

bool hasFolderYellow(const QImage &image)
{
    // For example (230, 180, 60) passes, while white fails on its blue and pure red on its green.
    return anyPixel(
        image, [](const QColor &color) { return color.red() > 180 && color.green() > 120 && color.blue() < 100; });
}

// A dark grey (40, 40, 40) passes with lightness 40 and difference 0; a dark red (120, 20, 20) has
// lightness 70 but a difference of 100 and fails.
bool hasDarkText(const QImage &image)
{
    // The accent's dark red of busy bars and outlines is not text.
    return anyPixel(
        image, [](const QColor &color) { return color.lightness() < 100 && color.red() - color.green() < 60; });
}

X11Probe::Window waitForActiveWindow(qint64 pid, X11Probe::Window other, int timeoutMs)
{
    X11Probe::Window found = 0;
    const bool active = QTest::qWaitFor(
        [&] {
            const X11Probe::Window active = X11Probe::activeWindow();
            const bool ours = active != 0 && active != other && X11Probe::inputFocus() == active
                && X11Probe::cardinal(active, "_NET_WM_PID") == pid;
            found = ours ? active : 0;
            return ours;
        },
        timeoutMs);
    return active ? found : 0;
}

X11Probe::Window clickUntilWindowOpens(qint64 pid, const QPoint &point, X11Probe::Window current, int timeoutMs)
{
    X11Probe::Window opened = 0;
    const bool found = QTest::qWaitFor(
        [&] {
            X11Probe::click(point);
            opened = waitForActiveWindow(pid, current, clickRetryMs);
            return opened != 0;
        },
        timeoutMs);
    return found ? opened : 0;
}

bool openAgentPage(const QPoint &origin, int timeoutMs)
{
    const QPoint agentRow = origin + QPoint(railLeft + ControlPanelSidebar::railWidth / 2, agentRowY);
    // A square of 24 pixels around the button: with the origin at (0, 0) it starts at (310, 723).
    const QRect attachArea(origin + attachButton - QPoint(12, 12), QSize(24, 24));
    return QTest::qWaitFor(
        [&] {
            X11Probe::click(agentRow);
            return QTest::qWaitFor([&] { return hasFolderYellow(screenshot(attachArea)); }, clickRetryMs);
        },
        timeoutMs);
}

bool focusComposer(const QPoint &origin, int timeoutMs)
{
    const QRect composerArea(origin + composer - QPoint(345, 10), QSize(675, 20));
    // Taken before the click, because the wait below looks for any difference from this picture.
    const QImage unfocused = screenshot(composerArea);
    X11Probe::click(origin + composer);
    return QTest::qWaitFor([&] { return screenshot(composerArea) != unfocused; }, timeoutMs);
}

void type(XTestKeyboard &keyboard, const QString &text)
{
    // For these characters the X key symbol equals the character code, so no table is needed.
    for (const QChar letter : text)
        keyboard.tap({letter.unicode()});
}

} // namespace testsupport::ProgramScreen
