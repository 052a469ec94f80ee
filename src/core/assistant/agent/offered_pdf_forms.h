#pragma once

#include "core/assistant/agent/agent_form_tool.h"
#include "core/pdf/pdf_form_service.h"

#include <QList>

class PdfFormDocument;

// The editable forms among an agent turn's attached PDFs, taken as they are when it is made:
// the catalogue the model reads and the targets its values are checked against stay the same
// whatever happens to the documents afterwards.
class OfferedPdfForms final : public AgentFormTool {
public:
    explicit OfferedPdfForms(const QList<const PdfFormDocument *> &pdfs);

    QStringList documentIds() const override { return m_documentIds; }
    JsonText::Json catalogue() const override { return m_catalogue; }
    PdfFormSuggestions checkedValues(const QString &values) const override;

private:
    QStringList m_documentIds;
    JsonText::Json m_catalogue;
    QList<PdfFormTarget> m_targets;
};
