/*
 * Shows which patient the agent's output goes to, with the record-scope controls beside it and an
 * error line below. The widget keeps no copy of the patient or the scope: refresh() reads both
 * from the controller, so it must be called again after either changes.
 */
#include "ui/assistant/agent_patient_line.h"

#include "core/platform/i18n_service.h"
#include "core/practice/context/fhir_context_selection.h"
#include "ui/assistant/agent_record_scope.h"
#include "ui/assistant/ai_agent_controller.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

AgentPatientLine::AgentPatientLine(AiAgentController &controller, I18nService &i18n,
    DatePicker picker, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_i18n(i18n)
{
    setObjectName(u"ai-agent-patient-line"_s);
    m_patient = new PlainLabel(this);
    m_patient->setObjectName(u"ai-agent-patient"_s);
    m_scope = new AgentRecordScopeControls(m_controller.recordScope(), std::move(picker), this);
    m_error = createErrorLine(this);
    m_error->setObjectName(u"ai-agent-eakte-scope-error"_s);

    // The scope follows the patient on the same line while there is room, else on the next.
    auto *line = new QWidget(this);
    auto *flow = new FlowLayout(line, 16, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    flow->addWidget(m_patient);
    flow->addWidget(m_scope);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(line);
    layout->addWidget(m_error);
}

QString AgentPatientLine::patientText() const
{
    // The local shared pointer keeps the patient alive while the text is built, even if the
    // controller's selection changes.
    const std::shared_ptr<const FhirPatientContext> patient = m_controller.selectedPatient();
    if (!patient)
        return m_i18n.t(u"fhirContext.noPatient"_s, u"Kein Patient als Übertragungsziel ausgewählt."_s);
    // A patient without a number still gets the full sentence, with the "not available" text in
    // place of {{id}}.
    const QString number = patient->patientNumber.value_or(
        m_i18n.t(u"fhirContext.patientNumberUnavailable"_s, u"nicht verfügbar"_s));
    return m_i18n.t(u"fhirContext.activePatient"_s, u"Aktuelles Übertragungsziel: {{patient}} · Patienten-ID {{id}}"_s,
        {{u"patient"_s, patient->patientLabel}, {u"id"_s, number}});
}

void AgentPatientLine::refresh(bool enabled)
{
    m_patient->setText(patientText());
    const bool toolsActive = m_controller.recordToolsActive();
    // The controls are updated before they become visible, so they never appear with an outdated
    // state. While the tools are inactive they are only hidden.
    if (toolsActive)
        m_scope->refresh(enabled);
    m_scope->setVisible(toolsActive);
    // Without a scope error the line receives an empty string, which removes an earlier message.
    setErrorLine(m_error, m_controller.recordScopeError().value_or(QString()));
}
