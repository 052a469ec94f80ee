#pragma once

#include <QStringList>
#include <QWidget>

class AgentTransferController;
class FlowLayout;
class QFrame;
class QLabel;

// What the agent page shows under the patient line while a transfer selection is open: the hint
// for the transfer kind and, when PDFs may be chosen, the box of PDF choice chips
// ("fhir-picker-pdf:" + path).
class AgentTransferSelection final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentTransferSelection)

public:
    AgentTransferSelection(AgentTransferController &transfer, QWidget *parent = nullptr);

    void refresh();

private:
    void refreshChoices();

    AgentTransferController &m_transfer;
    QLabel *m_hint = nullptr;
    QFrame *m_choiceBox = nullptr;
    QLabel *m_choiceTitle = nullptr;
    FlowLayout *m_choices = nullptr;
    QStringList m_shownChoices;
};
