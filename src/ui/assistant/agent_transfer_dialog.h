#pragma once

#include "ui/assistant/agent_transfer_controller.h"

#include <QDialog>

// The confirmation before a transfer to the practice system: the patient, the text and every
// PDF with the notes the summary carries. Only its buttons close it.
class AgentTransferDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgentTransferDialog)

public:
    AgentTransferDialog(const FhirTransferConfirmation &confirmation, QWidget *parent = nullptr);

    // Shows the dialog modally; true when the user chose to send.
    static bool ask(QWidget *parent, const FhirTransferConfirmation &confirmation);
};
