#pragma once

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

// One PDF opened by the PDF module for its pages: their number, text and image. Used on the PDF
// engine's thread only, and deleted there. Its type information lives in the core (the destructor
// is defined there), so the core and the module share one.
class PdfPages {
public:
    virtual ~PdfPages();

    virtual int pageCount() const = 0;
    // The page's text (page from 0).
    virtual QString pageText(int page) = 0;
    // The page's size in points; empty for a page that does not exist.
    virtual QSizeF pagePointSize(int page) const = 0;
    // The page with its annotations drawn, at `size` pixels, on a transparent background; a null
    // image when it cannot be drawn.
    virtual QImage render(int page, QSize size) = 0;
};
