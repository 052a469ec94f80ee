/*
 * Adds the transfer's selection marks to widgets that the agent page has already built. Each
 * function creates its extra widgets, defines an update step that reads the controller's state,
 * runs it once and connects it to the controller's changed signal. Taps and ticks go the other
 * way: they call the controller, and the marks change only when its signal comes back. The bubble
 * or chip is the context of its connection, so the updates end when that widget is destroyed.
 */
#include "ui/assistant/agent_transfer_chips.h"

#include "ui/assistant/agent_transfer_controller.h"
#include "ui/widgets/plain_text.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>

namespace {

// Toggles the message when the bubble or anything in it is tapped; a tap on a PDF chip while
// PDFs cannot be chosen says how to choose them.
class MessageTapFilter final : public QObject {
public:
    MessageTapFilter(AgentTransferController &transfer, ReasoningMessage message, QList<QObject *> pdfParts,
        QObject *parent)
        : QObject(parent)
        , m_transfer(transfer)
        , m_message(std::move(message))
        , m_pdfParts(std::move(pdfParts))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Other events, and every event while no selection is open, pass through untouched, so the
        // bubble then behaves as it does without the filter.
        const bool press = event->type() == QEvent::MouseButtonPress;
        if ((!press && event->type() != QEvent::MouseButtonRelease) || !m_transfer.isSelecting())
            return QObject::eventFilter(watched, event);
        // While a selection is open a PDF chip belongs to the transfer: its own buttons (open,
        // save a copy) hear neither the press nor the release.
        const bool pdfPart = isPdfPart(watched);
        // Buttons outside the PDF chips keep their own function during a selection, and a tap on
        // one does not toggle the message.
        if (!pdfPart && qobject_cast<QAbstractButton *>(watched))
            return QObject::eventFilter(watched, event);
        // Swallowing the press on a PDF part keeps its button from going down; elsewhere the press
        // goes on as usual, and the toggle waits for the release.
        if (press)
            return pdfPart || QObject::eventFilter(watched, event);
        // A release that a child leaves unhandled reaches the bubble too: one tap, one toggle.
        const quint64 timestamp = static_cast<QMouseEvent *>(event)->timestamp();
        // The same release keeps its timestamp on the way from child to parent. Without this check
        // a tap on a label could select the message and deselect it again in the bubble.
        if (timestamp == m_handledTimestamp)
            return pdfPart || QObject::eventFilter(watched, event);
        m_handledTimestamp = timestamp;
        if (pdfPart && !m_transfer.choosesPdfs())
            m_transfer.explainPdfChoice();
        else if (m_transfer.canSelectMessage(m_message))
            m_transfer.toggleMessage(m_message);
        return pdfPart || QObject::eventFilter(watched, event);
    }

private:
    // Walks up the parents, so a button or label nested inside a PDF chip counts as part of that
    // chip.
    bool isPdfPart(const QObject *object) const
    {
        for (; object; object = object->parent()) {
            if (m_pdfParts.contains(object))
                return true;
        }
        return false;
    }

    AgentTransferController &m_transfer;
    ReasoningMessage m_message;
    QList<QObject *> m_pdfParts;
    quint64 m_handledTimestamp = 0;
};

void setShown(const QList<QWidget *> &widgets, bool shown)
{
    for (QWidget *widget : widgets)
        widget->setVisible(shown);
}

} // namespace

namespace AgentTransferChips {

QAbstractButton *pdfChoiceChip(AgentTransferController &transfer, const QString &prefix, const QString &path,
    const ReasoningAttachment &attachment, const QString &label, QWidget *parent)
{
    auto *chip = new QCheckBox(buttonLabel(label), parent);
    chip->setObjectName(prefix + path);
    chip->setToolTip(plainToolTip(path));
    // The clicked signal is raised by the user and not by setChecked, so the update step below
    // cannot trigger another selectPdf call.
    QObject::connect(chip, &QCheckBox::clicked, &transfer,
        [&transfer, attachment](bool checked) { transfer.selectPdf(attachment, checked); });
    const auto update = [&transfer, chip, path] {
        chip->setChecked(transfer.isPdfSelected(path));
        chip->setEnabled(!transfer.isSending());
    };
    QObject::connect(&transfer, &AgentTransferController::changed, chip, update);
    update();
    return chip;
}

void markMessage(AgentTransferController &transfer, QFrame *bubble, QHBoxLayout *header,
    const ReasoningMessage &message, const QList<std::pair<ReasoningAttachment, QList<QWidget *>>> &pdfChips)
{
    auto *mark = new QCheckBox(bubble);
    mark->setObjectName(QStringLiteral("fhir-message-mark"));
    // The box only displays the state. Mouse events fall through to the widget beneath, where the
    // filter handles them like any other tap on the bubble.
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    mark->setFocusPolicy(Qt::NoFocus);
    header->insertWidget(0, mark);

    QList<QObject *> pdfParts;
    for (const auto &[attachment, plain] : pdfChips) {
        if (attachment.mimeType == QStringLiteral("application/pdf"))
            pdfParts.append(QList<QObject *>(plain.cbegin(), plain.cend()));
    }
    auto *filter = new MessageTapFilter(transfer, message, pdfParts, bubble);
    bubble->installEventFilter(filter);
    // Only children that exist now get the filter. The choice chips are created further down and
    // stay outside it, so a click on one ticks the PDF without toggling the message.
    for (QWidget *child : bubble->findChildren<QWidget *>())
        child->installEventFilter(filter);

    // The bubble's column holds the header, then one row per attachment: each choice chip goes
    // right under the row it stands in for.
    auto *column = qobject_cast<QBoxLayout *>(bubble->layout());
    QList<std::pair<QWidget *, QList<QWidget *>>> choices;
    for (qsizetype index = 0; index < pdfChips.size(); ++index) {
        const auto &[attachment, plain] = pdfChips[index];
        // An attachment that is no PDF or has no known path gets no choice chip, and its ordinary
        // widgets stay visible in each mode.
        const std::optional<QString> path = transfer.pdfPath(attachment);
        if (!path || !column)
            continue;
        QWidget *chip = pdfChoiceChip(transfer, QStringLiteral("fhir-pdf:"), *path, attachment,
            attachment.title, bubble);
        chip->hide();
        // Counts the header, the rows up to this one and the chips already inserted. With two PDFs
        // the first chip goes to 2 + 0 + 0 = 2 and the second to 2 + 1 + 1 = 4, each directly
        // below its own row.
        column->insertWidget(int(2 + index + choices.size()), chip, 0, Qt::AlignLeft);
        choices.append({chip, plain});
    }

    // Kept from before the first update, so the accent frame is added to the same base each time
    // and disappears completely on deselection.
    const QString plainStyle = bubble->styleSheet();
    const auto update = [&transfer, bubble, mark, message, choices, plainStyle] {
        const bool selectable = transfer.canSelectMessage(message);
        const bool selected = transfer.isSelecting() && transfer.isMessageSelected(message);
        mark->setVisible(selectable);
        mark->setChecked(selected);
        const QString accent = bubble->palette().color(QPalette::Highlight).name();
        bubble->setStyleSheet(selected ? plainStyle
                + QStringLiteral("QFrame#%1 { border: 2px solid %2; border-radius: 12px; }")
                      .arg(bubble->objectName(), accent)
                                       : plainStyle);
        for (const auto &[chip, plain] : choices) {
            chip->setVisible(transfer.choosesPdfs());
            setShown(plain, !transfer.choosesPdfs());
        }
    };
    QObject::connect(&transfer, &AgentTransferController::changed, bubble, update);
    update();
}

void markPendingChip(AgentTransferController &transfer, QFrame *chip, const AgentDocumentEntry &document,
    const QList<QWidget *> &plainParts, const QList<QWidget *> &actions)
{
    QWidget *choice = nullptr;
    // Only a document with a form can be offered here. For the others choice stays null and the
    // plain parts remain visible even while PDFs are being chosen.
    const std::optional<QString> path = document.form ? transfer.pdfPath(document.metadata) : std::nullopt;
    if (path) {
        choice = pdfChoiceChip(transfer, QStringLiteral("fhir-pdf:"), *path, document.metadata, document.title, chip);
        chip->layout()->addWidget(choice);
    }
    const auto update = [&transfer, choice, plainParts, actions] {
        const bool choosing = choice && transfer.choosesPdfs();
        if (choice)
            choice->setVisible(choosing);
        setShown(plainParts, !choosing);
        for (QWidget *action : actions)
            action->setEnabled(!transfer.isSelecting() && !transfer.isSending());
    };
    QObject::connect(&transfer, &AgentTransferController::changed, chip, update);
    update();
}

} // namespace AgentTransferChips
