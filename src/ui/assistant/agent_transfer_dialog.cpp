/*
 * Builds a modal dialog from a finished confirmation summary and reports the user's answer as a
 * bool. The constructor stacks one label for each text that is present and puts the two buttons
 * below. ask creates the dialog, waits for it to close and translates the result. All texts arrive
 * resolved, so nothing here translates or decides what is sent.
 */
#include "ui/assistant/agent_transfer_dialog.h"

#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The new label belongs to parent, so callers need not delete it. Plain text format shows markup
// characters in file or patient names literally: "<b>" appears as typed instead of turning the
// text bold.
QLabel *line(const QString &text, QWidget *parent, const QString &name)
{
    auto *label = new PlainLabel(text, parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

AgentTransferDialog::AgentTransferDialog(const FhirTransferConfirmation &confirmation, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("fhir-transfer-confirm"));
    setWindowTitle(confirmation.title);
    setModal(true);
    setMinimumWidth(480);
    auto *layout = new QVBoxLayout(this);
    auto *title = line(confirmation.title, this, QStringLiteral("fhir-confirm-title"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addWidget(line(confirmation.patientLine, this, QStringLiteral("fhir-confirm-patient")));
    // An absent optional adds no widget, so a transfer of PDFs alone leaves no empty row here.
    if (confirmation.textLine)
        layout->addWidget(line(*confirmation.textLine, this, QStringLiteral("fhir-confirm-text")));
    for (const FhirTransferConfirmation::Pdf &pdf : confirmation.pdfs) {
        // Every PDF uses the same object names, so a lookup by name has to expect several matches
        // when more than one PDF is sent.
        layout->addWidget(line(pdf.line, this, QStringLiteral("fhir-confirm-pdf")));
        if (pdf.fullPath) {
            QLabel *path = line(*pdf.fullPath, this, QStringLiteral("fhir-confirm-pdf-path"));
            QFont small = path->font();
            small.setPixelSize(11);
            path->setFont(small);
            AppTheme::setRole(path, ThemeRole::secondaryText);
            layout->addWidget(path);
        }
        if (pdf.changesNote)
            layout->addWidget(line(*pdf.changesNote, this, QStringLiteral("fhir-confirm-pdf-changes")));
    }
    if (confirmation.changesInfo) {
        QLabel *info = line(*confirmation.changesInfo, this, QStringLiteral("fhir-confirm-changes-info"));
        AppTheme::setRole(info, ThemeRole::secondaryText);
        layout->addWidget(info);
    }
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(confirmation.cancelText, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("fhir-confirm-cancel"));
    AppTheme::setRole(cancel, ThemeRole::outlinedButton);
    QPushButton *send = buttons->addButton(confirmation.sendText, QDialogButtonBox::AcceptRole);
    send->setObjectName(QStringLiteral("fhir-confirm-send"));
    // Makes Enter trigger sending while no other button has the focus.
    send->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addSpacing(8);
    layout->addWidget(buttons);
}

bool AgentTransferDialog::ask(QWidget *parent, const FhirTransferConfirmation &confirmation)
{
    AgentTransferDialog dialog(confirmation, parent);
    // exec runs a nested event loop until the dialog closes, so other events are still handled
    // meanwhile. Any result but Accepted counts as not sending.
    return dialog.exec() == QDialog::Accepted;
}
