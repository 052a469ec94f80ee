/*
 * Shows the dictation text on a card and reports edits, button clicks and header drags to the
 * host. All widgets are built once; each state from the client then runs applyState, which takes
 * over the text and the placeholder position and calls refresh to choose what is visible for the
 * phase. Text set by the code is written with m_applyingState raised, so that onUserEdit reports
 * typing only. Height changes lead to scheduleSizeReport, which measures the card in a later event
 * loop pass and tells the host the panel size.
 */
#include "ui/dictation/overlay_preview_app.h"

#include "foundation/dictation_text_snippets.h"
#include "ui/dictation/overlay_client.h"
#include "ui/dictation/overlay_icon_app.h"
#include "ui/shell/theme.h"
#include "ui/widgets/plain_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

const QColor learnedGreen(0x16A34A);
constexpr int minTextLines = 3;
constexpr int maxTextLines = 7;

// Goes through double and cuts off the fraction, so 2.9 becomes 2. A missing or non-numeric value
// becomes 0.
int wholeNumber(const QVariant &value)
{
    return static_cast<int>(std::trunc(value.toDouble()));
}

// A missing label shows its key, so a button never loses its text for lack of an entry. A label
// that is present but empty stays empty.
QString labelOf(const QVariantMap &labels, const QString &key)
{
    const QVariant text = labels.value(key);
    return text.isValid() ? text.toString() : key;
}

// Paints at twice the resolution: 32 device pixels at a ratio of 2 make 16 logical ones, and the
// painter works in logical units, hence the square of 16.
QPixmap headerIcon(const QColor &color)
{
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paintMicrophone(painter, QRectF(0, 0, 16, 16), color);
    return pixmap;
}

} // namespace

OverlayPreviewApp::OverlayPreviewApp(OverlayClient &client, QWidget *parent)
    : QWidget(parent)
    , m_client(client)
{
    setAttribute(Qt::WA_TranslucentBackground);
    // The widgets must exist before start, because applyState writes to them, and the connection
    // must exist so that the first state is not missed.
    buildCard();
    connect(&m_client, &OverlayClient::stateChanged, this, &OverlayPreviewApp::applyState);
    m_client.start();
}

void OverlayPreviewApp::buildCard()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(margin, margin, margin, margin);
    root->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // Ties the panel's size to the layout's size hint, so the panel grows and shrinks with the
    // card.
    root->setSizeConstraint(QLayout::SetFixedSize);

    m_card = new QFrame(this);
    m_card->setObjectName(u"previewCard"_s);
    m_card->setFixedWidth(cardWidth);
    // Hidden until the first refresh shows it. Until then scheduleSizeReport returns early, so no
    // size of an empty card is sent.
    m_card->hide();
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 60));
    m_card->setGraphicsEffect(shadow);
    root->addWidget(m_card);

    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(14, 10, 14, 14);
    column->setSpacing(10);

    m_header = new QWidget(m_card);
    m_header->setObjectName(u"previewHeader"_s);
    m_header->setCursor(Qt::OpenHandCursor);
    // The header is a plain widget without handlers of its own; eventFilter watches its mouse
    // events and turns them into a drag of the panel.
    m_header->installEventFilter(this);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(6);
    auto *icon = new PlainLabel(m_header);
    icon->setObjectName(u"previewHeaderIcon"_s);
    m_title = new PlainLabel(m_header);
    m_title->setObjectName(u"previewTitle"_s);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(12);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_clearButton = createHeaderButton(u"⌫"_s, u"previewClear"_s);
    m_closeButton = createHeaderButton(u"✕"_s, u"previewClose"_s);
    headerRow->addWidget(icon);
    headerRow->addWidget(m_title, 1);
    headerRow->addWidget(m_clearButton);
    headerRow->addWidget(m_closeButton);
    column->addWidget(m_header);
    connect(m_clearButton, &QToolButton::clicked, this, [this] {
        // Clearing emits textChanged at once. The flag keeps onUserEdit from reporting it as
        // typing, since the clear event below tells the host already.
        m_applyingState = true;
        m_text->clear();
        m_applyingState = false;
        m_client.event(u"clear"_s);
    });
    connect(m_closeButton, &QToolButton::clicked, this, [this] { m_client.event(u"close"_s); });

    m_error = new PlainLabel(m_card);
    m_error->setObjectName(u"previewError"_s);
    m_error->setWordWrap(true);
    AppTheme::setRole(m_error, ThemeRole::errorText);
    column->addWidget(m_error);

    m_finalSection = new QWidget(m_card);
    auto *finalColumn = new QVBoxLayout(m_finalSection);
    finalColumn->setContentsMargins(0, 0, 0, 0);
    finalColumn->setSpacing(8);
    m_placeholderStatus = new PlainLabel(m_finalSection);
    m_placeholderStatus->setObjectName(u"previewPlaceholderStatus"_s);
    m_placeholderStatus->setWordWrap(true);
    m_text = new QPlainTextEdit(m_finalSection);
    m_text->setObjectName(u"previewText"_s);
    m_text->setTabChangesFocus(true);
    connect(m_text, &QPlainTextEdit::textChanged, this, &OverlayPreviewApp::onUserEdit);
    m_learnedRow = new QWidget(m_finalSection);
    auto *learnedLine = new QHBoxLayout(m_learnedRow);
    learnedLine->setContentsMargins(0, 0, 0, 0);
    m_learned = new PlainLabel(m_learnedRow);
    m_learned->setObjectName(u"previewLearned"_s);
    m_learned->setWordWrap(true);
    m_undoButton = new QPushButton(m_learnedRow);
    m_undoButton->setObjectName(u"previewUndo"_s);
    m_undoButton->setFlat(true);
    m_undoButton->setFocusPolicy(Qt::NoFocus);
    learnedLine->addWidget(m_learned, 1);
    learnedLine->addWidget(m_undoButton);
    connect(m_undoButton, &QPushButton::clicked, this, [this] { m_client.event(u"undo"_s); });

    m_placeholderButton = new QPushButton(m_finalSection);
    m_placeholderButton->setObjectName(u"previewPlaceholders"_s);
    AppTheme::setRole(m_placeholderButton, ThemeRole::outlinedButton);
    m_optimizeButton = new QPushButton(m_finalSection);
    m_optimizeButton->setObjectName(u"previewOptimize"_s);
    AppTheme::setRole(m_optimizeButton, ThemeRole::outlinedButton);
    m_insertButton = new QPushButton(m_finalSection);
    m_insertButton->setObjectName(u"previewInsert"_s);
    // Buttons that take no focus leave the keyboard with the text field, so a selected placeholder
    // can be typed over right after a click.
    for (QPushButton *button : {m_placeholderButton, m_optimizeButton, m_insertButton})
        button->setFocusPolicy(Qt::NoFocus);
    connect(m_placeholderButton, &QPushButton::clicked, this, &OverlayPreviewApp::advancePlaceholderFromUi);
    connect(m_optimizeButton, &QPushButton::clicked, this, [this] {
        // Set before the host answers, so the button is disabled at once and cannot be clicked
        // twice. applyState drops the flag with the next state whose phase is not cleanup.
        m_optimizing = true;
        refresh();
        m_client.event(u"postProcess"_s);
    });
    connect(m_insertButton, &QPushButton::clicked, this, [this] { m_client.event(u"insert"_s); });
    // This row starts out empty. refreshButtons moves the placeholder button into it when the
    // three buttons do not fit in the second row.
    m_firstButtonRow = new QHBoxLayout;
    m_secondButtonRow = new QHBoxLayout;
    m_secondButtonRow->addWidget(m_placeholderButton, 1);
    m_secondButtonRow->addWidget(m_optimizeButton, 1);
    m_secondButtonRow->addWidget(m_insertButton, 1);

    finalColumn->addWidget(m_placeholderStatus);
    finalColumn->addWidget(m_text);
    finalColumn->addWidget(m_learnedRow);
    finalColumn->addLayout(m_firstButtonRow);
    finalColumn->addLayout(m_secondButtonRow);
    column->addWidget(m_finalSection);

    m_transcript = new PlainLabel(m_card);
    m_transcript->setObjectName(u"previewTranscript"_s);
    m_transcript->setWordWrap(true);
    m_transcript->setMinimumHeight(48);
    m_transcript->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_transcript);
}

QToolButton *OverlayPreviewApp::createHeaderButton(const QString &symbol, const QString &objectName)
{
    auto *button = new QToolButton(m_header);
    button->setObjectName(objectName);
    button->setText(symbol);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

bool OverlayPreviewApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_header)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // Only a left press starts a drag and is consumed here; a press of another button goes on
        // to the normal handling.
        m_headerPressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        m_headerDragging = false;
        return m_headerPressed;
    case QEvent::MouseMove:
        if (!m_headerPressed)
            break;
        // No distance is required: the first move after the press sends dragStart and, right after
        // it, the first dragUpdate.
        if (!m_headerDragging) {
            m_headerDragging = true;
            m_header->setCursor(Qt::ClosedHandCursor);
            m_client.dragStart();
        }
        m_client.dragUpdate();
        return true;
    case QEvent::MouseButtonRelease:
        m_headerPressed = false;
        m_headerDragging = false;
        m_header->setCursor(Qt::OpenHandCursor);
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Merges a new state into the card. The order matters: the text first, then the comparison with
// the remembered placeholder position, then the display and last the selection, which needs the
// new text in a visible field.
void OverlayPreviewApp::applyState()
{
    m_state = m_client.state().value_or(QVariantMap());
    const int version = wholeNumber(m_state.value(u"textVersion"_s));
    const int index = wholeNumber(m_state.value(u"activePlaceholder"_s));
    const int step = wholeNumber(m_state.value(u"placeholderStep"_s));
    const QString text = m_state.value(u"text"_s).toString();
    // setPlainText emits textChanged while it runs, so the flag has to cover just this call to
    // keep the host's own text from being sent back as an edit.
    m_applyingState = true;
    // The user's own typing never comes back as a new version, so it is never overwritten.
    if (version != m_textVersion && text != m_text->toPlainText())
        m_text->setPlainText(text);
    m_applyingState = false;
    // Must be worked out before the three fields are overwritten below. A step that goes from 3 to
    // 4 selects again even with the same index, while a state that changes none of the three
    // leaves the user's cursor where it is.
    const bool placeholderMoved = version != m_textVersion || index != m_activePlaceholder || step != m_placeholderStep;
    m_textVersion = version;
    m_activePlaceholder = index;
    m_placeholderStep = step;
    // A state without a phase ends the optimizing display too.
    if (m_state.value(u"phase"_s).toString() != u"cleanup"_s)
        m_optimizing = false;
    // Comes before the selection because a hidden text field could not take the keyboard focus.
    refresh();
    if (placeholderMoved)
        selectPlaceholder(index);
}

// Derives the whole display from m_state and the few flags beside it, so it can run at any time,
// as it does when the optimize button is clicked without a new state.
void OverlayPreviewApp::refresh()
{
    applyTheme(m_state.value(u"dark"_s).toBool());
    const QVariantMap labels = m_state.value(u"labels"_s).toMap();
    const QString phase = m_state.value(u"phase"_s, u"listening"_s).toString();
    // Final is whatever is not one of the three earlier phases, so an unknown phase name also
    // shows the editor. A missing phase was read as listening above and does not.
    const bool final = phase != u"listening"_s && phase != u"live"_s && phase != u"cleanup"_s;
    const bool recording = m_state.value(u"recording"_s).toBool();
    const bool processing = m_state.value(u"processing"_s).toBool();
    const QString text = m_state.value(u"text"_s).toString();
    const bool failed = m_state.value(u"failed"_s).toBool();
    // A failed dictation without text shows only why it failed.
    const bool editable = final && !(failed && text.trimmed().isEmpty());

    // A failure wins over the phase. Before the final stage the phase name itself is the label
    // key, so "live" looks up the label "live".
    m_title->setText(labelOf(labels, failed ? u"failed"_s : final ? u"editable"_s : phase));
    m_clearButton->setToolTip(labelOf(labels, u"clear"_s));
    m_closeButton->setToolTip(labelOf(labels, u"close"_s));
    m_clearButton->setVisible(final && !text.isEmpty());

    // Only a string counts as an error. With a missing or null value the line is emptied and
    // hidden.
    const QVariant error = m_state.value(u"error"_s);
    m_error->setText(error.typeId() == QMetaType::QString ? error.toString() : QString());
    m_error->setVisible(error.typeId() == QMetaType::QString);

    if (final) {
        // Recording wins when both flags are set.
        const QString status = recording ? labelOf(labels, u"recordingPlaceholder"_s)
            : processing                 ? labelOf(labels, u"processingPlaceholder"_s)
                                         : QString();
        m_placeholderStatus->setText(status);
        m_placeholderStatus->setVisible(!status.isEmpty());
        m_text->setPlaceholderText(labelOf(labels, u"hint"_s));
        // Locked while recording or processing, so that typing cannot collide with text the host
        // is about to deliver.
        m_text->setReadOnly(recording || processing);
        const QStringList learned = m_state.value(u"learned"_s).toStringList();
        m_learned->setText(labelOf(labels, u"learned"_s) + u": "_s + learned.join(u", "_s));
        m_undoButton->setText(labelOf(labels, u"undo"_s));
        m_learnedRow->setVisible(!learned.isEmpty());
        refreshButtons(labels, recording, processing);
    } else {
        // Recognized text comes first in any phase, cleanup included; the notes stand in only
        // while there is none.
        const QString partial = m_state.value(u"partial"_s).toString();
        m_transcript->setText(!partial.isEmpty()           ? partial
                                  : phase == u"cleanup"_s ? labelOf(labels, u"optimizingText"_s)
                                                          : labelOf(labels, u"speakNow"_s));
    }
    m_finalSection->setVisible(editable);
    m_transcript->setVisible(!final);
    m_card->setVisible(true);
    // The editor takes the focus just the first time it appears. Later states would otherwise pull
    // the focus back each time; after that only a placeholder selection does so.
    if (editable && !m_textShownBefore) {
        m_textShownBefore = true;
        m_text->setFocus(Qt::OtherFocusReason);
    }
    adjustTextHeight();
    scheduleSizeReport();
}

// Sets the buttons' texts and states, then decides which row holds the placeholder button. The
// texts must come first, since the size hints measured below depend on them.
void OverlayPreviewApp::refreshButtons(const QVariantMap &labels, bool recording, bool processing)
{
    const int placeholderCount = wholeNumber(m_state.value(u"placeholderCount"_s));
    m_placeholderButton->setVisible(placeholderCount > 0);
    // With the label "Fields", a count of 2 and the next label "F8" the button reads "Fields (2) ·
    // F8".
    m_placeholderButton->setText(labelOf(labels, u"placeholders"_s) + u" ("_s + QString::number(placeholderCount)
                                 + u") · "_s + m_state.value(u"nextLabel"_s).toString());
    // Stays usable while recording, when a click asks the host for the next placeholder. It is
    // disabled only while processing without recording.
    m_placeholderButton->setEnabled(!(processing && !recording));
    m_optimizeButton->setVisible(m_state.value(u"llmEnabled"_s).toBool());
    m_optimizeButton->setText(labelOf(labels, m_optimizing ? u"optimizing"_s : u"optimize"_s));
    m_optimizeButton->setEnabled(!m_optimizing && !recording && !processing);
    m_insertButton->setText(labelOf(labels, u"insert"_s) + u" ("_s + m_state.value(u"transferLabel"_s).toString()
                            + u')');
    m_insertButton->setEnabled(!recording && !processing);

    // The row wraps: the placeholder button goes above the others when they do not fit side by side.
    int wanted = 0;
    int shown = 0;
    for (QPushButton *button : {m_placeholderButton, m_optimizeButton, m_insertButton}) {
        // Asks whether the button itself was hidden. isVisible would also be false while the
        // section around it is not shown yet, and refresh shows that section only after this call.
        if (!button->isHidden()) {
            wanted += button->sizeHint().width();
            ++shown;
        }
    }
    // The 28 are the card layout's left and right margins of 14 each. Gaps lie only between shown
    // buttons: three buttons have two gaps, one has none. The insert button is never hidden here,
    // so the count does not drop to zero.
    const int available = cardWidth - 28 - (shown - 1) * m_secondButtonRow->spacing();
    QHBoxLayout *placeholderRow = wanted > available ? m_firstButtonRow : m_secondButtonRow;
    // Inserting takes the button out of its former row, as a widget sits in one layout at a time.
    // The check skips this when it is already in the right row, and index 0 keeps it to the left
    // of the others.
    if (placeholderRow->indexOf(m_placeholderButton) < 0)
        placeholderRow->insertWidget(0, m_placeholderButton, 1);
}

void OverlayPreviewApp::applyTheme(bool dark)
{
    // Applying a style sheet restyles all children, so it is done only on a change and not with
    // each state.
    if (m_dark == dark)
        return;
    m_dark = dark;
    const AppTheme theme = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
    setPalette(theme.palette());
    // The card's rules follow the theme's, so they win where both are equally specific. The arg
    // call belongs to the joined literal alone and does not touch percent signs in the theme's
    // sheet. Its arguments fill %1 to %7 in order, so a new colour goes at the end or the numbers
    // must be shifted.
    setStyleSheet(theme.styleSheet()
                  + u"QFrame#previewCard { background-color: %1; border: 1px solid %2; border-radius: 14px; }"
                    u"QLabel { color: %6; }"
                    u"QPlainTextEdit { background-color: %3; color: %6; }"
                    u"QLabel#previewTranscript { background-color: %3; border-radius: 8px; padding: 8px; }"
                    u"QLabel#previewPlaceholderStatus { color: %2; }"
                    u"QLabel#previewLearned { color: %4; }"
                    u"QLabel#previewError { color: %7; }"
                    u"QToolButton { color: %5; border: none; padding: 2px 4px; }"_s.arg(
                        theme.surface.name(), theme.primary.name(), theme.fieldFill.name(), learnedGreen.name(),
                        theme.secondaryText.name(), theme.onSurface.name(), theme.error.name()));
    // The icon is a painted pixmap that a style sheet cannot recolour, so it is drawn anew. The
    // name must match the one given in buildCard, or findChild returns null.
    m_header->findChild<QLabel *>(u"previewHeaderIcon"_s)->setPixmap(headerIcon(theme.primary));
}

// Selects at once and again later. The second call searches the text afresh, so it fits whatever
// the field holds by then, and the timer drops it if the widget has been destroyed.
void OverlayPreviewApp::selectPlaceholder(int index)
{
    selectPlaceholderNow(index);
    // Once more after the layout that follows a new text, which would otherwise lose it.
    QTimer::singleShot(0, this, [this, index] { selectPlaceholderNow(index); });
}

void OverlayPreviewApp::selectPlaceholderNow(int index)
{
    // Searches the field's current text and not the state's, so the positions hold even after the
    // user has typed.
    const QList<SnippetPlaceholderRange> ranges
        = DictationTextSnippetsUtil::findSnippetPlaceholders(m_text->toPlainText());
    if (ranges.isEmpty())
        return;
    // An index out of range picks the nearest end: with two placeholders, 5 becomes 1 and -1
    // becomes 0. The check for an empty list above is needed because the upper bound would
    // otherwise be -1.
    const SnippetPlaceholderRange &range = ranges.at(std::clamp(index, 0, static_cast<int>(ranges.size()) - 1));
    QTextCursor cursor = m_text->textCursor();
    // The first call sets the anchor at the start, the second moves only the cursor to the end.
    // advancePlaceholderFromUi relies on this when it takes the anchor as its starting point.
    cursor.setPosition(range.start);
    cursor.setPosition(range.end, QTextCursor::KeepAnchor);
    m_text->setTextCursor(cursor);
    m_text->setFocus(Qt::OtherFocusReason);
}

void OverlayPreviewApp::advancePlaceholderFromUi()
{
    // During a recording the host chooses the next placeholder, so only the request is sent and
    // the selection here stays unchanged.
    if (m_state.value(u"recording"_s).toBool()) {
        m_client.event(u"nextPlaceholder"_s);
        return;
    }
    const QList<SnippetPlaceholderRange> ranges
        = DictationTextSnippetsUtil::findSnippetPlaceholders(m_text->toPlainText());
    if (ranges.isEmpty())
        return;
    const QTextCursor cursor = m_text->textCursor();
    const int base = cursor.anchor();
    const int count = static_cast<int>(ranges.size());
    // The current placeholder is the one selected exactly or the one that holds the anchor, with
    // both ends included. A cursor directly behind a placeholder therefore still belongs to it.
    const auto current = std::find_if(ranges.cbegin(), ranges.cend(), [&](const SnippetPlaceholderRange &range) {
        const bool exactlySelected = range.start == cursor.selectionStart() && range.end == cursor.selectionEnd();
        return exactlySelected || (range.start <= base && base <= range.end);
    });
    int next = 0;
    if (current != ranges.cend()) {
        // Wraps round: with three placeholders, index 2 is followed by (2 + 1) % 3 = 0.
        next = (static_cast<int>(current - ranges.cbegin()) + 1) % count;
    } else {
        // Outside all placeholders the next one behind the cursor is taken. With starts at 10 and
        // 30, a cursor at 20 between them leads to the second; one behind the last finds none and
        // goes back to the first.
        const auto after = std::find_if(ranges.cbegin(), ranges.cend(),
                                        [base](const SnippetPlaceholderRange &range) { return range.start > base; });
        next = after == ranges.cend() ? 0 : static_cast<int>(after - ranges.cbegin());
    }
    // Remembered before the host is told, so a state that returns the same index with an unchanged
    // version and step does not count as a move and select again.
    m_activePlaceholder = next;
    selectPlaceholder(next);
    m_client.event(u"selectPlaceholder"_s, {{u"index"_s, next}});
}

// Runs for each text change, whether typed or set by the code. The height must follow both, but
// only typing is reported, as the whole text and not as a difference.
void OverlayPreviewApp::onUserEdit()
{
    adjustTextHeight();
    if (m_applyingState)
        return;
    m_client.event(u"textChanged"_s, {{u"text"_s, m_text->toPlainText()}});
}

void OverlayPreviewApp::adjustTextHeight()
{
    // The layout of a plain text edit gives its document height in lines, not pixels, so it is
    // multiplied by the line spacing below. One line still gets the height of three, and twelve
    // get that of seven and scroll.
    const qreal lines = m_text->document()->documentLayout()->documentSize().height();
    const int shownLines = std::clamp(static_cast<int>(std::ceil(lines)), minTextLines, maxTextLines);
    const QMargins margins = m_text->contentsMargins();
    const int height = shownLines * m_text->fontMetrics().lineSpacing() + margins.top() + margins.bottom()
        + 2 * static_cast<int>(m_text->document()->documentMargin()) + 4;
    if (m_text->height() != height)
        m_text->setFixedHeight(height);
    scheduleSizeReport();
}

// Gathers several requests into one measurement. refresh alone asks twice, once through
// adjustTextHeight and once directly, and the pending flag lets only the first start a timer.
// Visibility is tested relative to this panel, so it also works while the panel itself is not on
// the screen.
void OverlayPreviewApp::scheduleSizeReport()
{
    if (m_sizeReportPending || !m_card->isVisibleTo(this))
        return;
    m_sizeReportPending = true;
    QTimer::singleShot(0, this, [this] {
        m_sizeReportPending = false;
        // Carries out pending layout changes first, so that the height below is not taken from an
        // outdated arrangement.
        layout()->activate();
        QLayout *cardLayout = m_card->layout();
        // Word-wrapped labels need more height the narrower they are, so the height is asked for
        // the card's fixed width. The plain size hint serves only when nothing in the card depends
        // on the width.
        const int height = cardLayout->hasHeightForWidth() ? cardLayout->totalHeightForWidth(cardWidth)
                                                           : cardLayout->totalSizeHint().height();
        reportSize(QSizeF(cardWidth, height));
    });
}

void OverlayPreviewApp::reportSize(const QSizeF &cardSize)
{
    // The margin counts on both sides, because the panel surrounds the card and must leave room
    // for its shadow.
    const QSizeF panel = cardSize + QSizeF(2 * margin, 2 * margin);
    // Skips the call when both sides differ by less than a pixel from the size last sent. As
    // m_reportedSize changes only on sending, small steps add up until they reach a full pixel and
    // are then reported.
    if (std::abs(panel.height() - m_reportedSize.height()) < 1 && std::abs(panel.width() - m_reportedSize.width()) < 1)
        return;
    m_reportedSize = panel;
    m_client.setSize(panel.width(), panel.height());
}
