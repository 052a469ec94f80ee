#pragma once

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

// While the object lives, every write of this process that would make a file larger than the
// limit fails, as on a full disk: the write comes out short, then fails with EFBIG. SIGXFSZ is
// ignored meanwhile, so the process goes on. Files already larger cannot grow at all.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
        : m_previousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        ::getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // False when the limit could not be set; the test cannot show the fault then.
    bool isActive() const { return m_active; }

private:
    void (*m_previousHandler)(int);
    rlimit m_previous {};
    bool m_active = false;
};

} // namespace testsupport
