#pragma once

#include "support/x11/x11_probe.h"

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <functional>

namespace testsupport {

class XTestKeyboard;

// What a test that drives the program from outside sees of it: the screen's
// pixels and the program's active window, and the text it types.
namespace ProgramScreen {

// The main window's layout, in its frame: the rail after the window's margin, its rows below the
// menu bar and the search field; the agent page's composer row at the bottom.
constexpr int clickRetryMs = 1000;
constexpr int railLeft = 16;
constexpr int agentRowY = 227;
inline const QPoint attachButton(322, 735);
inline const QPoint composer(680, 729);

QImage screenshot(const QRect &area);
bool anyPixel(const QImage &image, const std::function<bool(const QColor &)> &test);
// The yellow of the attach button's folder.
bool hasFolderYellow(const QImage &image);
// Text in the theme's dark colour, not the accent's red.
bool hasDarkText(const QImage &image);
// The top-level window of the program that has the keyboard focus, once it is
// not `other`; 0 when none does within the time.
X11Probe::Window waitForActiveWindow(qint64 pid, X11Probe::Window other, int timeoutMs);
// Clicks the point until a window of the program other than `current` has the
// keyboard focus, and returns it; 0 when none does within the time. A click
// that arrives while the window under it is still being laid out misses.
X11Probe::Window clickUntilWindowOpens(qint64 pid, const QPoint &point, X11Probe::Window current, int timeoutMs);
// Clicks the rail's agent row until the page shows its attach button: a click
// that arrives while the window still settles after the sign-in misses.
// `origin` is the main window's top left.
bool openAgentPage(const QPoint &origin, int timeoutMs);
// Clicks the agent page's composer and waits until it shows its text cursor.
bool focusComposer(const QPoint &origin, int timeoutMs);
// Lower-case letters, digits, spaces, "/" and ".": typed without a modifier.
void type(XTestKeyboard &keyboard, const QString &text);

} // namespace ProgramScreen

} // namespace testsupport
