#pragma once

#include "host/system_log.h"

#include <QMutex>
#include <QStringList>

namespace testsupport {

// Keeps the lines the host would have written to the system log, from any thread.
class RecordingSystemLog final : public SystemLog {
public:
    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }

protected:
    void writeLine(const QString &line) override
    {
        QMutexLocker locker(&m_mutex);
        m_lines.append(line);
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

} // namespace testsupport
