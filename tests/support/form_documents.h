#pragma once

#include "core/pdf/pdf_form_document.h"

#include <memory>
#include <vector>

namespace testsupport {

// A text field whose value in the file is "aus Datei".
inline PdfFormFieldData textFormField(int index, const QString &name, bool readOnly = false)
{
    PdfFormFieldData field;
    field.index = index;
    field.name = name;
    field.label = name;
    field.kind = PdfFormFieldKind::text;
    field.value = PdfTextValue {QStringLiteral("aus Datei")};
    field.readOnly = readOnly;
    return field;
}

// A form document held in memory: file name `id`.pdf, text "Text von " and the id.
inline std::unique_ptr<PdfFormDocument> formDocument(const QString &id, std::vector<PdfFormFieldData> fields,
    bool isSigned = false)
{
    return std::make_unique<PdfFormDocument>(QByteArrayLiteral("%PDF"), makePdfFormFields(std::move(fields)),
        id + QStringLiteral(".pdf"), isSigned, id, 1, QStringLiteral("/tmp/") + id + QStringLiteral(".pdf"),
        QStringLiteral("Text von ") + id);
}

} // namespace testsupport
