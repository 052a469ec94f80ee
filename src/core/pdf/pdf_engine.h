#pragma once

#include "core/pdf/pdf_pages.h"
#include "foundation/async_tasks.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

// The text of a PDF, page by page.
struct PdfDocumentText {
    int pageCount = 0;
    QStringList pages;

    // All pages, separated by a carriage return and a line feed.
    QString joined() const;
};

// The one thread that renders and reads PDF pages (Qt Pdf, in the PDF module, which the first PDF
// loads). Every opened document is created, used and destroyed on it, one job after the other:
// interactive jobs (a user waits) before background ones, each in the order they came. The thread
// starts with the first job.
class PdfEngine final {
public:
    enum class Priority { interactive, background };

    PdfEngine() = default;
    // Waits for the running job; jobs not yet started fail.
    ~PdfEngine();
    PdfEngine(const PdfEngine &) = delete;
    PdfEngine &operator=(const PdfEngine &) = delete;

    // Loads the PDF from the bytes on the engine's thread and hands it to `work` there; throws
    // a PdfFormError when the bytes are no PDF Qt Pdf can open, their pages' content unpacks
    // beyond PdfContentLimit or the PDF module cannot be loaded.
    template <typename Work, typename T = std::invoke_result_t<Work, PdfPages &>>
    QCoro::Task<T> withDocument(QByteArray bytes, Priority priority, Work work)
    {
        return run(priority, [bytes = std::move(bytes), work = std::move(work)]() mutable -> T {
            const std::unique_ptr<PdfPages> pages = load(bytes);
            return work(*pages);
        });
    }

    QCoro::Task<PdfDocumentText> readText(QByteArray bytes, Priority priority = Priority::interactive);

    // A PDF that stays open on the engine's thread between jobs, for work that waits between
    // its pages. Copies share the document; it is closed on the engine's thread once the last
    // copy is gone. It must not outlive the engine.
    class OpenedDocument;
    // Throws a PdfFormError when the bytes are no PDF Qt Pdf can open, their pages' content
    // unpacks beyond PdfContentLimit or the PDF module cannot be loaded.
    QCoro::Task<OpenedDocument> open(QByteArray bytes, Priority priority);

    // Runs `work` on the engine's thread and resumes the caller on its own thread with the
    // work's value or exception.
    template <typename Work, typename T = std::invoke_result_t<Work>>
    QCoro::Task<T> run(Priority priority, Work work)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post(priority, [promise, work = std::move(work)](bool run) mutable {
            auto job = [run, &work]() -> T {
                if (!run)
                    throw std::runtime_error("The PDF engine has stopped");
                return work();
            };
            settlePromise(*promise, job);
        });
        co_return co_await future;
    }

private:
    struct Job {
        Priority priority;
        std::uint64_t sequence;
        std::function<void(bool run)> body; // false: the engine is going away
    };
    struct JobOrder {
        bool operator()(const Job &a, const Job &b) const;
    };

    static std::unique_ptr<PdfPages> load(const QByteArray &bytes);

    void post(Priority priority, std::function<void(bool)> body);
    void loop();

    static std::shared_ptr<PdfPages> share(PdfEngine &engine, std::unique_ptr<PdfPages> loaded);

    std::once_flag m_started;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::priority_queue<Job, std::vector<Job>, JobOrder> m_jobs;
    std::uint64_t m_nextSequence = 0;
    bool m_stopping = false;
    std::thread m_thread;
};

class PdfEngine::OpenedDocument final {
public:
    // Runs `work` with the document on the engine's thread, at the priority it was opened with.
    template <typename Work, typename T = std::invoke_result_t<Work, PdfPages &>>
    QCoro::Task<T> use(Work work) const
    {
        return m_engine->run(m_priority, [loaded = m_loaded, work = std::move(work)]() mutable -> T {
            return work(*loaded);
        });
    }

private:
    friend class PdfEngine;
    OpenedDocument(PdfEngine &engine, Priority priority, std::shared_ptr<PdfPages> loaded)
        : m_engine(&engine)
        , m_priority(priority)
        , m_loaded(std::move(loaded))
    {
    }

    PdfEngine *m_engine;
    Priority m_priority;
    std::shared_ptr<PdfPages> m_loaded;
};
