#pragma once

#include <QProcess>
#include <QString>

namespace testsupport {

// Openbox on the test's display while the object lives, for tests of focus, stacking and
// placement that only a window manager decides. Ready once it has announced itself on the root
// and answers requests: a window mapped while it is still starting would be left unmanaged.
// When it goes, its announcement and the active window it named go with it, so a window manager
// started next on the same display starts clean.
class WindowManager final {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool isReady() const { return m_ready; }
    QString errorString() const;

private:
    QProcess m_process;
    bool m_ready = false;
};

} // namespace testsupport
