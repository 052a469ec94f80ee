#pragma once

#include "ui/assistant/ai_agent_view.h"

#include <QWidget>

class FhirContextService;

// The AI agent page of the main engine: the agent screen over the ports the UI's wiring hands in,
// following the patient selected in the practice system.
class AiAgentPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AiAgentPage)

public:
    AiAgentPage(AiAgentController::Services parts, AiAgentView::Hooks hooks, FhirContextService &fhir,
                QWidget *parent = nullptr);
    ~AiAgentPage() override;

    AiAgentView &view() const { return *m_view; }

private:
    AiAgentView *m_view = nullptr;
};
