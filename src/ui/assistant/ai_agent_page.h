#pragma once

#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/practice/record/fhir_eakte_record_source.h"
#include "ui/assistant/ai_agent_adapters.h"
#include "ui/widgets/save_file_picker.h"

#include <QWidget>

class AiAgentView;
class AppServices;

// The AI agent page of the main engine: the agent screen over the application's services, with
// the pieces that join them, which live as long as the page.
class AiAgentPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AiAgentPage)

public:
    explicit AiAgentPage(AppServices &services, QWidget *parent = nullptr);
    ~AiAgentPage() override;

    AiAgentView &view() const { return *m_view; }

private:
    FhirEAkteRecordSource m_records;
    ReasoningAgentChat m_chat;
    PdfChatToolService m_formTool;
    PdfChatToolFormFiller m_forms;
    StoreAgentDocuments m_documents;
    FileTransferClipboard m_clipboard;
    SaveFilePicker m_savePicker;
    DialogPdfOutputs m_pdfOutputs;
    PdfFormServiceFiles m_pdfFiles;
    FhirContextWriter m_fhirWriter;
    DialogRecordExcerpt m_recordExcerpt;
    AiAgentView *m_view = nullptr;
};
