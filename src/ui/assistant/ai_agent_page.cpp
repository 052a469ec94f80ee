/*
 * Fills the page with one agent view and hands each patient context change first to the
 * controller, which compares its request's context, and then to the view, since Qt runs slots in
 * the order they were connected.
 */
#include "ui/assistant/ai_agent_page.h"

#include "core/practice/context/fhir_context_service.h"

#include <QVBoxLayout>

AiAgentPage::AiAgentPage(AiAgentController::Services parts, AiAgentView::Hooks hooks, FhirContextService &fhir,
                         QWidget *parent)
    : QWidget(parent)
    , m_view(new AiAgentView(std::move(parts), std::move(hooks), this))
{
    connect(&fhir, &FhirContextService::changed, &m_view->controller(), &AiAgentController::updateContextKey);
    connect(&fhir, &FhirContextService::changed, m_view, &AiAgentView::patientContextChanged);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

AiAgentPage::~AiAgentPage() = default;
