#pragma once

#include "core/assistant/agent/pdf_chat_tool_cancelled.h"
#include "core/pdf/pdf_form_service.h"
#include "core/settings/reasoning_models.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

class PdfFormDocument;

// Carries out the language model's "fill_pdf_forms": writes the values into new copies of the
// attached forms in a new folder under "generated-pdfs", never touching the attached files,
// and only then shows the values on the attached documents as pending changes. A failed or
// cancelled call leaves no file and no change behind.
class PdfChatToolService final {
public:
    using IsCurrent = std::function<bool()>;

    PdfChatToolService(QString appDataDir, PdfFormService &forms);

    // Returns the written copies in the order of the values' documents.
    QCoro::Task<QList<ReasoningAttachment>> execute(QList<PdfFormDocument *> documents, IsCurrent isCurrent,
        PdfFormSuggestions values) const;

    // The file name of the copy of the form at `position` (from 1): "1_Antrag_ausgefuellt.pdf".
    static QString copyFileName(int position, const QString &formFileName);

private:
    QString m_appDataDir;
    PdfFormService &m_forms;
};
