#pragma once

#include "core/pdf/pdf_form_document.h"

#include <QByteArray>

#include <cstddef>
#include <vector>

// What the form fields of a PDF file hold.
struct PdfFormInspection {
    std::vector<PdfFormFieldData> fields;
    bool isSigned = false; // at least one signature field carries a signature
};

// Reads and writes the interactive form (AcroForm) of PDF bytes with qpdf, in the PDF module
// (PdfModule), which the first call loads. Blocking and free of shared state: each call opens its
// own copy of the document, so calls may run on any thread at the same time. The fields are the terminal fields of the form's field tree in depth-first
// order, so a document read twice from the same bytes lists them in the same order.
class PdfAcroForm final {
public:
    PdfAcroForm() = delete;

    // A form whose field tree is deeper, or that has more fields and widgets, is refused with a
    // PdfFormError: real forms stay far below, and the tree comes from the file.
    static constexpr int maxFieldDepth = 64;
    static constexpr size_t maxFieldObjects = 10000;

    // Throws PdfFormError when the bytes are no PDF or the PDF module cannot be loaded.
    static PdfFormInspection read(const QByteArray &bytes);
    // The bytes with the values written into the fields at the changes' indexes; `fields` is the
    // field list read from the same bytes. Throws PdfFormError for a value the field cannot
    // take.
    static QByteArray write(const QByteArray &bytes, const PdfFieldChanges &changes,
        const std::vector<PdfFormFieldData> &fields);
};
