#include "support/x11/window_manager.h"

#include "host/xcb_connection.h"
#include "support/x11/x11_probe.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace testsupport {

namespace {

constexpr int startMs = 15000;
constexpr int stopMs = 5000;

} // namespace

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
    }, startMs) && m_process.state() == QProcess::Running;
}

WindowManager::~WindowManager()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(stopMs))
        m_process.kill();
    m_process.waitForFinished();
    XcbConnection connection;
    xcb_delete_property(connection.get(), connection.root(), connection.atom("_NET_SUPPORTING_WM_CHECK"));
    xcb_delete_property(connection.get(), connection.root(), connection.atom("_NET_ACTIVE_WINDOW"));
    connection.sync();
}

QString WindowManager::errorString() const
{
    return m_process.errorString();
}

} // namespace testsupport
