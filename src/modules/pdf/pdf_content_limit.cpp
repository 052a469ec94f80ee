#include "core/pdf/pdf_content_limit.h"

#include "core/pdf/pdf_form_document.h"
#include "foundation/bounded_file.h"
#include "foundation/log_categories.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QDebug>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Counts what a stream unpacks to and stops the unpacking once the total passes the limit.
class CountingPipeline final : public Pipeline {
public:
    CountingPipeline(qint64 &total, qint64 limit)
        : Pipeline("content size", nullptr)
        , m_total(total)
        , m_limit(limit)
    {
    }

    void write(unsigned char const *, size_t length) override
    {
        m_total += qint64(length);
        if (m_total > m_limit)
            throw std::length_error("unpacked PDF content over the limit");
    }
    void finish() override { }

private:
    qint64 &m_total;
    qint64 m_limit;
};

bool isDrawing(QPDFObjectHandle stream)
{
    QPDFObjectHandle dictionary = stream.getDict();
    QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
    return subtype.isName() && subtype.getName() == "/Form";
}

void addContentStreams(QPDFObjectHandle contents, std::vector<QPDFObjectHandle> &streams)
{
    if (contents.isStream())
        streams.push_back(contents);
    else if (contents.isArray())
        for (QPDFObjectHandle item : contents.getArrayAsVector())
            if (item.isStream())
                streams.push_back(item);
}

// The content of every page and every form XObject of the file. Pages are found as the objects
// that have content, not through the page tree, whose depth the file decides.
std::vector<QPDFObjectHandle> drawingStreams(QPDF &pdf)
{
    std::vector<QPDFObjectHandle> streams;
    for (QPDFObjectHandle object : pdf.getAllObjects()) {
        if (object.isStream() && isDrawing(object))
            streams.push_back(object);
        else if (object.isDictionary())
            addContentStreams(object.getKey("/Contents"), streams);
    }
    return streams;
}

[[noreturn]] void refuse()
{
    throw PdfFormError(PdfFormError::Kind::general,
        u"Die PDF ist zu groß: ihr Seiteninhalt umfasst entpackt mehr als %1."_s.arg(
            BoundedFile::sizeText(PdfContentLimit::maxUnpackedContentBytes)));
}

} // namespace

void PdfContentLimit::check(const QByteArray &bytes)
{
    QPDF pdf;
    std::vector<QPDFObjectHandle> streams;
    try {
        pdf.setSuppressWarnings(true);
        pdf.processMemoryFile("PDF", bytes.constData(), size_t(bytes.size()));
        streams = drawingStreams(pdf);
    } catch (const std::exception &error) {
        qCDebug(lcPdf) << "The PDF's content was not measured:" << error.what();
        return;
    }
    qint64 total = 0;
    for (QPDFObjectHandle stream : streams) {
        CountingPipeline counter(total, maxUnpackedContentBytes);
        try {
            // qpdf reports most failures of a filter as a warning and returns; the count stands.
            stream.pipeStreamData(&counter, 0, qpdf_dl_specialized, true);
        } catch (const std::exception &) {
        }
        if (total > maxUnpackedContentBytes)
            refuse();
    }
}
