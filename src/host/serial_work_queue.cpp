#include "host/serial_work_queue.h"

#include <QSemaphore>

SerialWorkQueue::SerialWorkQueue(const QString &label)
    : m_context(new QObject)
{
    m_thread.setObjectName(label);
    m_context->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SerialWorkQueue::~SerialWorkQueue()
{
    shutDown();
}

bool SerialWorkQueue::post(std::function<void()> job)
{
    if (!m_open)
        return false;
    {
        QMutexLocker locker(&m_mutex);
        m_jobs.push_back(std::move(job));
    }
    QMetaObject::invokeMethod(m_context, [this] { runWaitingJobs(); }, Qt::QueuedConnection);
    return true;
}

void SerialWorkQueue::runAndWait(const std::function<void()> &job)
{
    QSemaphore done;
    if (post([&job, &done] {
            job();
            done.release();
        }))
        done.acquire();
}

void SerialWorkQueue::shutDown()
{
    m_open = false;
    m_thread.quit();
    m_thread.wait();
}

// Qt Multimedia runs the thread's pending events while it destroys an audio source, so this can
// be called from inside a running job: the jobs are then left to the run already under way,
// which takes them in order once that job is done.
void SerialWorkQueue::runWaitingJobs()
{
    if (m_running)
        return;
    m_running = true;
    while (m_open) {
        std::function<void()> job;
        {
            QMutexLocker locker(&m_mutex);
            if (m_jobs.empty())
                break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
    m_running = false;
}
