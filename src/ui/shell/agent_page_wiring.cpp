/*
 * Builds the AI agent page and joins it to the application's services. One AgentPagePorts object
 * holds the adapters between the two, while hooks and parts collect references to them and
 * callbacks for the page's view and controller. The ports are created first, because the parts
 * refer to their members, and become a child of the page last. The callbacks keep references to
 * the services, which must therefore outlive the page.
 */
#include "ui/shell/agent_page_wiring.h"

#include "core/app_services.h"
#include "core/assistant/agent/pdf_chat_tool_service.h"
#include "core/practice/record/fhir_eakte_record_source.h"
#include "foundation/async_tasks.h"
#include "foundation/clock.h"
#include "ui/assistant/ai_agent_adapters.h"
#include "ui/assistant/ai_agent_page.h"
#include "ui/assistant/chat_history_dialog.h"
#include "ui/practice/fhir_context_dialog.h"
#include "ui/widgets/save_file_picker.h"

namespace {

// The pieces between the agent page's ports and the services.
class AgentPagePorts final : public QObject {
public:
    explicit AgentPagePorts(AppServices &services)
        : m_records(services.eakte(), services.fhirContext())
        , m_chat(services.reasoning(), m_records, services.pdfEngine())
        , m_formTool(services.folders().dataDir, services.pdfForms())
        , m_forms(m_formTool)
        , m_documents(services.agentDocuments())
        , m_clipboard(services.fileTransfer())
        , m_pdfOutputs({services.i18n(), services.pdfForms(), services.reasoning(), services.pdfViewer(),
              services.desktopIntegration(), m_savePicker})
        , m_pdfFiles(services.pdfForms())
        , m_fhirWriter(services.fhirContext())
        , m_recordExcerpt(m_records, services.i18n())
    {
    }

    // Members are initialised in the order declared here, whatever the constructor's list says.
    // m_records therefore stands before m_chat and m_recordExcerpt, m_formTool before m_forms and
    // m_savePicker before m_pdfOutputs, as each of these is built from the one before it.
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
};

} // namespace

QWidget *createAiAgentPage(AppServices &services)
{
    // Has no parent yet because the page does not exist; until setParent() below nothing owns it.
    auto *ports = new AgentPagePorts(services);
    FhirContextService &fhir = services.fhirContext();
    AiAgentController::PatientContext patient {[&fhir] { return fhir.selectedContext(); },
        [&fhir] { fhir.clearSelectedPatient(); }};
    DesktopIntegrationService &desktop = services.desktopIntegration();
    AiAgentView::Hooks hooks;
    // The clipboard write is started and not waited for, so the view's call returns at once.
    hooks.copyText = [&desktop](const QString &text) { runDetached(desktop.writeClipboard(text), "Copying a message"); };
    hooks.fileTransfer = &services.fileTransfer();
    hooks.pdfOutputs = &ports->m_pdfOutputs;
    hooks.recordExcerpt = &ports->m_recordExcerpt;
    hooks.openPatientContext = [&fhir, &services](QWidget *parent) {
        return FhirContextDialog::open(fhir, services.settings(), services.i18n(), parent);
    };
    ChatHistoryService &history = services.chatHistory();
    AiAgentController::Services parts {services.settings(), services.i18n(), ports->m_documents, ports->m_chat,
        ports->m_forms, ports->m_clipboard, services.agentAttachments(), std::move(patient), services.folders().dataDir,
        Clock::system()};
    parts.pdfFiles = &ports->m_pdfFiles;
    parts.fhirWriter = &ports->m_fhirWriter;
    // Saved chats need a directory. Without one both pickChat and loadChat stay empty, so the page
    // gets neither half of the feature.
    if (history.directoryPath()) {
        ChatHistoryDialog::Services dialogServices {history, services.i18n(), desktop};
        // Captured by value, since the local dialogServices is gone by the time a chat is picked.
        hooks.pickChat = [dialogServices](QWidget *parent, std::optional<QString> currentId,
                             std::function<void(const QString &)> onDeleted) {
            return ChatHistoryDialog::pick(dialogServices, std::move(currentId), std::move(onDeleted), parent);
        };
        parts.loadChat = [&history](QString id) { return history.load(std::move(id)); };
    }
    auto *page = new AiAgentPage(std::move(parts), std::move(hooks), fhir);
    // A child added after the page's view goes after it.
    ports->setParent(page);
    return page;
}
