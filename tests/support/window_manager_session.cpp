/*
 * Runs openbox as a child process for the length of a test and clears its traces from the root
 * window afterwards. The constructor leaves the running flag false if the program does not start
 * or no announcement is seen in time, so a test has to ask before it relies on focus.
 */
#include "window_manager_session.h"

#include "host/xcb_connection.h"

#include <QTest>

namespace testsupport {

namespace {

constexpr int startMs = 15000;

} // namespace

WindowManagerSession::WindowManagerSession()
{
    m_process.setProgram(QStringLiteral("openbox"));
    m_process.setArguments({QStringLiteral("--sm-disable")});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted())
        return;
    XcbConnection connection;
    const xcb_atom_t check = connection.atom("_NET_SUPPORTING_WM_CHECK");
    m_running = QTest::qWaitFor(
        [&] { return connection.cardinalProperty(connection.root(), check, XCB_ATOM_WINDOW).has_value(); }, startMs);
}

WindowManagerSession::~WindowManagerSession()
{
    m_process.terminate();
    if (!m_process.waitForFinished())
        m_process.kill();
    // Returns at once if the process has already ended; after a kill it waits for the end, so that
    // the properties are deleted only once their writer is gone.
    m_process.waitForFinished();
    // The next window manager on this display must not find the old one's announcement.
    XcbConnection connection;
    xcb_delete_property(connection.get(), connection.root(), connection.atom("_NET_SUPPORTING_WM_CHECK"));
    xcb_delete_property(connection.get(), connection.root(), connection.atom("_NET_ACTIVE_WINDOW"));
    connection.sync();
}

} // namespace testsupport
