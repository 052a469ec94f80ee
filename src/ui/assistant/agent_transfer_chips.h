#pragma once

#include "core/settings/reasoning_models.h"
#include "ui/assistant/ai_agent_ports.h"

#include <QList>
#include <QString>

class AgentTransferController;
class QAbstractButton;
class QFrame;
class QHBoxLayout;
class QWidget;

// The transfer's marks on the agent page's messages and attachment chips, kept in step with the
// controller.
namespace AgentTransferChips {

// A chip that ticks the PDF at path for the transfer: checked while it is chosen, disabled while a
// transfer runs. Named prefix + path.
QAbstractButton *pdfChoiceChip(AgentTransferController &transfer, const QString &prefix, const QString &path,
    const ReasoningAttachment &attachment, const QString &label, QWidget *parent);

// Makes the message bubble selectable for the transfer: a tick box in front of the header
// while it can be chosen, a tap on it toggles it, a thicker accent frame while it is chosen.
// While PDFs are chosen, its PDF chips (the widgets given per attachment) give way to choice
// chips "fhir-pdf:" + path.
void markMessage(AgentTransferController &transfer, QFrame *bubble, QHBoxLayout *header,
    const ReasoningMessage &message, const QList<std::pair<ReasoningAttachment, QList<QWidget *>>> &pdfChips);

// While PDFs are chosen, a pending PDF form document's chip shows a choice chip "fhir-pdf:" + path
// in place of the given widgets; the others are disabled while a selection is open.
void markPendingChip(AgentTransferController &transfer, QFrame *chip, const AgentDocumentEntry &document,
    const QList<QWidget *> &plainParts, const QList<QWidget *> &actions);

} // namespace AgentTransferChips
