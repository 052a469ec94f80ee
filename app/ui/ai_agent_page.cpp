/*
 * Builds the agent page by wrapping the application's services in adapters, gathering these and
 * some callbacks into the parts of one view, and letting that view fill the page. After that the
 * page only forwards changes of the patient context. The callbacks refer to the services directly,
 * so these have to outlive the page.
 */
#include "ui/ai_agent_page.h"

#include "services/app_services.h"
#include "ui/ai_agent_view.h"
#include "ui/chat_history_dialog.h"
#include "utils/async_tasks.h"
#include "utils/clock.h"

#include <QVBoxLayout>

AiAgentPage::AiAgentPage(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_chat(services.reasoning(), services.fhirContext(), services.pdfEngine())
    , m_formTool(services.folders().dataDir, services.pdfForms())
    , m_forms(m_formTool)
    , m_documents(services.agentDocuments())
    , m_clipboard(services.fileTransfer())
    , m_pdfOutputs({services.i18n(), services.pdfForms(), services.reasoning(), services.pdfViewer(),
          services.desktopIntegration(), m_savePicker})
{
    FhirContextService &fhir = services.fhirContext();
    // The captured name is itself a reference to the service, so the callbacks stay valid after
    // the constructor returns.
    AiAgentController::PatientContext patient {[&fhir] { return fhir.selectedContext(); },
        [&fhir] { fhir.clearSelectedPatient(); }};
    DesktopIntegrationService &desktop = services.desktopIntegration();
    AiAgentView::Hooks hooks;
    // Nothing waits for the clipboard: the hook starts the write and returns.
    hooks.copyText = [&desktop](const QString &text) { runDetached(desktop.writeClipboard(text), "Copying a message"); };
    hooks.fileTransfer = &services.fileTransfer();
    hooks.pdfOutputs = &m_pdfOutputs;
    ChatHistoryService &history = services.chatHistory();
    AiAgentController::Services parts {services.settings(), services.i18n(), m_documents, m_chat, m_forms, m_clipboard,
        services.agentAttachments(), std::move(patient), services.folders().dataDir, Clock::system()};
    // Picking and loading a chat are set up together; without a history folder both callbacks stay
    // unset.
    if (history.directoryPath()) {
        ChatHistoryDialog::Services dialogServices {history, services.i18n(), desktop};
        // Captured by value, because the local is gone by the time the hook runs.
        hooks.pickChat = [dialogServices](QWidget *parent, std::optional<QString> currentId,
                             std::function<void(const QString &)> onDeleted) {
            return ChatHistoryDialog::pick(dialogServices, std::move(currentId), std::move(onDeleted), parent);
        };
        parts.loadChat = [&history](QString id) { return history.load(std::move(id)); };
    }
    m_view = new AiAgentView(std::move(parts), std::move(hooks), this);
    // Slots run in the order of connection, so the controller updates its context key before the
    // view reacts to the same change.
    connect(&fhir, &FhirContextService::changed, &m_view->controller(), &AiAgentController::updateContextKey);
    connect(&fhir, &FhirContextService::changed, m_view, &AiAgentView::patientContextChanged);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

AiAgentPage::~AiAgentPage() = default;
