#include "core/pdf/pdf_engine.h"

#include "core/pdf/pdf_content_limit.h"
#include "core/pdf/pdf_form_document.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfSelection>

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
    return a.sequence > b.sequence;
}

void PdfEngine::post(Priority priority, std::function<void(bool)> body)
{
    std::call_once(m_started, [this] { m_thread = std::thread([this] { loop(); }); });
    {
        const std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_jobs.push(Job {priority, m_nextSequence++, std::move(body)});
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
            job = m_jobs.top();
            m_jobs.pop();
        }
        job.body(true);
    }
}

struct PdfEngine::LoadedDocument {
    QBuffer buffer;
    QPdfDocument document {nullptr};

    ~LoadedDocument() { document.close(); }
};

std::unique_ptr<PdfEngine::LoadedDocument, void (*)(PdfEngine::LoadedDocument *)> PdfEngine::load(const QByteArray &bytes)
{
    PdfContentLimit::check(bytes);
    std::unique_ptr<LoadedDocument, void (*)(LoadedDocument *)> loaded(new LoadedDocument, [](LoadedDocument *d) { delete d; });
    loaded->buffer.setData(bytes);
    loaded->buffer.open(QIODevice::ReadOnly);
    // A device of known size is read at once.
    loaded->document.load(&loaded->buffer);
    if (loaded->document.status() != QPdfDocument::Status::Ready) {
        throw PdfFormError(PdfFormError::Kind::general,
            u"The PDF could not be opened (error "_s + QString::number(int(loaded->document.error())) + u')');
    }
    return loaded;
}

QPdfDocument &PdfEngine::document(LoadedDocument &loaded)
{
    return loaded.document;
}

QCoro::Task<PdfDocumentText> PdfEngine::readText(QByteArray bytes, Priority priority)
{
    QCoro::Task<PdfDocumentText> reading = withDocument(std::move(bytes), priority, [](QPdfDocument &document) {
        PdfDocumentText text;
        text.pageCount = document.pageCount();
        for (int page = 0; page < text.pageCount; ++page)
            text.pages.append(document.getAllText(page).text());
        return text;
    });
    co_return co_await std::move(reading);
}

std::shared_ptr<PdfEngine::LoadedDocument> PdfEngine::share(PdfEngine &engine,
    std::unique_ptr<LoadedDocument, void (*)(LoadedDocument *)> loaded)
{
    // The last copy may go on any thread: the document is closed on the engine's, after every
    // job already queued.
    return std::shared_ptr<LoadedDocument>(loaded.release(), [&engine](LoadedDocument *document) {
        engine.post(Priority::background, [document](bool) { delete document; });
    });
}

QCoro::Task<PdfEngine::OpenedDocument> PdfEngine::open(QByteArray bytes, Priority priority)
{
    QCoro::Task<std::shared_ptr<LoadedDocument>> loading = run(priority, [this, bytes = std::move(bytes)] {
        return share(*this, load(bytes));
    });
    std::shared_ptr<LoadedDocument> loaded = co_await std::move(loading);
    co_return OpenedDocument(*this, priority, std::move(loaded));
}
