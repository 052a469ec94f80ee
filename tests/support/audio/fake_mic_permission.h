#pragma once

#include "host/microphone/mic_permission.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace testsupport {

// A microphone permission with a status set by the test. A request waits until the test
// answers it, from whatever thread it likes.
class FakeMicPermission final : public MicPermission {
public:
    std::atomic<Status> current = Status::authorised;

    Status status() const override { return current; }

    void requestAccess(std::function<void(bool granted)> answer) override
    {
        std::lock_guard lock(m_mutex);
        ++m_requests;
        m_pending = std::move(answer);
    }

    int requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Answers the open request; false when none is open.
    bool answer(bool granted)
    {
        std::function<void(bool)> pending;
        {
            std::lock_guard lock(m_mutex);
            pending = std::exchange(m_pending, {});
        }
        if (!pending)
            return false;
        pending(granted);
        return true;
    }

private:
    mutable std::mutex m_mutex;
    int m_requests = 0;
    std::function<void(bool)> m_pending;
};

} // namespace testsupport
