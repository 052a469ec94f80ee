/*
 * Shows the hint and the PDF choice chips of an open transfer selection. Each changed signal of
 * the controller leads to refresh, which hides the widget when no selection is open and otherwise
 * updates the texts and calls refreshChoices. That rebuilds the chips only when the paths or
 * labels differ from those remembered in m_shownChoices.
 */
#include "ui/assistant/agent_transfer_selection.h"

#include "ui/assistant/agent_transfer_chips.h"
#include "ui/assistant/agent_transfer_controller.h"
#include "ui/shell/theme.h"
#include "ui/widgets/fitting_scroll_area.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/plain_text.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

AgentTransferSelection::AgentTransferSelection(AgentTransferController &transfer, QWidget *parent)
    : QWidget(parent)
    , m_transfer(transfer)
{
    setObjectName(QStringLiteral("fhir-transfer-selection"));
    m_hint = new PlainLabel(this);
    m_hint->setObjectName(QStringLiteral("fhir-transfer-hint"));
    m_hint->setWordWrap(true);
    AppTheme::setRole(m_hint, ThemeRole::secondaryText);

    m_choiceBox = new QFrame(this);
    m_choiceBox->setObjectName(QStringLiteral("fhir-pdf-choices"));
    AppTheme::setRole(m_choiceBox, ThemeRole::card);
    m_choiceTitle = new PlainLabel(m_choiceBox);
    m_choiceTitle->setWordWrap(true);
    auto *scroll = new FittingScrollArea(m_choiceBox);
    // Leaves 40 of the box's 120 pixels for the title, the 16 pixels of vertical margins and the
    // spacing; longer chip lists have to fit into the remaining 80.
    scroll->setMaximumHeight(120 - 40);
    auto *list = new QWidget(scroll);
    m_choices = new FlowLayout(list, 6, 6);
    m_choices->setContentsMargins(0, 0, 0, 0);
    scroll->setContent(list);
    auto *box = new QVBoxLayout(m_choiceBox);
    box->setContentsMargins(10, 8, 10, 8);
    box->addWidget(m_choiceTitle);
    box->addWidget(scroll);
    m_choiceBox->setMaximumHeight(120);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_hint);
    layout->addWidget(m_choiceBox);

    connect(&m_transfer, &AgentTransferController::changed, this, &AgentTransferSelection::refresh);
    refresh();
}

void AgentTransferSelection::refresh()
{
    setVisible(m_transfer.isSelecting());
    // While closed, the old texts and chips stay as they are; the next refresh with an open
    // selection brings them up to date.
    if (!m_transfer.isSelecting())
        return;
    m_hint->setText(m_transfer.selectionHint());
    m_choiceTitle->setText(m_transfer.fhirText(QStringLiteral("choosePdfFiles"),
        QStringLiteral("PDF-Dateien für die Übertragung auswählen:"), QStringLiteral("Select PDF files to transfer:")));
    refreshChoices();
}

void AgentTransferSelection::refreshChoices()
{
    const AgentTransferController::PdfChoices available = m_transfer.availablePdfs();
    m_choiceBox->setVisible(m_transfer.choosesPdfs() && !available.isEmpty());
    QStringList shown;
    // One entry per chip, path and label joined by a line break, such as "/a/x.pdf", a break and
    // "x.pdf". A new label for the same path therefore counts as a change too.
    for (const auto &[path, attachment] : available)
        shown.append(path + QLatin1Char('\n') + m_transfer.pdfChoiceLabel(path, attachment, available));
    // Keeps the existing chips when a change concerns something else, such as the target. Whether
    // a chip is selected is not part of this comparison, so a new selection alone does not rebuild
    // them.
    if (shown == m_shownChoices)
        return;
    // takeAt passes the layout item to the caller, and deleting the item does not delete its
    // widget, so both are deleted here.
    while (QLayoutItem *item = m_choices->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto &[path, attachment] : available) {
        QAbstractButton *chip = AgentTransferChips::pdfChoiceChip(m_transfer, QStringLiteral("fhir-picker-pdf:"), path,
            attachment, m_transfer.pdfChoiceLabel(path, attachment, available), m_choices->parentWidget());
        m_choices->addWidget(chip);
        // A child created under a parent that is already visible stays hidden until it is shown
        // explicitly.
        chip->show();
    }
    m_shownChoices = shown;
}
