#include "support/window_manager.h"

#include "support/x11_probe.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace testsupport {

WindowManager::WindowManager()
{
    if (!X11Probe::available())
        return;
    // The tests' private configuration folder holds none, so openbox runs with its installed
    // defaults; its complaints go to the test's output.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(u"openbox"_s, {u"--sm-disable"_s});
    // A request sent before openbox listens goes unanswered: ask again until one is answered.
    m_ready = m_process.waitForStarted() && QTest::qWaitFor([this] {
        return m_process.state() == QProcess::NotRunning || (X11Probe::hasWindowManager() && X11Probe::syncWithWindowManager(500));
    }, 15000) && m_process.state() == QProcess::Running;
}

WindowManager::~WindowManager()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished();
}

QString WindowManager::errorString() const
{
    return m_process.errorString();
}

} // namespace testsupport
