#pragma once

#include <QWidget>

class AgentTransferController;
class QComboBox;
class QPushButton;

// The transfer controls of the agent page's header: the transfer kind, the write target, the
// send button and, while a selection is open, its cancel button. They follow the controller's
// state in place.
class AgentTransferControls final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentTransferControls)

public:
    AgentTransferControls(AgentTransferController &transfer, QWidget *parent = nullptr);

    void refresh();

private:
    AgentTransferController &m_transfer;
    QComboBox *m_mode = nullptr;
    QComboBox *m_target = nullptr;
    QPushButton *m_send = nullptr;
    QPushButton *m_cancel = nullptr;
};
