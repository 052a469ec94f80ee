/*
 * Reduces the attached PDFs to those with editable fields and derives everything else from that
 * one filtered list: the ids, the JSON catalogue and the targets for checking. All of it is built
 * in the constructor and no document pointer is kept, so later calls work on the stored data
 * alone.
 */
#include "core/assistant/agent/offered_pdf_forms.h"

#include "core/pdf/pdf_form_document.h"

#include <algorithm>
#include <iterator>

using JsonText::Json;
using JsonText::utf8;

namespace {

// Keeps the order of the attachments. The pointers must not be null.
QList<const PdfFormDocument *> editableForms(const QList<const PdfFormDocument *> &pdfs)
{
    QList<const PdfFormDocument *> forms;
    std::copy_if(pdfs.cbegin(), pdfs.cend(), std::back_inserter(forms),
                 [](const PdfFormDocument *pdf) { return !pdf->editableFields().empty(); });
    return forms;
}

QStringList documentIdsOf(const QList<const PdfFormDocument *> &forms)
{
    QStringList ids;
    for (const PdfFormDocument *form : forms)
        ids.append(form->documentId());
    return ids;
}

// Describes each field together with its value at this moment. Without forms the result is an
// empty array, not null.
Json catalogueOf(const QList<const PdfFormDocument *> &forms)
{
    Json documents = Json::array();
    for (const PdfFormDocument *form : forms) {
        Json fields = Json::array();
        for (const PdfFormFieldData *field : form->editableFields())
            fields.push_back(field->describe(form->valueOf(*field)));
        Json document = Json::object();
        document["id"] = utf8(form->documentId());
        document["fileName"] = utf8(form->fileName());
        document["text"] = utf8(form->text());
        document["fields"] = std::move(fields);
        documents.push_back(std::move(document));
    }
    return documents;
}

} // namespace

OfferedPdfForms::OfferedPdfForms(const QList<const PdfFormDocument *> &pdfs)
{
    const QList<const PdfFormDocument *> forms = editableForms(pdfs);
    m_documentIds = documentIdsOf(forms);
    m_catalogue = catalogueOf(forms);
    m_targets = PdfFormService::targetsOf(forms);
}

// Checks against the stored targets, so edits made to a document since construction have no
// influence.
PdfFormSuggestions OfferedPdfForms::checkedValues(const QString &values) const
{
    return PdfFormService::parseSuggestions(values, m_targets);
}
