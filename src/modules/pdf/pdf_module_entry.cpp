/*
 * Exports one table of three functions: opening a PDF's pages, reading its form and writing it.
 * Opening measures the content first and then gives the bytes to Qt Pdf; the two form functions
 * come from QpdfAcroForm and do not use the opened pages.
 */
#include "core/pdf/pdf_content_limit.h"
#include "core/pdf/pdf_module.h"
#include "modules/pdf/qpdf_acro_form.h"

#include <QBuffer>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>
#include <QPdfSelection>

using namespace Qt::StringLiterals;

namespace {

// A PDF opened with Qt Pdf, which reads pages from the device while the document is open: both
// live together.
class QtPdfPages final : public PdfPages {
public:
    explicit QtPdfPages(const QByteArray &bytes)
    {
        m_buffer.setData(bytes);
        m_buffer.open(QIODevice::ReadOnly);
        // A device of known size is read at once.
        m_document.load(&m_buffer);
    }
    // Closed while the buffer it reads from still exists.
    ~QtPdfPages() override { m_document.close(); }

    bool isReady() const { return m_document.status() == QPdfDocument::Status::Ready; }
    int error() const { return int(m_document.error()); }

    int pageCount() const override { return m_document.pageCount(); }
    QString pageText(int page) override { return m_document.getAllText(page).text(); }
    QSizeF pagePointSize(int page) const override { return m_document.pagePointSize(page); }
    QImage render(int page, QSize size) override
    {
        QPdfDocumentRenderOptions options;
        // Without this flag the image would lack the page's annotations.
        options.setRenderFlags(QPdfDocumentRenderOptions::RenderFlag::Annotations);
        return m_document.render(page, size, options);
    }

private:
    // Declared before the document, so it is destroyed after it.
    QBuffer m_buffer;
    QPdfDocument m_document {nullptr};
};

std::unique_ptr<PdfPages> openPages(const QByteArray &bytes)
{
    // Throws before Qt Pdf gets the bytes when the unpacked content is over the limit.
    PdfContentLimit::check(bytes);
    auto pages = std::make_unique<QtPdfPages>(bytes);
    if (!pages->isReady()) {
        // The number is the QPdfDocument::Error value.
        throw PdfFormError(PdfFormError::Kind::general,
            u"The PDF could not be opened (error "_s + QString::number(pages->error()) + u')');
    }
    return pages;
}

const PdfModuleFunctions functions {openPages, QpdfAcroForm::read, QpdfAcroForm::write};

} // namespace

extern "C" Q_DECL_EXPORT const PdfModuleFunctions *halvixPdfModule()
{
    return &functions;
}
