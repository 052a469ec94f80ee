#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class PdfEngine;
class PdfPages;

// The text of one page of a downloaded document.
struct DocumentTextPage {
    int page = 1; // from 1
    QString text; // "" when the page could not be read
    bool vision = false; // the text came from image recognition
    std::optional<QString> error; // why the page could not be read

    friend bool operator==(const DocumentTextPage &, const DocumentTextPage &) = default;
};

// Turns one downloaded document into the text of its pages: a PDF page by page on the PDF
// engine, with pages that carry almost no text (scans) rendered and read by image recognition;
// an image as one page read by image recognition. Made for one agent request, whose "is
// current" test ends the work within a tenth of a second once the request is no longer wanted,
// also while Qt Pdf is still busy with a page.
class DocumentTextService final {
public:
    // Reads the text of a PNG or JPEG image; throws when it cannot be read.
    using RecognizeImage = std::function<QCoro::Task<QString>(QByteArray imageBytes)>;
    using IsCurrent = std::function<bool()>;
    // Told (page number, page count) before each page is read.
    using PageProgress = std::function<void(int page, int pageCount)>;

    static constexpr qint64 maxDocumentBytes = 26214400;
    // A page with fewer characters other than white space is read as an image.
    static constexpr int minimumTextCharacters = 32;
    // Pages are rendered at 200 dots per inch, but at most this many pixels on the longer side.
    static constexpr int maxRenderedPixels = 2400;
    static constexpr double maxRenderScale = 200.0 / 72.0;

    // maxBytes replaces maxDocumentBytes for tests that reach the limit with small documents.
    DocumentTextService(PdfEngine &engine, RecognizeImage recognizeImage, qint64 maxBytes = maxDocumentBytes);

    // The pages in order. Throws PdfChatToolCancelled once the request is no longer current,
    // and UserError (or the PDF layer's failure) when the whole document cannot be read; a page
    // that cannot be read comes back with its error instead.
    QCoro::Task<QList<DocumentTextPage>> extract(QString contentType, QByteArray bytes, IsCurrent isCurrent,
        PageProgress onProgress = {}) const;

    // The pixel size of a page of this size in points, as it is rendered for recognition.
    static QSize renderSize(const QSizeF &pagePoints);
    // The page (from 0) as PNG, over opaque white; runs on the PDF engine's thread.
    static QByteArray renderPage(PdfPages &document, int pageIndex);

private:
    QCoro::Task<QList<DocumentTextPage>> extractImage(QByteArray bytes, IsCurrent isCurrent,
        PageProgress onProgress) const;
    QCoro::Task<QList<DocumentTextPage>> extractPdf(QByteArray bytes, IsCurrent isCurrent,
        PageProgress onProgress) const;

    PdfEngine &m_engine;
    RecognizeImage m_recognizeImage;
    qint64 m_maxBytes;
};
