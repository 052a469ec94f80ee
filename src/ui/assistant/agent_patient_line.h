#pragma once

#include "ui/assistant/agent_record_scope_controls.h"

#include <QWidget>

#include <memory>

class AiAgentController;
class I18nService;
class QLabel;

// The agent screen's patient line: the selected transfer target and, while the record tools are
// active, the record-scope controls beside it with the custom dates' message under it in red.
class AgentPatientLine final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentPatientLine)

public:
    AgentPatientLine(AiAgentController &controller, I18nService &i18n, DatePicker picker,
        QWidget *parent = nullptr);

    AgentRecordScopeControls &scopeControls() const { return *m_scope; }

    // `enabled` is false while a request or a transfer runs.
    void refresh(bool enabled);

private:
    QString patientText() const;

    AiAgentController &m_controller;
    I18nService &m_i18n;
    QLabel *m_patient = nullptr;
    AgentRecordScopeControls *m_scope = nullptr;
    QLabel *m_error = nullptr;
};
