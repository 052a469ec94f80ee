/*
 * Runs PDF work as queued jobs on one worker thread and returns results through coroutines. A job
 * goes from post() into a priority queue, and loop() takes it out and calls it with true; once the
 * engine is stopping, it is called with false instead. While the thread runs, the mutex guards the
 * queue, the sequence counter and the stop flag, and it is released while a job runs.
 */
#include "core/pdf/pdf_engine.h"

#include "core/pdf/pdf_module.h"

using namespace Qt::StringLiterals;

QString PdfDocumentText::joined() const
{
    return pages.join(u"\r\n"_s);
}

PdfEngine::~PdfEngine()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Jobs that never ran still complete their callers' futures, with a failure.
    while (!m_jobs.empty()) {
        Job job = m_jobs.top();
        m_jobs.pop();
        job.body(false);
    }
}

bool PdfEngine::JobOrder::operator()(const Job &a, const Job &b) const
{
    // The queue serves its greatest element first: the lower priority value, then the older job.
    if (a.priority != b.priority)
        return a.priority > b.priority;
    // An interactive job numbered 7 still runs before a background job numbered 3; the number
    // decides just between equal priorities.
    return a.sequence > b.sequence;
}

void PdfEngine::post(Priority priority, std::function<void(bool)> body)
{
    std::call_once(m_started, [this] { m_thread = std::thread([this] { loop(); }); });
    {
        const std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_jobs.push(Job {priority, m_nextSequence++, std::move(body)});
            // A moved-from std::function has an unspecified state, so it is cleared to let the
            // test below tell a queued job from a refused one.
            body = nullptr;
        }
    }
    if (body)
        body(false);
    else
        m_wake.notify_one();
}

void PdfEngine::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            // Copied before the pop, so that the pop cannot drop the last reference to a document
            // under the lock, which would call post() and lock again.
            job = m_jobs.top();
            m_jobs.pop();
        }
        job.body(true);
    }
}

std::unique_ptr<PdfPages> PdfEngine::load(const QByteArray &bytes)
{
    return PdfModule::functions().openPages(bytes);
}

QCoro::Task<PdfDocumentText> PdfEngine::readText(QByteArray bytes, Priority priority)
{
    QCoro::Task<PdfDocumentText> reading = withDocument(std::move(bytes), priority, [](PdfPages &document) {
        PdfDocumentText text;
        text.pageCount = document.pageCount();
        for (int page = 0; page < text.pageCount; ++page)
            text.pages.append(document.pageText(page));
        return text;
    });
    co_return co_await std::move(reading);
}

std::shared_ptr<PdfPages> PdfEngine::share(PdfEngine &engine, std::unique_ptr<PdfPages> loaded)
{
    // The last copy may go on any thread: the document is closed on the engine's, after every
    // job already queued.
    return std::shared_ptr<PdfPages>(loaded.release(), [&engine](PdfPages *document) {
        // The flag is ignored, so the document is deleted even when the engine is stopping.
        engine.post(Priority::background, [document](bool) { delete document; });
    });
}

QCoro::Task<PdfEngine::OpenedDocument> PdfEngine::open(QByteArray bytes, Priority priority)
{
    QCoro::Task<std::shared_ptr<PdfPages>> loading = run(priority, [this, bytes = std::move(bytes)] {
        return share(*this, load(bytes));
    });
    std::shared_ptr<PdfPages> loaded = co_await std::move(loading);
    co_return OpenedDocument(*this, priority, std::move(loaded));
}
