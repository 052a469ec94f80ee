#pragma once

#include "core/pdf/pdf_form_service.h"
#include "foundation/json_text.h"

#include <QString>
#include <QStringList>

// The form-filling tool ("fill_pdf_forms") as an agent turn sees it: the editable forms the
// model is offered, as they were when the turn began, and the check of the values the model
// gives for them. The values come back as PdfFormSuggestions and failures as PdfFormError, the
// form documents' own types.
class AgentFormTool {
public:
    AgentFormTool() = default;
    virtual ~AgentFormTool() = default;
    Q_DISABLE_COPY_MOVE(AgentFormTool)

    // The ids of the offered forms, in order; empty when no form has an editable field.
    virtual QStringList documentIds() const = 0;
    // The forms as the model is offered them: each with its editable fields and their current
    // values, pending changes included.
    virtual JsonText::Json catalogue() const = 0;
    // The model's values (a JSON text {"documents": [{"id", "fields"}, ...]}) checked against the
    // forms as offered; throws PdfFormError.
    virtual PdfFormSuggestions checkedValues(const QString &values) const = 0;
};
