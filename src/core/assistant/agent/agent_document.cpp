/*
 * Turns an attached document into its prompt text and into the record stored with a message. Both
 * go by which optional member is set rather than by a type field: image bytes first, then the
 * form, and plain text when neither is there.
 */
#include "core/assistant/agent/agent_document.h"

#include "core/pdf/pdf_form_document.h"
#include "foundation/json_text.h"

using namespace Qt::StringLiterals;
using JsonText::Json;
using JsonText::utf8;

namespace {

// The form as the model reads it: every field, read-only ones included, with its pending value.
Json formContent(const PdfFormDocument &form)
{
    Json fields = Json::array();
    for (const PdfFormFieldData &field : form.fields()) {
        Json described = field.describe(form.valueOf(field));
        described["readOnly"] = field.readOnly;
        fields.push_back(std::move(described));
    }
    Json content = Json::object();
    content["documentId"] = utf8(form.documentId());
    content["fileName"] = utf8(form.fileName());
    content["text"] = utf8(form.text());
    content["fields"] = std::move(fields);
    return content;
}

} // namespace

QString AgentDocument::promptContent() const
{
    // An image contributes its title alone here; the bytes are not part of the text.
    if (imageBytes)
        return u"Bild: "_s + title + u" (als Bild beigefügt)"_s;
    const QString heading = u"Datei: "_s + title + u'\n';
    if (form)
        return heading + QString::fromUtf8(JsonText::compact(formContent(*form)));
    return heading + text;
}

ReasoningAttachment AgentDocument::metadata() const
{
    ReasoningAttachment attachment;
    attachment.id = id;
    attachment.title = title;
    // mimeType is set for images, so a PDF gets its type from the presence of the form, and a text
    // file keeps none.
    attachment.mimeType = form ? std::optional<QString>(u"application/pdf"_s) : mimeType;
    attachment.sourcePath = path;
    return attachment;
}
