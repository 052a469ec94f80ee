#include "ui/assistant/ai_agent_page.h"

#include "core/app_services.h"
#include "foundation/async_tasks.h"
#include "foundation/clock.h"
#include "ui/assistant/ai_agent_view.h"
#include "ui/assistant/chat_history_dialog.h"
#include "ui/practice/fhir_context_dialog.h"

#include <QVBoxLayout>

AiAgentPage::AiAgentPage(AppServices &services, QWidget *parent)
    : QWidget(parent)
    , m_records(services.eakte(), services.fhirContext())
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
    FhirContextService &fhir = services.fhirContext();
    AiAgentController::PatientContext patient {[&fhir] { return fhir.selectedContext(); },
        [&fhir] { fhir.clearSelectedPatient(); }};
    DesktopIntegrationService &desktop = services.desktopIntegration();
    AiAgentView::Hooks hooks;
    hooks.copyText = [&desktop](const QString &text) { runDetached(desktop.writeClipboard(text), "Copying a message"); };
    hooks.fileTransfer = &services.fileTransfer();
    hooks.pdfOutputs = &m_pdfOutputs;
    hooks.recordExcerpt = &m_recordExcerpt;
    hooks.openPatientContext = [&fhir, &services](QWidget *parent) {
        return FhirContextDialog::open(fhir, services.settings(), services.i18n(), parent);
    };
    ChatHistoryService &history = services.chatHistory();
    AiAgentController::Services parts {services.settings(), services.i18n(), m_documents, m_chat, m_forms, m_clipboard,
        services.agentAttachments(), std::move(patient), services.folders().dataDir, Clock::system()};
    parts.pdfFiles = &m_pdfFiles;
    parts.fhirWriter = &m_fhirWriter;
    if (history.directoryPath()) {
        ChatHistoryDialog::Services dialogServices {history, services.i18n(), desktop};
        hooks.pickChat = [dialogServices](QWidget *parent, std::optional<QString> currentId,
                             std::function<void(const QString &)> onDeleted) {
            return ChatHistoryDialog::pick(dialogServices, std::move(currentId), std::move(onDeleted), parent);
        };
        parts.loadChat = [&history](QString id) { return history.load(std::move(id)); };
    }
    m_view = new AiAgentView(std::move(parts), std::move(hooks), this);
    connect(&fhir, &FhirContextService::changed, &m_view->controller(), &AiAgentController::updateContextKey);
    connect(&fhir, &FhirContextService::changed, m_view, &AiAgentView::patientContextChanged);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

AiAgentPage::~AiAgentPage() = default;
