/*
 * Shows the state of the transfer controller as two combo boxes and two buttons, and turns user
 * input back into calls on it. The constructor builds the widgets once without labels. From then
 * on input goes to the controller, its changed signal comes back, and refresh rewrites texts,
 * rows, visibility and enabled state in place. The widgets hold no transfer state of their own, so
 * the controller must outlive them.
 */
#include "ui/assistant/agent_transfer_controls.h"

#include "core/platform/i18n_service.h"
#include "foundation/async_tasks.h"
#include "ui/assistant/agent_transfer_controller.h"
#include "ui/assistant/ai_agent_controller.h"
#include "ui/shell/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>

namespace {

// The position in this array is also the row in the mode box: row 1 is pdf. The constructor and
// refresh both index it by row, so the rows must be added in this order.
constexpr FhirTransferMode kModes[] = {FhirTransferMode::text, FhirTransferMode::pdf, FhirTransferMode::textAndPdf};

} // namespace

AgentTransferControls::AgentTransferControls(AgentTransferController &transfer, QWidget *parent)
    : QWidget(parent)
    , m_transfer(transfer)
{
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("fhir-transfer-mode"));
    for (const FhirTransferMode mode : kModes)
        m_mode->addItem(QString(), AgentTransferController::modeKey(mode));
    // QComboBox emits activated for a choice by the user, not for setCurrentIndex, so the row
    // changes made in refresh do not come back as a new mode.
    connect(m_mode, &QComboBox::activated, this, [this](int index) { m_transfer.setTransferMode(kModes[index]); });

    m_target = new QComboBox(this);
    m_target->setObjectName(QStringLiteral("fhir-transfer-target"));
    for (const AgentTransferController::WriteTarget &target : AgentTransferController::writeTargets())
        m_target->addItem(QString(), target.key);
    connect(m_target, &QComboBox::activated, this,
        [this](int index) { m_transfer.setTargetKey(m_target->itemData(index).toString()); });

    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("fhir-transfer-send"));
    // send is a coroutine and a click handler cannot await it, so the task is handed to
    // runDetached together with a description.
    connect(m_send, &QPushButton::clicked, this,
        [this] { runDetached(m_transfer.send(), "Sending the selection to the practice system"); });

    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("fhir-transfer-cancel"));
    AppTheme::setRole(m_cancel, ThemeRole::outlinedButton);
    connect(m_cancel, &QPushButton::clicked, &m_transfer, &AgentTransferController::closeSelection);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_mode);
    row->addWidget(m_target);
    row->addWidget(m_send);
    row->addWidget(m_cancel);

    connect(&m_transfer, &AgentTransferController::changed, this, &AgentTransferControls::refresh);
    // The rows were added with empty texts, so this first call supplies the labels as well as the
    // state.
    refresh();
}

void AgentTransferControls::refresh()
{
    setVisible(m_transfer.controlsVisible());
    const bool sending = m_transfer.isSending();
    const FhirTransferMode mode = m_transfer.effectiveMode();
    for (int index = 0; index < m_mode->count(); ++index) {
        m_mode->setItemText(index, m_transfer.modeLabel(kModes[index]));
        // The row follows effectiveMode rather than the last click. It moves only when it differs,
        // and with signals blocked.
        if (kModes[index] == mode && m_mode->currentIndex() != index) {
            const QSignalBlocker quiet(m_mode);
            m_mode->setCurrentIndex(index);
        }
    }
    m_mode->setEnabled(m_transfer.modeListEnabled());

    const auto &targets = AgentTransferController::writeTargets();
    for (int index = 0; index < targets.size(); ++index) {
        m_target->setItemText(index, m_transfer.targetLabel(targets[index]));
        // Rows were added in the order of writeTargets, so both lists share an index. A key that
        // matches no target leaves the current row as it is.
        if (targets[index].key == m_transfer.targetKey() && m_target->currentIndex() != index) {
            const QSignalBlocker quiet(m_target);
            m_target->setCurrentIndex(index);
        }
    }
    m_target->setVisible(m_transfer.targetListVisible());
    m_target->setEnabled(!sending);

    m_send->setText(m_transfer.sendText());
    m_send->setIcon(style()->standardIcon(sending ? QStyle::SP_BrowserReload : QStyle::SP_ArrowForward));
    m_send->setEnabled(m_transfer.sendEnabled());
    m_cancel->setText(m_transfer.cancelText());
    m_cancel->setVisible(m_transfer.isSelecting());
    m_cancel->setEnabled(!sending);
}
