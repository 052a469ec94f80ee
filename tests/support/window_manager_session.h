#pragma once

#include <QProcess>

namespace testsupport {

// Openbox on the test's own display, for tests where the active window matters. The
// constructor returns once the window manager has announced itself on the root window.
class WindowManagerSession final {
public:
    WindowManagerSession();
    ~WindowManagerSession();
    WindowManagerSession(const WindowManagerSession &) = delete;
    WindowManagerSession &operator=(const WindowManagerSession &) = delete;

    bool isRunning() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
};

} // namespace testsupport
