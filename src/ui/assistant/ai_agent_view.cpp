/*
 * Builds the agent screen and turns clicks, typing, pasted and dropped files into calls on the
 * controller, the record outputs and the transfer controller. State comes back by one way:
 * settings, translations, documents, controller and outputs signal a change, and refresh() reads
 * their state anew and writes it into the widgets. Messages and pending chips are rebuilt only
 * when they differ from the copy of what was last shown. The constructor needs the controller and
 * outputs before the rows that connect to them, and all widgets before the first refresh(). Code
 * that goes on after a wait or a modal dialog checks a QPointer first.
 */
#include "ui/assistant/ai_agent_view.h"

#include "core/platform/date_formatting.h"
#include "core/platform/file_transfer_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "ui/assistant/agent_patient_line.h"
#include "ui/assistant/agent_record_outputs.h"
#include "ui/assistant/agent_transfer_chips.h"
#include "ui/assistant/agent_transfer_controls.h"
#include "ui/assistant/agent_transfer_dialog.h"
#include "ui/assistant/agent_transfer_selection.h"
#include "ui/assistant/chat_composer.h"
#include "ui/shell/theme.h"
#include "ui/widgets/elided_label.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/widgets.h"

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kMaxColumnWidth = 860;
constexpr int kBubbleShare = 82; // per cent of the list width
constexpr int kThumbnailSide = 18;

// A message's word-wrapped text, set once, that keeps its height for the last widths it was laid
// out at: the list asks every message for it again whenever one joins, and a long text takes
// long to lay out.
class MessageText final : public PlainLabel {
public:
    using PlainLabel::PlainLabel;

    // Looks the height up by width and asks the base class only for a width it does not hold. The
    // text is no part of the key and setText() does not empty the map, so the text, its format and
    // word wrap must be settled before the first layout.
    int heightForWidth(int width) const override
    {
        constexpr qsizetype kKeptWidths = 4;
        if (const auto known = m_heights.constFind(width); known != m_heights.cend())
            return *known;
        // A fifth width empties the map instead of pushing out the oldest entry, so a window being
        // dragged to a new size cannot make it grow without limit.
        if (m_heights.size() >= kKeptWidths)
            m_heights.clear();
        const int height = PlainLabel::heightForWidth(width);
        m_heights.insert(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // Font and style decide where lines break, so heights measured before such a change would
        // cut the text off or leave a gap. They go before the base class handles the event, which
        // may already lead to a new layout.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            m_heights.clear();
        PlainLabel::changeEvent(event);
    }

private:
    // Pixel height by pixel width; mutable because the const heightForWidth() fills it.
    mutable QHash<int, int> m_heights;
};

QLabel *wrappedLabel(QWidget *parent)
{
    auto *label = new PlainLabel(parent);
    label->setWordWrap(true);
    return label;
}

// A style sheet for the frame: outlined in the accent colour, its background the palette's
// colour of the role at the given opacity (0 to 255).
QString framedPanelStyle(const QString &name, const QPalette &colors, QPalette::ColorRole background, int alpha,
                         int outlineWidth)
{
    // The name must be the frame's object name: the ID selector then matches this frame and leaves
    // the labels inside it without a border. HexArgb writes the opacity first, so black at opacity
    // 40 becomes #28000000. The first arg() call fills %1 and %2 together, the next ones %3 and
    // %4.
    QColor fill = colors.color(background);
    fill.setAlpha(alpha);
    return QStringLiteral("QFrame#%1 { background-color: %2; border: %3px solid %4; border-radius: 12px; }")
        .arg(name, fill.name(QColor::HexArgb))
        .arg(outlineWidth)
        .arg(colors.color(QPalette::Highlight).name());
}

// Removes the layout's items and their widgets, keeping the last `keep` items.
void removeItems(QLayout &layout, int keep)
{
    // Items are taken from the front, so the ones kept are the last ones, such as the stretch at
    // the end of the message list. takeAt() passes the item to the caller and a layout does not
    // own its widgets, so both are deleted here. For a stretch widget() is null, and deleting null
    // does nothing.
    while (layout.count() > keep) {
        QLayoutItem *item = layout.takeAt(0);
        delete item->widget();
        delete item;
    }
}

// The image's top left square of the given side, at least as wide and high as the side once the
// image is scaled down to it; null when the bytes are no readable image. A photo is decoded at
// about that size where its format allows, never at its full resolution.
QPixmap squareThumbnail(const QByteArray &bytes, int side)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The size is asked before decoding, so the scaled size can be set in time. It is empty when
    // the format is unknown or does not tell its size, and the caller then shows an icon instead.
    const QSize size = reader.size();
    if (size.isEmpty())
        return {};
    // Expanding makes the shorter side fit and lets the longer one stick out: a photo of 4000 x
    // 3000 pixels with side 18 is read as 24 x 18, and the copy below keeps its left 18 x 18.
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    const QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image.copy(0, 0, side, side));
}

QIcon standardIcon(const QWidget &widget, QStyle::StandardPixmap pixmap)
{
    return widget.style()->standardIcon(pixmap);
}

} // namespace

AiAgentView::AiAgentView(AiAgentController::Services services, Hooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_settings(services.settings)
    , m_i18n(services.i18n)
    , m_documents(services.documents)
    , m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("ai-agent-view"));
    // These are copied out before the services are moved into the controller, because the outputs
    // and the transfer controller need them too. After the move the struct must not be read again.
    const QString appDataDir = services.appDataDir;
    AgentFhirWriter *fhirWriter = services.fhirWriter;
    AgentPdfFiles *pdfFiles = services.pdfFiles;
    auto selectedPatient = services.patient.selected;
    m_controller = new AiAgentController(std::move(services), this);
    m_outputs = new AgentRecordOutputs({*m_controller, m_settings, m_i18n, m_documents, m_hooks.recordExcerpt,
                                           m_hooks.pdfOutputs, appDataDir},
        this);
    // The transfer needs both ports. Without them m_transfer gets no object, so the code that
    // builds the header, marks chips or refreshes tests m_transfer before it touches any transfer
    // widget.
    if (fhirWriter && pdfFiles) {
        m_transfer = new AgentTransferController({m_settings, m_i18n, m_documents, *fhirWriter, *pdfFiles,
                                                     std::move(selectedPatient),
                                                     [this](const FhirTransferConfirmation &confirmation) {
                                                         return m_hooks.confirmTransfer(this, confirmation);
                                                     }},
            *m_controller, this);
        m_transferSelection = new AgentTransferSelection(*m_transfer, this);
        connect(m_transfer, &AgentTransferController::transferred, this,
            [this](const QString &message) { Toast::show(this, message, std::chrono::seconds(4)); });
    }

    auto *column = new QWidget(this);
    column->setMaximumWidth(kMaxColumnWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    m_body = new QStackedWidget(column);
    // The order of the pages matters: refreshMessages() selects index 0 for the empty state and
    // index 1 for the message list.
    m_body->addWidget(buildEmptyState());
    m_messageScroll = new QScrollArea(m_body);
    m_messageScroll->setObjectName(QStringLiteral("ai-agent-messages"));
    m_messageScroll->setWidgetResizable(true);
    m_messageScroll->setFrameShape(QFrame::NoFrame);
    auto *messageList = new QWidget(m_messageScroll);
    m_messages = new QVBoxLayout(messageList);
    m_messages->setSpacing(12);
    // This stretch stays the last item of the list. It keeps a few messages at the top instead of
    // spreading them over the height, and refreshMessages() inserts each bubble before it.
    m_messages->addStretch();
    m_messageScroll->setWidget(messageList);
    // A new message stays at the bottom of the view while its text is laid out and the list grows;
    // scrolling by the user ends that.
    QScrollBar *messagesBar = m_messageScroll->verticalScrollBar();
    connect(messagesBar, &QScrollBar::rangeChanged, this, [this, messagesBar](int, int maximum) {
        if (m_followNewestMessage)
            messagesBar->setValue(maximum);
    });
    // setValue() does not emit actionTriggered, so the scrolling done by the program, above and in
    // refreshMessages(), leaves the flag alone; only scroll actions on the bar clear it.
    connect(messagesBar, &QScrollBar::actionTriggered, this, [this] { m_followNewestMessage = false; });
    m_body->addWidget(m_messageScroll);

    m_error = createErrorLine(column);
    m_error->setObjectName(QStringLiteral("ai-agent-error"));
    m_outputMessage = wrappedLabel(column);
    m_outputMessage->setObjectName(QStringLiteral("ai-agent-output-message"));
    m_outputMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_patientLine = new AgentPatientLine(*m_controller, m_i18n, m_hooks.pickDate, column);

    m_pendingArea = new QScrollArea(column);
    m_pendingArea->setObjectName(QStringLiteral("ai-agent-pending"));
    m_pendingArea->setWidgetResizable(true);
    m_pendingArea->setFrameShape(QFrame::NoFrame);
    // Many attachments scroll within 120 pixels instead of taking the height from the messages.
    m_pendingArea->setMaximumHeight(120);
    m_pendingArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *pendingList = new QWidget(m_pendingArea);
    m_pending = new FlowLayout(pendingList, 6, 6);
    m_pending->setContentsMargins(0, 0, 0, 0);
    m_pendingArea->setWidget(pendingList);

    // The rows are built only now because the header creates the transfer controls from m_transfer
    // and connects its buttons to the controller, and the composer row reports to the controller
    // as well. Their order here is the order on the screen.
    layout->addWidget(buildHeader());
    layout->addWidget(m_patientLine);
    if (m_transferSelection)
        layout->addWidget(m_transferSelection);
    layout->addWidget(m_body, 1);
    layout->addWidget(buildActivityRow());
    layout->addWidget(m_error);
    layout->addWidget(m_outputMessage);
    layout->addWidget(m_pendingArea);
    layout->addWidget(buildComposerRow());

    // The column takes the width up to its maximum; the rest goes to both sides alike.
    auto *outer = new QHBoxLayout(this);
    // In a view 1500 pixels wide the column stops at 860 and the remaining 640 are split into 320
    // on each side. In one 800 pixels wide the stretches of 1 to 1000 to 1 leave the sides less
    // than a pixel each, so the column gets practically all of it.
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    outer->addWidget(column, 1000);
    outer->addStretch(1);

    // The overlay is a child of the view but belongs to no layout, so placeDropOverlay() has to
    // set its geometry. It must exist before the first refresh(), which shows or hides it.
    m_dropOverlay = buildDropOverlay();

    // All sources end in the same slot, so one user action can cause several refreshes in a row.
    // That stays cheap because the message list and the pending chips compare before they rebuild.
    for (const auto groupChanged : {&SettingsStore::conversationChanged, &SettingsStore::dictionaryChanged,
                                     &SettingsStore::practiceSystemChanged, &SettingsStore::languageChanged})
        connect(&m_settings, groupChanged, this, &AiAgentView::refresh);
    connect(&m_i18n, &I18nService::changed, this, &AiAgentView::refresh);
    connect(&m_documents, &AgentDocumentPort::changed, this, &AiAgentView::refresh);
    connect(m_controller, &AiAgentController::changed, this, &AiAgentView::refresh);
    connect(m_outputs, &AgentRecordOutputs::changed, this, &AiAgentView::refresh);
    connect(m_controller, &AiAgentController::composerTextReplaced, this, [this](const QString &text) {
        // Setting the same text again would move the cursor to the start and drop the undo
        // history. When the text does differ, setPlainText() emits textChanged and the new text
        // goes back to the controller through setComposerText().
        if (m_composer->toPlainText() != text)
            m_composer->setPlainText(text);
    });
    // Most widgets were created without texts, visibility or enabled state; this first call sets
    // them.
    refresh();

    if (m_hooks.fileTransfer) {
        // The service gets a shared handler, and the destructor only starts the detaching without
        // waiting for it, so a callback may still come once the view is gone. The QPointer turns
        // such a call into nothing; capturing `this` instead would leave a dangling pointer.
        const QPointer<AiAgentView> page(this);
        m_dropHandler = std::make_shared<const FileDropHandler>(FileDropHandler {
            [page](bool dragging) {
                if (page)
                    page->handleDragChanged(dragging);
            },
            [page](const QStringList &paths) {
                if (page)
                    page->handleDroppedFiles(paths);
            }});
        runDetached(m_hooks.fileTransfer->attachDropHandler(m_dropHandler), "Accepting file drops");
    }
}

AiAgentView::~AiAgentView()
{
    // The same condition as in the constructor, since a handler was only attached with this hook.
    // A destructor cannot wait for a coroutine, so the detaching runs on by itself with its own
    // share of the handler.
    if (m_hooks.fileTransfer)
        runDetached(m_hooks.fileTransfer->detachDropHandler(m_dropHandler), "Ending file drops");
}

QString AiAgentView::agentName() const
{
    return m_settings.agentName();
}

// Creates the header's widgets and their connections only. The labels come from refreshTexts() and
// refreshRecordOutputs(), which run on each refresh, so a change of language needs no rebuilding.
QWidget *AiAgentView::buildHeader()
{
    auto *header = new QWidget(this);
    m_title = new PlainLabel(header);
    m_title->setObjectName(QStringLiteral("ai-agent-title"));
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_subtitle = wrappedLabel(header);
    AppTheme::setRole(m_subtitle, ThemeRole::secondaryText);
    m_newChat = new QPushButton(header);
    m_newChat->setObjectName(QStringLiteral("ai-agent-new-chat"));
    AppTheme::setRole(m_newChat, ThemeRole::outlinedButton);
    connect(m_newChat, &QPushButton::clicked, m_controller, &AiAgentController::startNewChat);

    m_history = new QPushButton(header);
    m_history->setObjectName(QStringLiteral("ai-agent-chat-history"));
    AppTheme::setRole(m_history, ThemeRole::outlinedButton);
    // openChatHistory() calls the hook without testing it, so the button must stay hidden when
    // there is none. The hook is set once, in the constructor, hence no later refresh of the
    // visibility.
    m_history->setVisible(bool(m_hooks.pickChat));
    connect(m_history, &QPushButton::clicked, this, &AiAgentView::openChatHistory);

    m_eakte = new QPushButton(header);
    m_eakte->setObjectName(QStringLiteral("ai-agent-eakte"));
    AppTheme::setRole(m_eakte, ThemeRole::outlinedButton);
    connect(m_eakte, &QPushButton::clicked, this, [this] { runDetached(m_outputs->openEAkte(), "Taking over a record excerpt"); });
    m_pdfForms = new QPushButton(header);
    m_pdfForms->setObjectName(QStringLiteral("ai-agent-pdf-forms"));
    AppTheme::setRole(m_pdfForms, ThemeRole::outlinedButton);
    connect(m_pdfForms, &QPushButton::clicked, this,
        [this] { runDetached(m_outputs->openPdfForms(), "Opening the PDF forms"); });

    m_patientContext = new QPushButton(header);
    m_patientContext->setObjectName(QStringLiteral("ai-agent-fhir-context"));
    AppTheme::setRole(m_patientContext, ThemeRole::outlinedButton);
    // The hook is called untested here too; refreshRecordOutputs() shows the button only when the
    // hook is set.
    connect(m_patientContext, &QPushButton::clicked, this,
        [this] { runDetached(m_hooks.openPatientContext(this), "Choosing the patient context"); });

    auto *texts = new QVBoxLayout;
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout;
    column->addLayout(row);
    // The texts take all the width the buttons leave. The buttons are aligned to the top so that
    // they stay beside the title when the subtitle wraps to several lines.
    row->addLayout(texts, 1);
    row->addWidget(m_patientContext, 0, Qt::AlignTop);
    row->addWidget(m_eakte, 0, Qt::AlignTop);
    row->addWidget(m_pdfForms, 0, Qt::AlignTop);
    row->addWidget(m_history, 0, Qt::AlignTop);
    row->addWidget(m_newChat, 0, Qt::AlignTop);
    // The transfer controls take a row of their own: beside the header's buttons they would be
    // squeezed out of sight.
    if (m_transfer) {
        m_transferControls = new AgentTransferControls(*m_transfer, header);
        column->addWidget(m_transferControls, 0, Qt::AlignLeft);
    }
    return header;
}

QWidget *AiAgentView::buildEmptyState()
{
    auto *empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("ai-agent-empty"));
    auto *icon = new PlainLabel(empty);
    // A pixmap keeps the colours it was drawn with, so the icon is drawn inside the palette
    // callback rather than once here.
    followPalette(icon, [icon](const QPalette &colors) {
        icon->setPixmap(lineIcon(LineIcon::agent, colors.color(QPalette::PlaceholderText)).pixmap(40, 40));
    });
    icon->setAlignment(Qt::AlignHCenter);
    m_emptyTitle = wrappedLabel(empty);
    m_emptyTitle->setAlignment(Qt::AlignHCenter);
    QFont font = m_emptyTitle->font();
    font.setPixelSize(17);
    m_emptyTitle->setFont(font);
    m_emptyTip = wrappedLabel(empty);
    m_emptyTip->setAlignment(Qt::AlignHCenter);
    AppTheme::setRole(m_emptyTip, ThemeRole::secondaryText);
    auto *layout = new QVBoxLayout(empty);
    layout->addStretch();
    layout->addWidget(icon);
    layout->addWidget(m_emptyTitle);
    layout->addWidget(m_emptyTip);
    layout->addStretch();
    return empty;
}

QWidget *AiAgentView::buildActivityRow()
{
    m_activityRow = new QWidget(this);
    m_activityRow->setObjectName(QStringLiteral("agent-tool-activity"));
    auto *icon = new PlainLabel(m_activityRow);
    icon->setPixmap(standardIcon(*this, QStyle::SP_BrowserReload).pixmap(16, 16));
    m_activity = new ElidedLabel(m_activityRow);
    m_cancel = new QPushButton(m_activityRow);
    m_cancel->setObjectName(QStringLiteral("cancel-agent-research"));
    m_cancel->setFlat(true);
    // The click only asks for the stop, and the request ends at its next check. Until then
    // refresh() disables the button and refreshTexts() changes its label, both following
    // cancelRequested().
    connect(m_cancel, &QPushButton::clicked, m_controller, &AiAgentController::requestCancel);
    auto *row = new QHBoxLayout(m_activityRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(icon);
    row->addWidget(m_activity, 1);
    row->addWidget(m_cancel);
    return m_activityRow;
}

QWidget *AiAgentView::buildComposerRow()
{
    auto *row = new QWidget(this);
    m_attach = new QToolButton(row);
    m_attach->setObjectName(QStringLiteral("ai-agent-attach"));
    m_attach->setIcon(standardIcon(*this, QStyle::SP_DialogOpenButton));
    connect(m_attach, &QToolButton::clicked, this,
            [this] { runDetached(promptFileImport(), "Attaching files to the agent conversation"); });
    m_composer = new ChatComposer(row);
    m_composer->setObjectName(QStringLiteral("ai-agent-composer"));
    // Each edit is reported at once because canSend(), which decides on the send button, depends
    // on the text the controller holds and not on the widget.
    connect(m_composer, &QPlainTextEdit::textChanged, this,
            [this] { m_controller->setComposerText(m_composer->toPlainText()); });
    connect(m_composer, &ChatComposer::sendRequested, this, &AiAgentView::send);
    // The composer asks instead of pasting by itself, since the clipboard may hold files or an
    // image. paste() tries those first and hands plain text back to the composer.
    connect(m_composer, &ChatComposer::pasteRequested, this,
            [this] { runDetached(paste(), "Pasting into the agent conversation"); });
    m_send = new QPushButton(row);
    m_send->setObjectName(QStringLiteral("ai-agent-send"));
    connect(m_send, &QPushButton::clicked, this, &AiAgentView::send);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_attach, 0, Qt::AlignBottom);
    layout->addWidget(m_composer, 1);
    layout->addWidget(m_send, 0, Qt::AlignBottom);
    return row;
}

QWidget *AiAgentView::buildDropOverlay()
{
    auto *overlay = new QFrame(this);
    overlay->setObjectName(QStringLiteral("ai-agent-drop-overlay"));
    // Clicks pass through the overlay to the widgets below it, so it cannot block the screen while
    // it is shown.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Built once and shown for every drag, so it follows the theme itself.
    setPaletteStyleSheet(overlay, [name = overlay->objectName()](const QPalette &colors) {
        return framedPanelStyle(name, colors, QPalette::Window, 235, 2);
    });
    auto *icon = new PlainLabel(overlay);
    icon->setPixmap(standardIcon(*this, QStyle::SP_ArrowUp).pixmap(40, 40));
    icon->setAlignment(Qt::AlignHCenter);
    m_dropHint = new PlainLabel(overlay);
    m_dropHint->setAlignment(Qt::AlignHCenter);
    QFont font = m_dropHint->font();
    font.setPixelSize(17);
    m_dropHint->setFont(font);
    auto *types = new PlainLabel(QStringLiteral("PDF, Word, Text, Markdown, PNG, JPG"), overlay);
    types->setAlignment(Qt::AlignHCenter);
    AppTheme::setRole(types, ThemeRole::secondaryText);
    auto *layout = new QVBoxLayout(overlay);
    layout->addStretch();
    layout->addWidget(icon);
    layout->addWidget(m_dropHint);
    layout->addWidget(types);
    layout->addStretch();
    overlay->hide();
    return overlay;
}

// Returns a whole row without a parent; it gets one when refreshMessages() inserts it into the
// list. The sender and the tooltip are translated here once, which is why a change of locale
// rebuilds the bubbles.
QWidget *AiAgentView::buildBubble(const ReasoningMessage &message)
{
    const bool fromUser = message.role() == QStringLiteral("user");
    auto *bubble = new QFrame;
    bubble->setObjectName(fromUser ? QStringLiteral("ai-agent-user-message") : QStringLiteral("ai-agent-answer"));
    if (fromUser)
        bubble->setStyleSheet(framedPanelStyle(bubble->objectName(), bubble->palette(), QPalette::Highlight, 40, 1));
    else
        AppTheme::setRole(bubble, ThemeRole::card);
    auto *sender = new PlainLabel(
        fromUser ? m_i18n.t(QStringLiteral("aiAgentView.you"), QStringLiteral("Sie")) : agentName(), bubble);
    QFont bold = sender->font();
    bold.setBold(true);
    sender->setFont(bold);
    auto *time = new PlainLabel(DateFormatting::formatFhirMessageTimestamp(message.timestamp().value_or(QString())), bubble);
    AppTheme::setRole(time, ThemeRole::secondaryText);
    auto *copy = new QToolButton(bubble);
    copy->setObjectName(QStringLiteral("ai-agent-copy"));
    copy->setAutoRaise(true);
    followPalette(copy, [copy](const QPalette &colors) { copy->setIcon(lineIcon(LineIcon::copy, colors.color(QPalette::ButtonText))); });
    copy->setToolTip(m_i18n.t(QStringLiteral("aiAgentView.copyText"), QStringLiteral("Text kopieren")));
    // The click comes long after the message reference has ended, so the lambda keeps its own
    // copy. What is copied is content(), while the bubble shows renderableText().
    const QString content = message.content();
    connect(copy, &QToolButton::clicked, this, [this, content] {
        if (m_hooks.copyText)
            m_hooks.copyText(content);
    });
    auto *head = new QHBoxLayout;
    head->addWidget(sender);
    head->addWidget(time);
    head->addStretch();
    head->addWidget(copy);

    auto *layout = new QVBoxLayout(bubble);
    layout->addLayout(head);
    // Each attachment is paired with the widgets that stand for it, so that the transfer can mark
    // them below, after the chips and the text are in place.
    QList<std::pair<ReasoningAttachment, QList<QWidget *>>> attachmentChips;
    for (const ReasoningAttachment &attachment : message.attachments()) {
        QWidget *chip = buildAttachmentChip(attachment, bubble);
        layout->addWidget(chip);
        attachmentChips.append({attachment, {chip}});
    }
    const QString text = message.renderableText();
    // A message without text to show, for example one that carries only attachments, gets no empty
    // label.
    if (!text.isEmpty()) {
        auto *body = new MessageText(text, bubble);
        body->setWordWrap(true);
        body->setObjectName(QStringLiteral("ai-agent-message-text"));
        // The text is shown character by character: without this, a label may take text that looks
        // like HTML for rich text and swallow its tags.
        body->setTextFormat(Qt::PlainText);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        layout->addWidget(body);
    }
    if (m_transfer)
        AgentTransferChips::markMessage(*m_transfer, bubble, head, message, attachmentChips);

    auto *line = new QWidget;
    auto *lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    // The bubble gets 82 parts and the gap the other 18: in a row of 800 pixels about 656 and 144.
    // The gap stands to the left of the user's messages and to the right of answers.
    const int gap = 100 - kBubbleShare;
    if (fromUser)
        lineLayout->addStretch(gap);
    lineLayout->addWidget(bubble, kBubbleShare);
    if (!fromUser)
        lineLayout->addStretch(gap);
    return line;
}

QWidget *AiAgentView::buildPendingChip(const AgentDocumentEntry &document)
{
    auto *chip = new QFrame;
    chip->setObjectName(QStringLiteral("ai-agent-pending-chip"));
    AppTheme::setRole(chip, ThemeRole::card);
    auto *mark = new PlainLabel(chip);
    QPixmap thumbnail;
    // The chips are all rebuilt whenever the pending documents change, so decoded thumbnails are
    // kept by document id. A null pixmap is kept as well: an image that cannot be read is tried
    // once and then shows the icon chosen below.
    if (document.imageBytes) {
        const auto known = m_thumbnails.constFind(document.id);
        thumbnail = known != m_thumbnails.cend() ? *known : squareThumbnail(*document.imageBytes, kThumbnailSide);
        m_thumbnails.insert(document.id, thumbnail);
    }
    if (thumbnail.isNull())
        thumbnail = standardIcon(*this, document.imageBytes ? QStyle::SP_DesktopIcon : QStyle::SP_FileIcon)
                        .pixmap(kThumbnailSide, kThumbnailSide);
    mark->setPixmap(thumbnail);
    // The title opens the form only when the document has one and the PDF dialog is on offer;
    // otherwise it is a plain label.
    QWidget *title = document.form && m_outputs->offersPdfs() ? buildPendingFormButton(document, chip)
                                                              : new PlainLabel(document.title, chip);
    auto *remove = new QToolButton(chip);
    remove->setObjectName(QStringLiteral("ai-agent-pending-remove"));
    remove->setAutoRaise(true);
    remove->setText(QStringLiteral("✕"));
    remove->setEnabled(!m_controller->isSendingToFhir());
    const QString id = document.id;
    connect(remove, &QToolButton::clicked, this, [this, id] {
        // A document that a stored message still carries must remain in the conversation, so only
        // its pending entry goes; one that no message carries is removed altogether. This is
        // worked out at the click because messages may have been added since the chip was built.
        bool carried = false;
        for (const ReasoningMessage &message : m_settings.aiAgentConversation()) {
            for (const ReasoningAttachment &attachment : message.attachments())
                carried = carried || attachment.id == id;
        }
        m_documents.removePending(id, !carried);
    });
    auto *layout = new QHBoxLayout(chip);
    layout->setContentsMargins(8, 2, 2, 2);
    layout->addWidget(mark);
    layout->addWidget(title);
    layout->addWidget(remove);
    if (m_transfer)
        AgentTransferChips::markPendingChip(*m_transfer, chip, document, {mark, title, remove}, {remove});
    return chip;
}

// Reads everything from its source again and takes no hint about what changed, so any signal may
// be connected to it and calling it once too often does no harm.
void AiAgentView::refresh()
{
    refreshTexts();
    refreshMessages();
    refreshPending();
    // This has to follow refreshMessages(): it enables or disables the PDF chips in the message
    // list, including those of bubbles added just before.
    refreshRecordOutputs();

    const AiAgentController &state = *m_controller;
    m_newChat->setVisible(!m_settings.aiAgentConversation().isEmpty());
    m_newChat->setEnabled(!state.isSendingToFhir());
    m_history->setEnabled(!state.isSendingToFhir());
    // Both conditions are needed: a text alone does not show the row once the request has ended,
    // and a request without a text yet shows no empty row.
    m_activityRow->setVisible(state.isGenerating() && state.activityText().has_value());
    m_activity->setFullText(state.activityText().value_or(QString()));
    m_cancel->setEnabled(!state.cancelRequested());
    setErrorLine(m_error, state.errorText().value_or(QString()));
    m_attach->setVisible(m_documents.acceptsFiles());
    m_attach->setEnabled(state.attachingAllowed());
    m_send->setEnabled(state.canSend());
    if (m_transfer) {
        m_transferControls->refresh();
        m_transferSelection->refresh();
    }
    m_dropOverlay->setVisible(m_isDropTargetActive);
    // Raised each time it is shown, so that it lies above the view's other children whatever order
    // they were created in.
    if (m_isDropTargetActive)
        m_dropOverlay->raise();
}

// Sets the texts that depend on the language, the agent's name or the request's state. They are
// written on each refresh, because those sources share one signal path and none says which text it
// touches.
void AiAgentView::refreshTexts()
{
    const AiAgentController &state = *m_controller;
    const QString name = agentName();
    m_title->setText(m_i18n.t(QStringLiteral("sidebar.aiAgent"), QStringLiteral("KI-Agent")) + QStringLiteral(" (")
        + name + QStringLiteral(")"));
    m_subtitle->setText(state.agentText(QStringLiteral("subtitle"),
        QStringLiteral("Sprachbefehle, Arztbrief-/Befunderstellung und t2med-FHIR-Übertragung."), {}));
    // Fills the {{agentName}} placeholder in the two texts of the empty state.
    const QVariantMap nameParam {{QStringLiteral("agentName"), name}};
    m_emptyTitle->setText(m_i18n.t(QStringLiteral("aiAgentView.emptyTitle"),
        QStringLiteral("Starten Sie eine Unterhaltung mit {{agentName}}"), nameParam));
    m_emptyTip->setText(m_i18n.t(QStringLiteral("aiAgentView.emptyTip"),
        QStringLiteral("Tipp: Sagen Sie beim Diktieren \"Hey {{agentName}}, schreibe einen Arztbrief aus diesen "
                       "Stichpunkten…\" oder geben Sie unten eine Anweisung ein."),
        nameParam));
    m_newChat->setText(m_i18n.t(QStringLiteral("aiAgentView.newChat"), QStringLiteral("Neuer Chat")));
    m_attach->setToolTip(m_i18n.t(QStringLiteral("aiAgentView.attachHint"),
        QStringLiteral("Datei oder Bild anhängen (.pdf, .docx, .txt, .md, .png, .jpg) – auch per Drag & Drop oder "
                       "Strg+V")));
    setPlaceholder(m_composer, state.agentText(QStringLiteral("inputPlaceholder"),
        QStringLiteral("Anweisung an ") + name + QStringLiteral(" eingeben…"), {},
        {{QStringLiteral("agentName"), name}}));
    m_cancel->setText(state.cancelRequested()
            ? state.agentText(QStringLiteral("eakteTools.cancelling"), QStringLiteral("Wird abgebrochen …"),
                  QStringLiteral("Cancelling …"))
            : state.agentText(QStringLiteral("eakteTools.cancel"), QStringLiteral("Abbrechen"), QStringLiteral("Cancel")));
    m_history->setText(state.agentText(QStringLiteral("history.open"), QStringLiteral("Verlauf"), QStringLiteral("History")));
    m_send->setText(state.isGenerating() ? m_i18n.t(QStringLiteral("aiAgentView.generating"), QStringLiteral("Generiert…"))
                                         : m_i18n.t(QStringLiteral("aiAgentView.send"), QStringLiteral("Senden")));
    m_dropHint->setText(state.agentText(QStringLiteral("dropHint"), QStringLiteral("Dateien oder Bilder hier ablegen"),
        QStringLiteral("Drop files or images here")));
}

void AiAgentView::refreshMessages()
{
    const QList<ReasoningMessage> conversation = m_settings.aiAgentConversation();
    m_body->setCurrentIndex(conversation.isEmpty() ? 0 : 1);
    // Bubbles contain translated words, so an equal conversation is enough to stop only while the
    // locale is the same too.
    if (conversation == m_shownMessages && m_i18n.locale() == m_shownLocale)
        return;
    const bool appended = conversation.size() > m_shownMessages.size();
    // New messages after those shown join the list; any other change builds it anew.
    const bool extendsShown = appended && m_i18n.locale() == m_shownLocale
        && std::equal(m_shownMessages.cbegin(), m_shownMessages.cend(), conversation.cbegin());
    if (!extendsShown)
        removeItems(*m_messages, 1);
    for (qsizetype index = extendsShown ? m_shownMessages.size() : 0; index < conversation.size(); ++index)
        m_messages->insertWidget(m_messages->count() - 1, buildBubble(conversation[index]));
    m_shownMessages = conversation;
    m_shownLocale = m_i18n.locale();
    if (appended) {
        // The bar still has its old maximum here, because the new bubble is laid out later. The
        // flag lets the rangeChanged handler follow as the list grows. A list that became shorter
        // or kept its length leaves the scroll position alone.
        m_followNewestMessage = true;
        m_messageScroll->verticalScrollBar()->setValue(m_messageScroll->verticalScrollBar()->maximum());
    }
}

void AiAgentView::refreshPending()
{
    const QList<AgentDocumentEntry> pending = m_documents.pending();
    QStringList ids;
    // Only the ids and their order are compared, so a chip counts as unchanged as long as its
    // document keeps its id and place.
    for (const AgentDocumentEntry &document : pending)
        ids.append(document.id);
    m_pendingArea->setVisible(!pending.isEmpty());
    if (ids == m_shownPendingIds)
        return;
    // Thumbnails of documents no longer pending are dropped, which keeps the images held to those
    // on the screen. The others stay and spare the rebuilt chips the decoding.
    m_thumbnails.removeIf([&ids](const auto &thumbnail) { return !ids.contains(thumbnail.key()); });
    removeItems(*m_pending, 0);
    for (const AgentDocumentEntry &document : pending)
        m_pending->addWidget(buildPendingChip(document));
    m_shownPendingIds = ids;
}

void AiAgentView::send()
{
    runDetached(m_controller->generateText(), "Sending the agent request");
}

std::optional<QStringList> AiAgentView::showImportDialog(QWidget *parent, const I18nService &i18n, QString &pathsText)
{
    AgentImportDialog dialog(i18n, pathsText, &AgentImportDialog::pickFiles, parent);
    dialog.exec();
    // Read back whether or not the dialog was confirmed, so the caller's text survives a cancel
    // and the next dialog opens with it.
    pathsText = dialog.pathsText();
    return dialog.result();
}

bool AiAgentView::confirmTransfer(QWidget *parent, const FhirTransferConfirmation &confirmation)
{
    return AgentTransferDialog::ask(parent, confirmation);
}

QCoro::Task<> AiAgentView::promptFileImport()
{
    // Taken before the dialog opens, because events go on while it is shown and the conversation
    // may be left meanwhile. The controller can then tell that the import belongs to an older
    // request.
    const quint64 generation = m_controller->requestGeneration();
    const QPointer<AiAgentView> alive(this);
    const std::optional<QStringList> paths = m_hooks.askImportPaths(this, m_i18n, m_importPathsText);
    // `alive` comes first: the view may have been destroyed while the dialog was open, and then no
    // member may be touched. No result means cancelled, and an empty list has nothing to import.
    if (!alive || !paths || paths->isEmpty())
        co_return;
    const QStringList rejected;
    co_await m_controller->importAttachments(*paths, rejected, generation);
}

QCoro::Task<> AiAgentView::paste()
{
    const QPointer<AiAgentView> alive(this);
    const bool handled = co_await m_controller->pasteFromClipboard();
    // False means the clipboard holds neither files nor an image to attach, or text beside an
    // image, so the composer pastes the text as usual.
    if (alive && !handled)
        m_composer->pasteText();
}

void AiAgentView::openChatHistory()
{
    const QPointer<AiAgentView> page(this);
    const std::optional<QString> picked
        = m_hooks.pickChat(this, m_settings.aiAgentConversationId(), [page](const QString &deleted) {
              if (page && deleted == page->m_settings.aiAgentConversationId())
                  page->m_controller->startNewChat();
          });
    if (page && picked)
        runDetached(m_controller->openStoredChat(*picked), "Opening a stored chat");
}

// True when no modal dialog is open, or when the modal window is the one that holds this view. An
// import dialog above the view, for instance, makes it false.
bool AiAgentView::isTopRoute() const
{
    const QWidget *modal = QApplication::activeModalWidget();
    return !modal || modal == window();
}

void AiAgentView::handleDragChanged(bool dragging)
{
    // A drag that starts under a dialog counts as no drag, while the end of a drag passes through
    // in any case, so the overlay cannot get stuck. Repeated reports of the same state stop below
    // without a refresh.
    dragging = dragging && isTopRoute();
    if (m_isDropTargetActive == dragging)
        return;
    m_isDropTargetActive = dragging;
    placeDropOverlay();
    refresh();
}

void AiAgentView::handleDroppedFiles(const QStringList &paths)
{
    // Tested again because the drop arrives through a callback of its own, whatever the overlay
    // showed before.
    if (!isTopRoute())
        return;
    runDetached(m_controller->attachExternalFiles(paths), "Attaching dropped files");
}

void AiAgentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeDropOverlay();
}

void AiAgentView::placeDropOverlay()
{
    // Leaves a margin of 12 pixels on each side: a view of 900 x 700 gets an overlay of 876 x 676
    // at (12, 12).
    m_dropOverlay->setGeometry(rect().adjusted(12, 12, -12, -12));
}


QWidget *AiAgentView::buildAttachmentChip(const ReasoningAttachment &attachment, QWidget *bubble)
{
    // An attachment without a stored type takes the second branch and is shown as a plain file
    // that cannot be clicked.
    const QString mime = attachment.mimeType.value_or(QString());
    auto *chipRow = new QWidget(bubble);
    auto *layout = new QHBoxLayout(chipRow);
    layout->setContentsMargins(0, 0, 0, 0);
    if (mime == QStringLiteral("application/pdf")) {
        auto *chip = new QPushButton(standardIcon(*this, QStyle::SP_FileIcon), buttonLabel(attachment.title), chipRow);
        // refreshRecordOutputs() finds these buttons by this name to enable and disable them, so
        // both places must use the same one.
        chip->setObjectName(QStringLiteral("ai-agent-pdf-attachment"));
        chip->setToolTip(plainToolTip(attachment.sourcePath.value_or(QString())));
        AppTheme::setRole(chip, ThemeRole::outlinedButton);
        // The attachment is captured by value, since the message it came from belongs to a list
        // that may be gone by the time of the click.
        connect(chip, &QPushButton::clicked, this, [this, attachment] {
            runDetached(m_outputs->openPdfAttachment(attachment), "Opening a PDF of the conversation");
        });
        layout->addWidget(chip);
    } else {
        const bool image = mime.startsWith(QStringLiteral("image/"));
        auto *chipIcon = new PlainLabel(chipRow);
        chipIcon->setPixmap(standardIcon(*this, image ? QStyle::SP_DesktopIcon : QStyle::SP_FileIcon).pixmap(16, 16));
        auto *chip = new PlainLabel(attachment.title, chipRow);
        chip->setObjectName(QStringLiteral("ai-agent-attachment"));
        chip->setToolTip(plainToolTip(attachment.sourcePath.value_or(QString())));
        layout->addWidget(chipIcon);
        layout->addWidget(chip);
    }
    // Only copies the agent filled in itself get the save button, and only where PDF output is on
    // offer.
    if (attachment.generated && m_outputs->offersPdfs()) {
        auto *save = new QPushButton(
            m_i18n.t(QStringLiteral("pdfForms.saveGenerated"), QStringLiteral("PDF speichern unter…")), chipRow);
        save->setObjectName(QStringLiteral("ai-agent-save-generated"));
        save->setFlat(true);
        connect(save, &QPushButton::clicked, this, [this, attachment] {
            runDetached(m_outputs->saveGeneratedPdf(attachment), "Saving a filled PDF copy");
        });
        layout->addWidget(save);
    }
    layout->addStretch();
    return chipRow;
}

void AiAgentView::refreshRecordOutputs()
{
    const AiAgentController &state = *m_controller;
    // A model request and a transfer both count as busy. Some buttons below test only the
    // transfer, and so remain usable while the model is generating.
    const bool busy = state.isGenerating() || state.isSendingToFhir();
    const bool fhirEnabled = m_settings.fhirEnabled();
    m_patientLine->setVisible(fhirEnabled);
    if (fhirEnabled)
        m_patientLine->refresh(!busy);

    m_patientContext->setVisible(fhirEnabled && bool(m_hooks.openPatientContext));
    m_patientContext->setEnabled(!state.isSendingToFhir());
    m_patientContext->setText(m_i18n.t(QStringLiteral("fhirContext.openButton"), QStringLiteral("t2med FHIR-Kontext")));

    // Taking over an excerpt needs the practice system switched on, a record dialog to choose from
    // and a selected patient. While one is loading, the button is disabled and its icon changes.
    m_eakte->setVisible(fhirEnabled && m_outputs->offersExcerpt() && state.selectedPatient() != nullptr);
    m_eakte->setEnabled(!state.isSendingToFhir() && !m_outputs->isLoadingEAkte());
    m_eakte->setText(state.agentText(QStringLiteral("eakte.open"), QStringLiteral("eAkte"), QStringLiteral("eAkte")));
    m_eakte->setIcon(standardIcon(*this,
        m_outputs->isLoadingEAkte() ? QStyle::SP_BrowserReload : QStyle::SP_FileDialogContentsView));

    // Counts the forms among all documents of the conversation, not only the pending ones; the
    // number goes into the button's label, and with none the button is hidden.
    qsizetype forms = 0;
    for (const AgentDocumentEntry &document : m_documents.documents())
        forms += document.form ? 1 : 0;
    // Bubbles that are already shown are not rebuilt when a request starts or ends, so the state
    // of their chips has to be set from here on each refresh.
    for (QPushButton *chip : m_messageScroll->findChildren<QPushButton *>(QStringLiteral("ai-agent-pdf-attachment")))
        chip->setEnabled(!busy && !m_documents.isImporting());
    m_pdfForms->setVisible(m_outputs->offersPdfs() && forms > 0);
    m_pdfForms->setEnabled(!busy);
    m_pdfForms->setText(m_i18n.t(QStringLiteral("pdfForms.open"), QString(), {{QStringLiteral("count"), forms}}));

    setErrorLine(m_outputMessage, m_outputs->message().value_or(QString()));
}

void AiAgentView::patientContextChanged()
{
    // The patient needs no passing on: refresh() asks the controller for the selected one.
    refresh();
}

QWidget *AiAgentView::buildPendingFormButton(const AgentDocumentEntry &document, QWidget *chip)
{
    auto *open = new QPushButton(document.title, chip);
    open->setObjectName(QStringLiteral("ai-agent-pending-open"));
    open->setFlat(true);
    open->setEnabled(!m_controller->isSendingToFhir());
    // The id makes the dialog open at this document, whereas the header's button opens it without
    // naming one.
    const QString id = document.id;
    connect(open, &QPushButton::clicked, this,
        [this, id] { runDetached(m_outputs->openPdfForms(id), "Opening an attached PDF form"); });
    return open;
}
