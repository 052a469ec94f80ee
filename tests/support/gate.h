#pragma once

#include <condition_variable>
#include <mutex>

namespace testsupport {

// A point a worker thread can be held at: while the gate is closed, pass() blocks until the
// test opens it.
class Gate {
public:
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }

    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = false;
        }
        m_changed.notify_all();
    }

    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_closed; });
        --m_waiting;
    }

    // True while someone waits at the closed gate. The test polls it while its own event loop
    // runs, since the one held may be waiting for that loop's work.
    bool held()
    {
        std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    int m_waiting = 0;
};

} // namespace testsupport
