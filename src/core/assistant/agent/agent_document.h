#pragma once

#include "core/settings/reasoning_models.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class PdfFormDocument;

// A file attached to the agent conversation: a PDF with its loaded form, an image with its
// bytes, or any other file with the text read from it.
struct AgentDocument {
    QString id; // the form's document id for a PDF, else a new random UUID
    QString title; // the attached file's base name without extension, or the title read with the text
    QString path; // absolute, symbolic links resolved
    QString text; // the form's text for a PDF, "" for an image, else the text read
    // Set for PDFs only. Shared: whoever still works with the form (a running request, a
    // dialog) keeps it alive after the document has left its store.
    std::shared_ptr<PdfFormDocument> form;
    std::optional<QByteArray> imageBytes; // images only
    std::optional<QString> mimeType; // "image/png" or "image/jpeg", images only

    // The text that stands for the document in a prompt.
    QString promptContent() const;
    // The attachment record a message stores for the document.
    ReasoningAttachment metadata() const;
};
