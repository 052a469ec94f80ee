/*
 * Runs jobs one after another on one worker thread by queuing them to an object that lives there.
 */
#include "serial_work_queue.h"

SerialWorkQueue::SerialWorkQueue(const QString &label)
    : m_context(new QObject)
{
    m_thread.setObjectName(label);
    m_context->moveToThread(&m_thread);
    // The context belongs to the worker thread, so it is deleted there as that thread finishes.
    QObject::connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

SerialWorkQueue::~SerialWorkQueue()
{
    shutDown();
}

void SerialWorkQueue::post(std::function<void()> job)
{
    if (m_open)
        QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

void SerialWorkQueue::runAndWait(const std::function<void()> &job)
{
    if (m_open)
        QMetaObject::invokeMethod(m_context, job, Qt::BlockingQueuedConnection);
}

void SerialWorkQueue::shutDown()
{
    m_open = false;
    m_thread.quit();
    m_thread.wait();
}
