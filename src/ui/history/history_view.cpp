/*
 * Shows the stored dictations in a painted list and lays two real widgets over it: an editor that
 * corrects one entry and a read-only reader in which part of another can be selected. A change in
 * the store or the language runs refresh(), which refills the model, checks both overlays by entry
 * id and then renews texts and positions; settings and dictation changes renew the texts only. The
 * delegate reports clicks to onAction() with an entry id, and row numbers are looked up afresh
 * because they shift whenever entries come or go. The editor and the reader do not share an entry:
 * opening the editor closes a reader on it, and followPointer() passes over the entry being
 * edited.
 */
#include "ui/history/history_view.h"

#include "core/dictation/hotkey_utils.h"
#include "core/history/audio_storage_service.h"
#include "core/history/transcription_store.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "foundation/clock.h"
#include "foundation/log_categories.h"
#include "ui/dictation/dictation_control.h"
#include "ui/history/history_list_model.h"
#include "ui/shell/theme.h"
#include "ui/widgets/color_tint.h"
#include "ui/widgets/dictation_button.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/pixel_font.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/text_field_height.h"
#include "ui/widgets/toast.h"
#include "ui/widgets/widgets.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// In pixels. What a wider window offers beyond this goes to the stretches beside the column.
constexpr int maximumColumnWidth = 820;
constexpr int maximumEditorLines = 4;
constexpr int editorSaveGap = 8;
const QColor noticeAmber(0xD97706);

// Labels start without text; refreshTexts() fills them, so a language change needs no new widgets.
QLabel *newLabel(QWidget *parent, const QString &name, qreal pixels, QFont::Weight weight = QFont::Normal)
{
    auto *label = new PlainLabel(parent);
    label->setObjectName(name);
    setPixelFont(label, pixels, weight);
    return label;
}

} // namespace

// Both services are kept by reference, so they have to outlive this object.
ServiceHistoryDesktop::ServiceHistoryDesktop(DesktopIntegrationService &desktop, AudioStorageService &audio)
    : m_desktop(desktop)
    , m_audio(audio)
{
}

void ServiceHistoryDesktop::copyToClipboard(const QString &text)
{
    runDetached(m_desktop.writeClipboard(text), "Copying a history entry");
}

void ServiceHistoryDesktop::showAudioInFolder(qint64 id)
{
    runDetached(m_audio.showAudioInFolder(id), "Showing a history entry's audio");
}

// Builds the widgets, then connects them, and calls refresh() last, because refresh() touches the
// labels, the list and both overlays. The delegate is built from the model, which works because
// the class declares m_model before m_delegate: members are initialised in the order of their
// declaration, not of this list.
HistoryView::HistoryView(Services services, ConfirmClearAll confirmClearAll, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_confirmClearAll(std::move(confirmClearAll))
    , m_model(new HistoryListModel(this))
    , m_delegate(new HistoryEntryDelegate(*m_model, services.i18n, this))
{
    // Centres the column. With 1000 pixels between the margins, the column takes its maximum of
    // 820 and the two stretches share the remaining 180.
    auto *centring = new QHBoxLayout(this);
    centring->setContentsMargins(24, 20, 24, 0);
    auto *column = new QWidget(this);
    column->setMaximumWidth(maximumColumnWidth);
    centring->addStretch();
    centring->addWidget(column, 1);
    centring->addStretch();

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addSpacing(16);
    m_saveError = createErrorLine(column);
    m_saveError->setObjectName(u"historySaveError"_s);
    layout->addWidget(m_saveError);

    m_notice = new QFrame(column);
    m_notice->setObjectName(u"historyRetentionNotice"_s);
    // The rule names the object because QLabel derives from QFrame: a plain QFrame rule would also
    // draw the box around the icon and the text inside the notice.
    m_notice->setStyleSheet(u"QFrame#historyRetentionNotice { background: rgba(217, 119, 6, 0.12); border: 1px solid "
                            "rgba(217, 119, 6, 0.35); border-radius: 10px; }"_s);
    auto *noticeLayout = new QHBoxLayout(m_notice);
    noticeLayout->setContentsMargins(12, 10, 12, 10);
    auto *noticeIcon = new PlainLabel(m_notice);
    noticeIcon->setPixmap(lineIcon(LineIcon::info, noticeAmber).pixmap(18, 18));
    m_noticeText = newLabel(m_notice, u"historyRetentionNoticeText"_s, 13);
    m_noticeText->setWordWrap(true);
    noticeLayout->addWidget(noticeIcon, 0, Qt::AlignTop);
    noticeLayout->addWidget(m_noticeText, 1);
    layout->addWidget(m_notice);

    m_loadingRow = new QWidget(column);
    m_loadingRow->setObjectName(u"historyLoading"_s);
    auto *loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(0, 48, 0, 48);
    auto *loading = new QProgressBar(m_loadingRow);
    // A range from 0 to 0 makes the bar a busy indicator without a percentage.
    loading->setRange(0, 0);
    loading->setTextVisible(false);
    loading->setFixedSize(120, 6);
    loadingLayout->addWidget(loading, 0, Qt::AlignCenter);
    layout->addWidget(m_loadingRow);

    layout->addWidget(buildEmptyCard());

    m_list = new HistoryList(*m_delegate, column);
    m_list->setObjectName(u"historyList"_s);
    m_list->setModel(m_model);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows are neither selected nor focused, which leaves text selection and keyboard input to the
    // widgets laid over the list.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without mouse tracking the view reports entered() only while a button is held down, and the
    // reader would not follow a hovering pointer.
    m_list->setMouseTracking(true);
    m_list->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_list, 1);
    // Takes the room only while the list is hidden, so the empty card keeps its own height.
    layout->addStretch();

    // A child of the viewport, not of the list, so that the rectangles visualRect() returns can be
    // used as its geometry without conversion.
    m_editor = new QWidget(m_list->viewport());
    m_editor->setObjectName(u"historyEditor"_s);
    auto *editorLayout = new QHBoxLayout(m_editor);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(editorSaveGap);
    m_editorText = new QPlainTextEdit(m_editor);
    m_editorText->setObjectName(u"historyEditorText"_s);
    m_editorText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setPixelFont(m_editorText, 14);
    m_save = new QPushButton(m_editor);
    m_save->setObjectName(u"historySave"_s);
    editorLayout->addWidget(m_editorText, 1);
    editorLayout->addWidget(m_save, 0, Qt::AlignTop);
    m_editor->hide();
    // Needs the list as its parent and the delegate for its font, so it cannot be built before
    // them.
    m_reader = buildReader();

    connect(m_delegate, &HistoryEntryDelegate::actionTriggered, this, &HistoryView::onAction);
    // The overlays are not items of the view, so both have to be placed again whenever the rows
    // shift under them.
    connect(m_list, &HistoryList::rowsMoved, this, &HistoryView::placeEditor);
    connect(m_list, &HistoryList::rowsMoved, this, &HistoryView::placeReader);
    connect(m_list, &QAbstractItemView::entered, this, &HistoryView::followPointer);
    // A press beside the reader gives up its selection.
    connect(m_list, &QAbstractItemView::pressed, this, [this](const QModelIndex &index) {
        // Moving the cursor drops the selection. With a selection left, followPointer() would
        // return at once and the reader would stay on its old entry.
        m_reader->moveCursor(QTextCursor::Start);
        followPointer(index);
    });
    connect(m_save, &QPushButton::clicked, this, &HistoryView::saveCorrection);
    // Typing can change the number of lines, so the delegate gets the new height for the edited
    // row. The check skips changes made while no entry is being edited.
    connect(m_editorText, &QPlainTextEdit::textChanged, this, [this] {
        if (m_editingId)
            m_delegate->setEditing(m_editingId, editorHeight());
    });
    // Entries are built with the language service and the current time, so store and language
    // changes need the full refresh(). The settings and dictation signals concern labels and
    // notices only.
    connect(&m_services.transcriptions, &TranscriptionStore::changed, this, &HistoryView::refresh);
    connect(&m_services.settings, &SettingsStore::dictationChanged, this, &HistoryView::refreshTexts);
    connect(&m_services.settings, &SettingsStore::privacyChanged, this, &HistoryView::refreshTexts);
    connect(&m_services.dictation, &DictationControl::changed, this, &HistoryView::refreshTexts);
    connect(&m_services.i18n, &I18nService::changed, this, &HistoryView::refresh);
    refresh();
}

HistoryView::~HistoryView() = default;

// Creates the widgets as children of the view; adding the header to the column's layout moves it
// under the column.
QWidget *HistoryView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = newLabel(header, u"historyTitle"_s, 20, QFont::DemiBold);
    m_hotkeyLine = newLabel(header, u"historyHotkey"_s, 12);
    AppTheme::setRole(m_hotkeyLine, ThemeRole::secondaryText);
    m_hotkeyUnavailable = createErrorLine(header);
    m_hotkeyUnavailable->setObjectName(u"historyHotkeyUnavailable"_s);
    titles->addWidget(m_title);
    titles->addWidget(m_hotkeyLine);
    titles->addWidget(m_hotkeyUnavailable);
    row->addLayout(titles, 1);
    m_dictation = new DictationButton(DictationButton::Variant::history, m_services.dictation, header);
    row->addWidget(m_dictation, 0, Qt::AlignVCenter);
    m_clearAll = new QPushButton(header);
    m_clearAll->setObjectName(u"historyClearAll"_s);
    AppTheme::setRole(m_clearAll, ThemeRole::outlinedButton);
    row->addWidget(m_clearAll, 0, Qt::AlignVCenter);
    connect(m_clearAll, &QPushButton::clicked, this, &HistoryView::clearAll);
    return header;
}

// refresh() shows this card in place of the list once loading has ended without entries.
QWidget *HistoryView::buildEmptyCard()
{
    m_emptyCard = new QFrame(this);
    m_emptyCard->setObjectName(u"historyEmpty"_s);
    AppTheme::setRole(m_emptyCard, ThemeRole::card);
    auto *layout = new QVBoxLayout(m_emptyCard);
    layout->setContentsMargins(24, 40, 24, 40);
    layout->setSpacing(10);
    auto *icon = new PlainLabel(m_emptyCard);
    icon->setPixmap(lineIcon(LineIcon::microphone, fainter(palette().color(QPalette::PlaceholderText), 0.6)).pixmap(48, 48));
    m_emptyTitle = newLabel(m_emptyCard, u"historyEmptyTitle"_s, 15, QFont::DemiBold);
    m_emptyDescription = newLabel(m_emptyCard, u"historyEmptyDescription"_s, 13);
    m_emptyDescription->setWordWrap(true);
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    AppTheme::setRole(m_emptyDescription, ThemeRole::secondaryText);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    layout->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    layout->addWidget(m_emptyDescription);
    return m_emptyCard;
}

// Brings the view in line with the store. An open editor keeps its typed text as long as its entry
// still exists, since its field is not filled again here.
void HistoryView::refresh()
{
    const QList<TranscriptionItem> items = m_services.transcriptions.items();
    m_model->setEntries(items, m_services.i18n, m_services.clock.now());
    // Has to follow setEntries(), so that rowOfEntry() answers for the new rows. A negative row
    // means that the edited entry is gone.
    if (m_editingId && m_model->rowOfEntry(*m_editingId) < 0)
        closeEditor();
    // The reader is loaded again only if the entry's text has changed, because setting the same
    // text would drop the user's selection.
    if (m_readingId) {
        const int row = m_model->rowOfEntry(*m_readingId);
        if (row < 0)
            closeReader();
        else if (m_reader->toPlainText() != m_model->row(row).item.text)
            openReader(*m_readingId);
    }
    // While loading, only the busy bar shows. Afterwards, three entries show the list and none
    // show the card. The button for clearing depends on the entries alone, so it can also be
    // visible during a load.
    const bool loading = m_services.transcriptions.isLoading();
    m_loadingRow->setVisible(loading);
    m_list->setVisible(!loading && !items.isEmpty());
    m_emptyCard->setVisible(!loading && items.isEmpty());
    m_clearAll->setVisible(!items.isEmpty());
    refreshTexts();
    // Placed last, when the rows and the visibility of the widgets around the list are settled.
    placeEditor();
    placeReader();
}

// Renews texts, icons and notices without touching the model or the overlays, so it may run at any
// time while an entry is being corrected.
void HistoryView::refreshTexts()
{
    const I18nService &i18n = m_services.i18n;
    // Formatted once for the hotkey line, the error line and the empty card, so that all three
    // name the key alike.
    const QString hotkey = HotkeyUtils::formatHotkeyLabel(m_services.settings.dictationKey(), i18n.locale());
    m_title->setText(i18n.t(u"controlPanel.history.title"_s, u"Transkriptionsverlauf"_s));
    m_dictation->setEnglish(i18n.locale() == u"en"_s);
    m_hotkeyLine->setText(u"Hotkey: "_s + hotkey);
    setErrorLine(m_hotkeyUnavailable,
                 m_services.dictation.dictationKeyUnavailable() ? dictationKeyUnavailableText(i18n, hotkey) : QString());
    m_clearAll->setText(i18n.t(u"controlPanel.history.clearAll"_s, u"Alle löschen"_s));
    // Drawn anew on each call, so the icon takes the palette's button text colour of that moment.
    m_clearAll->setIcon(lineIcon(LineIcon::trash, palette().color(QPalette::ButtonText)));
    m_notice->setVisible(!m_services.settings.dataRetentionEnabled());
    m_noticeText->setText(i18n.t(u"controlPanel.history.dataRetentionDisabled"_s,
                                 u"Die lokale Verlaufsspeicherung ist deaktiviert. Neue Diktate werden nicht im "
                                 "Verlauf gespeichert."_s));
    m_emptyTitle->setText(i18n.t(u"controlPanel.history.emptyTitle"_s, u"Noch keine Transkriptionen"_s));
    m_emptyDescription->setText(
        i18n.t(u"controlPanel.history.emptyDescription"_s,
               u"Drücken Sie {{hotkey}} oder klicken Sie auf \"Neues Diktat\", um zu beginnen."_s,
               {{u"hotkey"_s, hotkey}}));
    m_save->setText(i18n.t(u"common.save"_s, u"Speichern"_s));
}

void HistoryView::onAction(HistoryEntryDelegate::Action action, qint64 id)
{
    // The entry may have been removed since its row was drawn. The action is then dropped.
    const int row = m_model->rowOfEntry(id);
    if (row < 0)
        return;
    // A copy, not a reference into the model, which stays valid even if an action leads to
    // refresh() and the model is refilled.
    const TranscriptionItem item = m_model->row(row).item;
    switch (action) {
    case HistoryEntryDelegate::Action::copy:
        m_services.desktop.copyToClipboard(item.text);
        Toast::show(this, m_services.i18n.t(u"controlPanel.history.copied"_s, u"In Zwischenablage kopiert"_s));
        break;
    case HistoryEntryDelegate::Action::edit:
        toggleEditor(id);
        break;
    case HistoryEntryDelegate::Action::showAudio:
        m_services.desktop.showAudioInFolder(id);
        break;
    case HistoryEntryDelegate::Action::remove:
        // The model is left alone here; the row goes with the next refresh() in which the store no
        // longer lists the entry.
        runDetached(m_services.transcriptions.removeTranscription(id), "Deleting a history entry");
        break;
    }
}

// Opens the editor on the entry, or closes it if it is already open there. There is a single
// editor: opening it on a second entry replaces the text typed for the first, which is not stored.
// The entry has to be in the model, which onAction() has checked.
void HistoryView::toggleEditor(qint64 id)
{
    if (m_editingId == id) {
        closeEditor();
        return;
    }
    if (m_readingId == id)
        closeReader();
    // Set before the text, because setPlainText() runs the textChanged handler. With the old id
    // still in place, the height of the new text would go to the previously edited entry.
    m_editingId = id;
    m_editorText->setPlainText(m_model->row(m_model->rowOfEntry(id)).item.text);
    m_delegate->setEditing(id, editorHeight());
    m_editor->show();
    // Lays the rows out now, with the room the editor needs, instead of at some later event.
    m_list->doItemsLayout();
    m_editorText->setFocus();
    m_editorText->moveCursor(QTextCursor::End);
}

void HistoryView::closeEditor()
{
    // Kept aside because the id has to be reset before the row's new height is announced, yet is
    // still needed to find that row.
    const std::optional<qint64> closed = m_editingId;
    m_editingId.reset();
    m_editor->hide();
    m_delegate->setEditing(std::nullopt, 0);
    if (closed) {
        // The signal makes the view ask for the row's height again. When refresh() closes the
        // editor of a deleted entry there is no row left, so nothing is announced.
        if (const int row = m_model->rowOfEntry(*closed); row >= 0)
            Q_EMIT m_delegate->sizeHintChanged(m_model->index(row));
    }
}

// Stores the trimmed text and closes the editor. A field holding only spaces trims to an empty
// text: nothing is stored, the entry keeps its old text and the editor closes all the same.
void HistoryView::saveCorrection()
{
    if (!m_editingId)
        return;
    const int row = m_model->rowOfEntry(*m_editingId);
    const QString text = m_editorText->toPlainText().trimmed();
    // The order of the conditions matters: storeCorrection() runs only for an entry that still has
    // a row and a text that is not empty, and only its failure leaves the editor open.
    if (row >= 0 && !text.isEmpty() && !storeCorrection(*m_editingId, text, m_model->row(row).item.rawText))
        return;
    closeEditor();
}

// A correction the database refuses keeps the editor open with the typed text.
bool HistoryView::storeCorrection(qint64 id, const QString &text, const std::optional<QString> &rawText)
{
    try {
        // A refusal arrives as an exception. The raw text is handed on as the entry holds it; only
        // the text is the user's.
        m_services.transcriptions.updateTranscription(id, text, rawText);
    } catch (const std::exception &error) {
        qCWarning(lcUi) << "A history correction could not be stored:" << error.what();
        setErrorLine(m_saveError,
            m_services.i18n.t(u"controlPanel.history.saveFailed"_s,
                u"Die Korrektur konnte nicht gespeichert werden (Datenbank gesperrt oder Datenträger voll). Ihr Text "
                "bleibt im Feld; bitte versuchen Sie es erneut."_s));
        return false;
    }
    // Removes the message a failed earlier attempt may have left.
    setErrorLine(m_saveError, {});
    return true;
}

void HistoryView::clearAll()
{
    const I18nService &i18n = m_services.i18n;
    // Filled by position, so the order of the four texts matters.
    const ConfirmQuestion question {
        i18n.t(u"controlPanel.history.clearAll"_s, u"Alle löschen"_s),
        i18n.t(u"controlPanel.history.clearAllQuestion"_s,
               u"Alle Einträge des Verlaufs und alle gespeicherten Audiodateien löschen?"_s),
        i18n.t(u"common.cancel"_s, u"Abbrechen"_s), i18n.t(u"common.delete"_s, u"Löschen"_s)};
    // Only a confirmed question starts the clearing, which runs detached; the model is not emptied
    // here.
    if (m_confirmClearAll(this, question))
        runDetached(m_services.transcriptions.clearAll(), "Clearing the history");
}

// Used both for the room the delegate reserves in the row and for the editor's own geometry, so
// the two agree.
int HistoryView::editorHeight() const
{
    return fittedTextFieldHeight(m_editorText, 1, maximumEditorLines);
}

// Takes position and width from the row but the height from the text. Without an edited entry the
// geometry stays as it is.
void HistoryView::placeEditor()
{
    if (const std::optional<QRect> area = textArea(m_editingId))
        m_editor->setGeometry(QRect(area->topLeft(), QSize(area->width(), editorHeight())));
}

// Where the list draws the entry's text.
std::optional<QRect> HistoryView::textArea(std::optional<qint64> id) const
{
    // No id and an id without a row both end as a negative row, so callers need just one check.
    const int row = id ? m_model->rowOfEntry(*id) : -1;
    if (row < 0)
        return std::nullopt;
    const QRect rect = m_list->visualRect(m_model->index(row));
    return rect.adjusted(HistoryEntryDelegate::cardPadding, HistoryEntryDelegate::textTop,
                         -HistoryEntryDelegate::cardPadding, -HistoryEntryDelegate::verticalPadding);
}

// A read-only text over the entry under the pointer, drawn exactly where the list draws that
// entry's text, so that the user can select part of it and copy it. The list itself stays a
// painted list, fast with thousands of entries.
QTextEdit *HistoryView::buildReader()
{
    auto *reader = new QTextEdit(m_list->viewport());
    reader->setObjectName(u"historyReader"_s);
    reader->setReadOnly(true);
    // Set after setReadOnly(), which chooses interaction flags of its own.
    reader->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    reader->setFrameShape(QFrame::NoFrame);
    // A scroll bar would narrow the text and break its lines elsewhere than in the painted text
    // beneath.
    reader->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reader->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    reader->setWordWrapMode(QTextOption::WordWrap);
    // The default margin would shift the text away from where the list paints it.
    reader->document()->setDocumentMargin(0);
    reader->setFont(m_delegate->textFont());
    reader->setStyleSheet(u"QTextEdit#historyReader { background: transparent; }"_s);
    reader->viewport()->setAutoFillBackground(false);
    reader->viewport()->setCursor(Qt::IBeamCursor);
    reader->hide();
    return reader;
}

// A selection stays where it was made until a press elsewhere in the list.
void HistoryView::followPointer(const QModelIndex &index)
{
    if (!index.isValid() || (m_reader->isVisible() && m_reader->textCursor().hasSelection()))
        return;
    const HistoryRow &row = m_model->row(index.row());
    // Other kinds of row have no entry text, and the edited entry is covered by the editor.
    // Closing the reader here keeps it from staying behind on the row the pointer has left.
    if (row.kind != HistoryRow::Kind::entry || row.item.id == m_editingId) {
        closeReader();
        return;
    }
    // Entering the same entry again leaves the reader as it is.
    if (row.item.id != m_readingId)
        openReader(row.item.id);
}

// Also called by refresh() to load a changed text. The id has to belong to a row of the model.
void HistoryView::openReader(qint64 id)
{
    m_readingId = id;
    m_reader->setPlainText(m_model->row(m_model->rowOfEntry(id)).item.text);
    // Gives each line the delegate's line height, so both texts run level. Every paragraph is a
    // block of its own, hence the selection of the whole document, and it has to follow
    // setPlainText(), which replaces the blocks.
    QTextBlockFormat lines;
    lines.setLineHeight(m_delegate->textLineHeight(), QTextBlockFormat::FixedHeight);
    QTextCursor all(m_reader->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(lines);
    m_delegate->setReading(id);
    placeReader();
    m_reader->show();
    // Repaints the rows, since the delegate now has another entry marked as being read.
    m_list->viewport()->update();
}

void HistoryView::closeReader()
{
    // The pointer can cross many rows without a reader; this return spares a repaint for each.
    if (!m_readingId)
        return;
    m_readingId.reset();
    m_reader->hide();
    m_reader->clear();
    m_delegate->setReading(std::nullopt);
    m_list->viewport()->update();
}

void HistoryView::placeReader()
{
    // The reader fills the whole text area, unlike the editor, which has a height of its own.
    if (const std::optional<QRect> area = textArea(m_readingId))
        m_reader->setGeometry(*area);
}
