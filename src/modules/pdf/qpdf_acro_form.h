#pragma once

#include "core/pdf/pdf_acro_form.h"

// PdfAcroForm's work with qpdf, as the PDF module does it.
class QpdfAcroForm final {
public:
    QpdfAcroForm() = delete;

    static PdfFormInspection read(const QByteArray &bytes);
    static QByteArray write(const QByteArray &bytes, const PdfFieldChanges &changes,
        const std::vector<PdfFormFieldData> &fields);
};
