/*
 * Reads a document in one of two ways: an image goes to the recogniser as it is, while a PDF is
 * opened on the engine and read page by page. A page's own text is kept unless it is too sparse;
 * then the page is rendered to PNG and recognised. Each engine step passes through whileCurrent,
 * which sets the step against a timer over one shared promise, and whichever settles the promise
 * first decides the outcome. A failing page becomes an entry with its error, whereas cancellation
 * or a failure to open or count the pages ends the whole extraction.
 */
#include "core/assistant/agent/document_text_service.h"

#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/pdf/pdf_engine.h"
#include "foundation/async_tasks.h"
#include "foundation/bounded_file.h"
#include "foundation/user_error.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPromise>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Scans of the record are background work beside the forms a person is looking at.
constexpr PdfEngine::Priority extractionPriority = PdfEngine::Priority::background;

// Called again after waits, since the request may have lapsed while the coroutine was suspended.
// The callback must not be empty.
void requireCurrent(const DocumentTextService::IsCurrent &isCurrent)
{
    if (!isCurrent())
        throw PdfChatToolCancelled();
}

// How often a wait for the PDF engine looks whether its request is still wanted.
constexpr std::chrono::milliseconds currentCheckInterval {100};

// Carries the result or exception of a task over into the promise that whileCurrent waits on.
template <typename T>
QCoro::Task<> settleWith(QCoro::Task<T> work, std::shared_ptr<QPromise<T>> outcome)
{
    std::exception_ptr failure;
    // Held as an optional so that T needs no default constructor.
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(work));
    } catch (...) {
        failure = std::current_exception();
    }
    // The timer may have settled the promise with a cancellation already; the late result or
    // failure is then dropped.
    if (outcome->future().isFinished())
        co_return;
    if (failure)
        outcome->setException(failure);
    else
        outcome->addResult(std::move(*value));
    outcome->finish();
}

// Awaits work on the PDF engine and ends the wait within a tenth of a second once the request is
// no longer current. Qt Pdf cannot be interrupted inside a page: the engine finishes that step
// on its own and its result is dropped.
template <typename T>
QCoro::Task<T> whileCurrent(QCoro::Task<T> work, DocumentTextService::IsCurrent isCurrent)
{
    // Shared by this frame, the timer's callback and the detached step, because that step can
    // outlive this coroutine after a cancellation.
    auto outcome = std::make_shared<QPromise<T>>();
    outcome->start();
    QFuture<T> future = outcome->future();
    QTimer check;
    check.setInterval(currentCheckInterval);
    // The timer is a local of this coroutine, so the polling and its connection end as soon as the
    // wait does.
    QObject::connect(&check, &QTimer::timeout, &check, [outcome, isCurrent] {
        if (outcome->future().isFinished() || isCurrent())
            return;
        outcome->setException(std::make_exception_ptr(PdfChatToolCancelled()));
        outcome->finish();
    });
    check.start();
    // Detached rather than awaited: awaiting it here would hold the caller until the engine
    // finishes, even after a cancellation.
    runDetached(settleWith(std::move(work), outcome), "PDF engine step");
    // Rethrows the stored exception, be it the step's own failure or the cancellation.
    co_return co_await future;
}

// Counts UTF-16 units, so a character outside the basic plane counts twice. "a b" gives 2.
qsizetype nonBlankCharacters(const QString &text)
{
    return std::count_if(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

QString messageOf(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// One page of an open PDF: its own text, or, for a page with almost none, what image
// recognition reads on its rendered image.
QCoro::Task<DocumentTextPage> readPdfPage(PdfEngine::OpenedDocument document, int index,
    DocumentTextService::RecognizeImage recognizeImage, DocumentTextService::IsCurrent isCurrent)
{
    QCoro::Task<QString> reading = whileCurrent(
        document.use([index](PdfPages &pdf) { return pdf.pageText(index).trimmed(); }), isCurrent);
    QString text = co_await std::move(reading);
    requireCurrent(isCurrent);
    // With the minimum of 32, a page with 31 non-blank characters is recognised as an image and
    // one with 32 keeps its own text. Recognised text replaces the sparse text; the two are not
    // joined.
    const bool vision = nonBlankCharacters(text) < DocumentTextService::minimumTextCharacters;
    if (vision) {
        QCoro::Task<QByteArray> rendering = whileCurrent(document.use([index](PdfPages &pdf) {
            return DocumentTextService::renderPage(pdf, index);
        }), isCurrent);
        const QByteArray png = co_await std::move(rendering);
        requireCurrent(isCurrent);
        QCoro::Task<QString> recognizing = recognizeImage(png);
        text = co_await std::move(recognizing);
    }
    // Also covers the recognition step, which is awaited directly and not through whileCurrent.
    requireCurrent(isCurrent);
    co_return DocumentTextPage {index + 1, text, vision, std::nullopt};
}

} // namespace

// The engine is kept by reference and must outlive this object.
DocumentTextService::DocumentTextService(PdfEngine &engine, RecognizeImage recognizeImage, qint64 maxBytes)
    : m_engine(engine)
    , m_recognizeImage(std::move(recognizeImage))
    , m_maxBytes(maxBytes)
{
}

QCoro::Task<QList<DocumentTextPage>> DocumentTextService::extract(QString contentType, QByteArray bytes,
    IsCurrent isCurrent, PageProgress onProgress) const
{
    // Tested before size and type, so a lapsed request ends as cancelled and not with a complaint
    // about the document.
    requireCurrent(isCurrent);
    // The limit is inclusive: a document of exactly m_maxBytes is read.
    if (bytes.size() > m_maxBytes)
        throw UserError(u"Document exceeds "_s + BoundedFile::sizeText(m_maxBytes));
    if (contentType.startsWith(u"image/"_s)) {
        QCoro::Task<QList<DocumentTextPage>> reading = extractImage(std::move(bytes), isCurrent, onProgress);
        co_return co_await std::move(reading);
    }
    // Compared exactly and case-sensitively, so a type with appended parameters falls through to
    // the error below.
    if (contentType == u"application/pdf"_s) {
        QCoro::Task<QList<DocumentTextPage>> reading = extractPdf(std::move(bytes), isCurrent, onProgress);
        co_return co_await std::move(reading);
    }
    throw UserError(u"Unsupported document type: "_s + contentType);
}

// The single page has no error entry of its own: a recognition failure leaves this method as an
// exception.
QCoro::Task<QList<DocumentTextPage>> DocumentTextService::extractImage(QByteArray bytes, IsCurrent isCurrent,
    PageProgress onProgress) const
{
    if (onProgress)
        onProgress(1, 1);
    QCoro::Task<QString> recognizing = m_recognizeImage(std::move(bytes));
    const QString text = co_await std::move(recognizing);
    requireCurrent(isCurrent);
    co_return QList<DocumentTextPage> {DocumentTextPage {1, text, true, std::nullopt}};
}

QCoro::Task<QList<DocumentTextPage>> DocumentTextService::extractPdf(QByteArray bytes, IsCurrent isCurrent,
    PageProgress onProgress) const
{
    requireCurrent(isCurrent);
    // The document closes on the engine's thread once the last copy of it goes, whatever happens.
    QCoro::Task<PdfEngine::OpenedDocument> opening = whileCurrent(m_engine.open(std::move(bytes), extractionPriority), isCurrent);
    const PdfEngine::OpenedDocument document = co_await std::move(opening);
    QCoro::Task<int> counting = whileCurrent(document.use([](PdfPages &pdf) { return pdf.pageCount(); }), isCurrent);
    const int pageCount = co_await std::move(counting);
    QList<DocumentTextPage> pages;
    for (int index = 0; index < pageCount; ++index) {
        requireCurrent(isCurrent);
        if (onProgress)
            onProgress(index + 1, pageCount);
        // Only the reading of a page is inside the try. Opening and counting happen before it, so
        // their failures reach the caller.
        try {
            QCoro::Task<DocumentTextPage> reading = readPdfPage(document, index, m_recognizeImage, isCurrent);
            pages.append(co_await std::move(reading));
        } catch (const PdfChatToolCancelled &) {
            // Must come before the std::exception handler, which would otherwise take the
            // cancellation for a page error, as it derives from that class.
            throw;
        } catch (const std::exception &error) {
            // A failure that surfaces after the request has lapsed counts as cancellation.
            requireCurrent(isCurrent);
            // The failed page keeps its place, so entry i is page i + 1. If page 2 of 3 fails,
            // three entries come back, the second with empty text and the error.
            pages.append(DocumentTextPage {index + 1, QString(), false, messageOf(error)});
        }
    }
    co_return pages;
}

// Scales by the smaller of the two limits. A page of 595 x 842 points takes the 200 dpi factor
// 2.78 and becomes 1653 x 2339 pixels; one of 842 x 1191 points is held to 2400 on the longer side
// and becomes 1697 x 2400.
QSize DocumentTextService::renderSize(const QSizeF &pagePoints)
{
    const double longer = std::max(pagePoints.width(), pagePoints.height());
    // Written as a negation so that a longer side that is not a number is caught too. The default
    // QSize counts as empty, which renderPage tests for.
    if (!(longer > 0))
        return {};
    const double scale = std::min(maxRenderedPixels / longer, maxRenderScale);
    // A very narrow page keeps at least one pixel: at 7200 x 1 points the height would round to 0.
    return QSize(std::max(1, qRound(pagePoints.width() * scale)), std::max(1, qRound(pagePoints.height() * scale)));
}

QByteArray DocumentTextService::renderPage(PdfPages &document, int pageIndex)
{
    const QString notRendered = u"PDF page "_s + QString::number(pageIndex + 1) + u" could not be rendered"_s;
    const QSize size = renderSize(document.pagePointSize(pageIndex));
    if (size.isEmpty())
        throw UserError(notRendered);
    const QImage rendered = document.render(pageIndex, size);
    if (rendered.isNull())
        throw UserError(notRendered);
    // Qt Pdf leaves the page's background transparent; the model reads it on paper white.
    QImage page(size, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, rendered);
    // Painting must be finished before the image is encoded.
    painter.end();
    QByteArray png;
    // The buffer writes straight into png, which therefore has to outlive it.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!page.save(&buffer, "PNG") || png.isEmpty())
        throw UserError(u"PDF page could not be encoded"_s);
    return png;
}
