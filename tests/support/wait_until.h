#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

// Runs the event loop until the condition holds or the time-out passes, like QTest::qWaitFor,
// but looks again after every event instead of sleeping ten milliseconds between looks: a
// condition that follows a local exchange of many small steps holds as soon as the last arrives.
// A tick wakes the loop as often as qWaitFor looks, for conditions that change without an
// event of this thread.
template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(10);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace testsupport
