/*
 * Shows the notes of a folder in a column beside an editor for the active note, with the note
 * store as the single source of both. User actions call the store, and its change signal runs
 * refresh(), which renews texts, folders, rows and the editor. Typing takes the same way, so
 * syncActiveNote() fills the fields only when another note becomes active and leaves the text
 * under the cursor alone. Formatting by the language model runs as a coroutine that checks the
 * note again after the wait, before it writes the answer. m_loadingFields marks changes the
 * program makes to the fields, so that they are not written back as typing.
 */
#include "ui/notes/personal_notes_view.h"

#include "core/assistant/language_model/reasoning_service.h"
#include "core/notes/note_store.h"
#include "core/platform/desktop_integration_service.h"
#include "core/platform/i18n_service.h"
#include "core/platform/prompts.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "ui/notes/new_folder_dialog.h"
#include "ui/shell/theme.h"
#include "ui/widgets/line_icons.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/widgets.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Also sets the width to which NoteListRow breaks its preview.
constexpr int listColumnWidth = 280;

QFrame *divider(QWidget *parent, Qt::Orientation orientation = Qt::Horizontal)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

void setPixelFont(QWidget *widget, int pixelSize, QFont::Weight weight = QFont::Normal)
{
    QFont font = widget->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    widget->setFont(font);
}

QToolButton *iconButton(QWidget *parent, const QString &name, const QIcon &icon, const QString &toolTip)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setIcon(icon);
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    return button;
}

// The two folders every database starts with keep their stored names, which the note mirror's
// folders carry, and show in the interface language. They come first in every folder list and
// are never renamed or removed; folder names are unique, so no other folder bears their names.
QString folderDisplayName(const FolderItem &folder, qsizetype position, const I18nService &i18n)
{
    // Position and name both have to match. A first folder with any other name is shown as it is
    // stored.
    if (position == 0 && folder.name == u"Personal"_s)
        return i18n.t(u"notes.folders.personal"_s, u"Persönlich"_s);
    if (position == 1 && folder.name == u"Recordings"_s)
        return i18n.t(u"notes.folders.recordings"_s, u"Aufnahmen"_s);
    return folder.name;
}

// The text broken into at most `lines` lines of the width, the last one cut with an ellipsis.
QString elideToLines(const QString &text, const QFont &font, int width, int lines)
{
    // Replaces one character by one. The layout and the mid() calls below both work on this
    // string, so the positions of the lines fit.
    const QString flat = QString(text).replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    QStringList shown;
    layout.beginLayout();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With two lines, the first is what the layout fits into the width, while the second takes
        // the whole rest of the text and lets elidedText() cut it. A text that ends in the first
        // line leaves no valid second one, and the loop stops.
        if (i == lines - 1)
            shown << QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
        else
            shown << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return shown.join(u'\n');
}

// A label that shows its text cut with an ellipsis at its current width.
class ElidedLabel final : public PlainLabel {
public:
    using PlainLabel::PlainLabel;

    void setFullText(const QString &text)
    {
        // Rows are filled again on every refresh; an unchanged title needs no new cut.
        if (text == m_full)
            return;
        m_full = text;
        elide();
    }
    const QString &fullText() const { return m_full; }

protected:
    // The cut depends on the width, so it is made again from the full text at every new size.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(0, width()))); }

    // Kept apart from the label's own text, which is only the cut version and could not be widened
    // again.
    QString m_full;
};

} // namespace

// One entry of the note list: the title, the start of the text and a delete button.
class NoteListRow final : public QFrame {
public:
    // The row holds the store by reference and calls it directly for selecting and deleting. It
    // does not change its own look on a click; that comes back through show().
    NoteListRow(NoteStore &notes, QWidget *parent)
        : QFrame(parent)
        , m_notes(notes)
    {
        setObjectName(u"noteRow"_s);
        setAutoFillBackground(true);
        setCursor(Qt::PointingHandCursor);
        m_title = new ElidedLabel(this);
        m_title->setObjectName(u"noteRowTitle"_s);
        m_preview = new PlainLabel(this);
        m_preview->setObjectName(u"noteRowPreview"_s);
        setPixelFont(m_preview, 12);
        AppTheme::setRole(m_preview, ThemeRole::secondaryText);
        m_delete = iconButton(this, u"deleteNoteButton"_s, style()->standardIcon(QStyle::SP_TrashIcon), {});
        // Rows are reused by position, so after a deletion the same button stands for the note
        // that moved up, and the second click of a double click would reach that one.
        ignoreDoubleClicks(m_delete);
        // Reads m_id at the moment of the click, because show() may have given the row another
        // note since.
        connect(m_delete, &QToolButton::clicked, this, [this] { m_notes.deleteNote(m_id); });

        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(m_title);
        texts->addWidget(m_preview);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 8, 6, 8);
        layout->addLayout(texts, 1);
        layout->addWidget(m_delete, 0, Qt::AlignVCenter);
    }

    // Fills the row with a note, possibly a different one each time. For this type the name hides
    // QWidget::show().
    void show(const NoteItem &note, bool active, const QString &emptyPreview)
    {
        m_id = note.id;
        m_title->setFullText(note.title);
        setPixelFont(m_title, 13, active ? QFont::DemiBold : QFont::Medium);
        // A note of nothing but spaces and line breaks counts as empty and gets the substitute
        // text. The preview is broken at 280 - 60 = 220 pixels, independent of the row's current
        // width.
        const QString preview = note.content.trimmed();
        m_preview->setText(elideToLines(preview.isEmpty() ? emptyPreview : preview, m_preview->font(),
                                        listColumnWidth - 60, 2));
        setBackgroundRole(active ? QPalette::Highlight : QPalette::Base);
        setForegroundRole(active ? QPalette::HighlightedText : QPalette::Text);
        // On the highlight both lines take its text colour: the usual ones are unreadable there.
        m_title->setForegroundRole(active ? QPalette::HighlightedText : QPalette::WindowText);
        // The property still holds the previous state here, so the role is set only when it
        // changes. On the first call it is unset and reads as false, which fits the role given in
        // the constructor.
        if (active != property("active").toBool())
            AppTheme::setRole(m_preview, active ? ThemeRole::selectedSecondaryText : ThemeRole::secondaryText);
        setProperty("active", active);
    }

    qint64 noteId() const { return m_id; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Selects the note only if the left button is released inside the row; dragging out of it
        // before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_notes.setActiveNoteId(m_id);
        QFrame::mouseReleaseEvent(event);
    }

private:
    NoteStore &m_notes;
    qint64 m_id = 0;
    ElidedLabel *m_title = nullptr;
    QLabel *m_preview = nullptr;
    QToolButton *m_delete = nullptr;
};

// The services are held by reference and have to outlive the view, as does the language service
// that the folder question captures. The columns are built before the first refresh(), which
// writes to the widgets of both.
PersonalNotesView::PersonalNotesView(Services services, QWidget *parent)
    : QWidget(parent)
    , m_notes(services.notes)
    , m_settings(services.settings)
    , m_i18n(services.i18n)
    , m_reasoning(services.reasoning)
    , m_desktop(services.desktop)
    , m_askFolderName([&i18n = services.i18n](QWidget *parent) { return NewFolderDialog::ask(i18n, parent); })
{
    setObjectName(u"personalNotesView"_s);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildListColumn());
    layout->addWidget(divider(this, Qt::Vertical));
    layout->addWidget(buildEditorColumn(), 1);

    connect(&m_notes, &NoteStore::changed, this, &PersonalNotesView::refresh);
    connect(&m_i18n, &I18nService::changed, this, &PersonalNotesView::refresh);
    refresh();
}

PersonalNotesView::~PersonalNotesView() = default;

QWidget *PersonalNotesView::buildListColumn()
{
    auto *column = new QWidget(this);
    column->setFixedWidth(listColumnWidth);
    m_folderFilter = new QComboBox(column);
    m_folderFilter->setObjectName(u"folderFilter"_s);
    // Sizes the box by the minimum length instead of its longest entry, so a long folder name does
    // not ask for more than the fixed column offers.
    m_folderFilter->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_folderFilter->setMinimumContentsLength(8);
    // activated() is sent only for a choice by the user, so setting the index in
    // refreshFolderFilter() does not come back as a change of folder.
    connect(m_folderFilter, &QComboBox::activated, this, [this](int index) {
        // The entry for all folders carries an invalid value, which becomes no folder id.
        const QVariant folder = m_folderFilter->itemData(index);
        m_notes.setActiveFolderId(folder.isValid() ? std::optional(folder.toLongLong()) : std::nullopt);
    });
    // The tool tips of this button and the next are left empty; refresh() sets them in the current
    // language.
    QToolButton *newFolder = iconButton(column, u"newFolderButton"_s, style()->standardIcon(QStyle::SP_FileDialogNewFolder), {});
    m_newFolder = newFolder;
    connect(newFolder, &QToolButton::clicked, this, &PersonalNotesView::showCreateFolderDialog);
    m_newNote = iconButton(column, u"newNoteButton"_s, style()->standardIcon(QStyle::SP_FileIcon), {});
    connect(m_newNote, &QToolButton::clicked, this, [this] { m_notes.createNote(); });

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    header->setSpacing(0);
    header->addWidget(m_folderFilter, 1);
    header->addSpacing(6);
    header->addWidget(newFolder);
    header->addWidget(m_newNote);

    auto *rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    // Pushes the rows to the top. It has to stay the last item, and refreshList() inserts new rows
    // in front of it.
    m_rows->addStretch();
    m_list = new QScrollArea(column);
    m_list->setObjectName(u"noteList"_s);
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the widget, which was created without a parent for that
    // reason.
    m_list->setWidget(rows);
    m_emptyList = new PlainLabel(column);
    m_emptyList->setObjectName(u"emptyList"_s);
    m_emptyList->setAlignment(Qt::AlignCenter);
    m_emptyList->setWordWrap(true);
    AppTheme::setRole(m_emptyList, ThemeRole::secondaryText);
    m_saveError = createErrorLine(column);
    m_saveError->setObjectName(u"notesSaveError"_s);
    m_saveError->setContentsMargins(12, 8, 12, 8);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider(column));
    layout->addWidget(m_saveError);
    layout->addWidget(m_list, 1);
    // Shares its place with the list above; refreshList() makes one of the two visible and hides
    // the other.
    layout->addWidget(m_emptyList, 1);
    return column;
}

// The page for the time when no note is active. Its texts come from refresh().
QWidget *PersonalNotesView::buildEmptyEditor()
{
    auto *page = new QWidget(this);
    auto *icon = new PlainLabel(page);
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(44, 44, QIcon::Disabled));
    icon->setAlignment(Qt::AlignCenter);
    m_noSelection = new PlainLabel(page);
    m_noSelection->setAlignment(Qt::AlignCenter);
    m_noSelection->setWordWrap(true);
    AppTheme::setRole(m_noSelection, ThemeRole::secondaryText);
    m_createNote = new QPushButton(style()->standardIcon(QStyle::SP_FileIcon), {}, page);
    m_createNote->setObjectName(u"createNoteButton"_s);
    connect(m_createNote, &QPushButton::clicked, this, [this] { m_notes.createNote(); });
    auto *layout = new QVBoxLayout(page);
    layout->addStretch();
    layout->addWidget(icon);
    layout->addSpacing(12);
    layout->addWidget(m_noSelection);
    layout->addSpacing(16);
    layout->addWidget(m_createNote, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

QWidget *PersonalNotesView::buildEditorColumn()
{
    m_editorPages = new QStackedWidget(this);
    m_editorPages->setObjectName(u"editorPages"_s);
    // The order of the pages counts: syncActiveNote() selects 0 for this page and 1 for the editor
    // added below.
    m_editorPages->addWidget(buildEmptyEditor());

    auto *editor = new QWidget(m_editorPages);
    m_title = new QLineEdit(editor);
    m_title->setObjectName(u"noteTitle"_s);
    m_title->setFrame(false);
    m_title->setStyleSheet(u"QLineEdit { border: none; background: transparent; }"_s);
    setPixelFont(m_title, 22, QFont::DemiBold);
    // Writes each change of the title to the note loaded into the fields, not to whichever note
    // the store holds as active, since the two differ for a moment while the selection changes.
    // Text filled in by the program is skipped.
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_loadingFields && m_syncedNoteId)
            m_notes.updateNote(*m_syncedNoteId, {.title = text});
    });
    m_enhance = new QPushButton(editor);
    m_enhance->setObjectName(u"enhanceButton"_s);
    AppTheme::setRole(m_enhance, ThemeRole::outlinedButton);
    connect(m_enhance, &QPushButton::clicked, this,
            [this] { runDetached(enhanceActiveNote(), "Note formatting"); });
    QToolButton *copy = iconButton(editor, u"copyNoteButton"_s, lineIcon(LineIcon::copy, palette().color(QPalette::ButtonText)), {});
    m_copy = copy;
    // Copies what stands in the field.
    connect(copy, &QToolButton::clicked, this,
            [this] { runDetached(m_desktop.writeClipboard(m_content->toPlainText()), "Copying a note"); });
    m_notice = new PlainLabel(editor);
    m_notice->setObjectName(u"enhanceNotice"_s);
    m_notice->setWordWrap(true);
    m_notice->hide();
    AppTheme::setRole(m_notice, ThemeRole::errorText);
    m_content = new QPlainTextEdit(editor);
    m_content->setObjectName(u"noteContent"_s);
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setStyleSheet(u"QPlainTextEdit { border: none; background: transparent; }"_s);
    // The same two conditions as for the title; the update names only the content.
    connect(m_content, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_loadingFields && m_syncedNoteId)
            m_notes.updateNote(*m_syncedNoteId, {.content = m_content->toPlainText()});
    });

    auto *header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(m_title, 1);
    header->addWidget(m_enhance);
    header->addSpacing(8);
    header->addWidget(copy);
    auto *layout = new QVBoxLayout(editor);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    layout->addLayout(header);
    layout->addWidget(divider(editor));
    layout->addWidget(m_notice);
    layout->addWidget(m_content, 1);
    m_editorPages->addWidget(editor);
    return m_editorPages;
}

// Runs after every change of the store or the language, hence also while the user types. It
// therefore sets texts in place and does not rebuild the editor.
void PersonalNotesView::refresh()
{
    m_newNote->setToolTip(m_i18n.t(u"notes.newNote"_s, u"Neue Notiz"_s));
    m_newFolder->setToolTip(m_i18n.t(u"notes.newFolder"_s, u"Neuer Ordner"_s));
    m_emptyList->setText(m_i18n.t(u"notes.empty"_s, u"Keine Notizen im Ordner"_s));
    // The message follows the store's state, so it disappears with the first refresh after writing
    // works again.
    setErrorLine(m_saveError, m_notes.writeFailed()
        ? m_i18n.t(u"notes.saveFailed"_s, u"Die Änderung konnte nicht gespeichert werden (Datenbank gesperrt oder "
                                           "Datenträger voll). Ihr Text bleibt stehen; bitte versuchen Sie es erneut."_s)
        : QString());
    m_noSelection->setText(
        m_i18n.t(u"notes.noSelection"_s, u"Wählen Sie eine Notiz aus oder erstellen Sie eine neue Notiz."_s));
    m_createNote->setText(m_i18n.t(u"notes.createNote"_s, u"Neue Notiz erstellen"_s));
    m_title->setPlaceholderText(m_i18n.t(u"notes.titlePlaceholder"_s, u"Notiztitel…"_s));
    setPlaceholder(m_content, m_i18n.t(u"notes.contentPlaceholder"_s, u"Notizinhalt oder diktierte Dokumentation…"_s));
    m_copy->setToolTip(m_i18n.t(u"notes.copy"_s, u"Notiz kopieren"_s));
    // This call and the next hand back the current state unchanged; their purpose is to write the
    // button text and the notice again in the present language.
    setEnhancing(m_enhancing);
    showNotice(m_shownNotice);
    refreshFolderFilter();
    refreshList();
    syncActiveNote();
}

void PersonalNotesView::refreshFolderFilter()
{
    // Labels and values run in parallel, and entry 0 stands for all folders. A first folder stored
    // as "Personal" with three notes becomes entry 1, with the translated name followed by " (3)".
    QStringList labels {m_i18n.t(u"notes.allFolders"_s, u"Alle Ordner"_s)};
    QVariantList values {QVariant()};
    const QHash<qint64, qint64> counts = m_notes.folderCounts();
    const QList<FolderItem> folders = m_notes.folders();
    for (qsizetype i = 0; i < folders.size(); ++i) {
        const FolderItem &folder = folders.at(i);
        labels << folderDisplayName(folder, i, m_i18n) + u" ("_s + QString::number(counts.value(folder.id, 0)) + u')';
        values << folder.id;
    }
    // Silences the box while its entries are changed, so that states in between reach no listener.
    const QSignalBlocker blocker(m_folderFilter);
    // Changes the entries in place instead of clearing the box. If it holds two entries and four
    // are needed, the first two get new texts and two are appended; surplus ones are removed from
    // the end below.
    for (int i = 0; i < labels.size(); ++i) {
        if (i == m_folderFilter->count())
            m_folderFilter->addItem(labels.at(i), values.at(i));
        m_folderFilter->setItemText(i, labels.at(i));
        m_folderFilter->setItemData(i, values.at(i));
    }
    while (m_folderFilter->count() > labels.size())
        m_folderFilter->removeItem(m_folderFilter->count() - 1);
    const std::optional<qint64> active = m_notes.activeFolderId();
    // findData() returns -1 for a folder that is not in the box; the lower limit of 0 turns that
    // into the entry for all folders.
    m_folderFilter->setCurrentIndex(std::max(0, active ? m_folderFilter->findData(*active) : 0));
}

// Rows are reused by position, so a keystroke only changes the texts of the edited note's row.
void PersonalNotesView::refreshList()
{
    const QList<NoteItem> notes = m_notes.filteredNotes();
    const std::optional<qint64> active = m_notes.activeNoteId();
    const QString emptyPreview = m_i18n.t(u"notes.emptyNote"_s, u"Leere Notiz"_s);
    while (m_rowWidgets.size() < notes.size()) {
        auto *row = new NoteListRow(m_notes, m_rows->parentWidget());
        // The last item of the layout is the stretch, so one before the end puts the row below the
        // existing ones and above the stretch.
        m_rows->insertWidget(m_rows->count() - 1, row);
        m_rowWidgets << row;
    }
    while (m_rowWidgets.size() > notes.size())
        delete m_rowWidgets.takeLast();
    // Every row gets its note anew, since a change of folder or order may put another note at its
    // position. Without an active note the comparison is false for each row and none is
    // highlighted.
    for (qsizetype i = 0; i < notes.size(); ++i)
        m_rowWidgets.at(i)->show(notes.at(i), notes.at(i).id == active, emptyPreview);
    m_emptyList->setVisible(notes.isEmpty());
    m_list->setVisible(!notes.isEmpty());
}

// Chooses the page and loads the fields when the active note has changed. A note that merely has
// new content in the store is not loaded again, which keeps cursor and undo history during typing;
// finishEnhancing() therefore puts the formatted text into the field itself.
void PersonalNotesView::syncActiveNote()
{
    const std::optional<NoteItem> note = m_notes.activeNote();
    const std::optional<qint64> id = note ? std::optional(note->id) : std::nullopt;
    m_editorPages->setCurrentIndex(note ? 1 : 0);
    if (id == m_syncedNoteId)
        return;
    m_syncedNoteId = id;
    // Setting the texts sends the same signals as typing. Without the flag, loading a note would
    // at once write it back to the store.
    m_loadingFields = true;
    m_title->setText(note ? note->title : QString());
    m_content->setPlainText(note ? note->content : QString());
    m_loadingFields = false;
    // A notice speaks of the note it arose from and must not stand over the next one.
    showNotice(std::nullopt);
}

// Flag, button state and button text change together here. The flag also keeps enhanceActiveNote()
// from starting a second run.
void PersonalNotesView::setEnhancing(bool enhancing)
{
    m_enhancing = enhancing;
    m_enhance->setEnabled(!enhancing);
    m_enhance->setText(enhancing ? m_i18n.t(u"notes.formatting"_s, u"Formatiert…"_s)
                                 : u"✨ "_s + m_i18n.t(u"notes.format"_s, u"KI-Formatierung"_s));
}

QCoro::Task<> PersonalNotesView::enhanceActiveNote()
{
    const std::optional<NoteItem> note = m_notes.activeNote();
    // Does nothing without an active note, for a note of blanks only, or while another run is
    // under way.
    if (!note || note->content.trimmed().isEmpty() || m_enhancing)
        co_return;
    // Set before the first wait, so that a further click already finds the run in progress.
    setEnhancing(true);
    showNotice(std::nullopt);
    ReasoningConfig config;
    config.systemPrompt = PromptConfig::resolvePrompt(m_i18n, PromptKind::cleanup, m_settings.agentName(),
                                                      m_settings.customDictionary(), m_settings.uiLanguage(),
                                                      m_settings.preferredLanguage());
    config.temperature = 0.3;
    // Remembered because the user may open another note before the answer arrives.
    const qint64 id = note->id;
    // The work gets the store, the service and a copy of the text as arguments and uses nothing of
    // the view. Only the function below touches widgets.
    QCoro::Task<FormatResult> work = formatNote(m_notes, m_reasoning, std::move(config), id, note->content);
    std::function<void(const std::optional<FormatResult> &)> finish = [this, id](const auto &result) {
        finishEnhancing(id, result);
    };
    co_await awaitForScreen<FormatResult>(this, std::move(work), std::move(finish));
}

// Sends the text to the language model and stores the answer if the note is still what was sent.
// The text and the configuration are taken by value, because a coroutine's parameters have to last
// beyond its first wait.
QCoro::Task<PersonalNotesView::FormatResult> PersonalNotesView::formatNote(NoteStore &notes,
                                                                           ReasoningService &reasoning,
                                                                           ReasoningConfig config, qint64 noteId,
                                                                           QString sent)
{
    const ReasoningService::CleanUpResult cleaned = co_await reasoning.cleanUpText(sent, std::move(config));
    const QString &answer = cleaned.text;
    // An empty answer must not wipe the note, so nothing is written.
    if (answer.trimmed().isEmpty())
        co_return FormatResult {};
    // Read again after the wait, during which the note may have been deleted or edited.
    const std::optional<NoteItem> current = notes.note(noteId);
    if (!current)
        co_return FormatResult {};
    // If "abc" was sent and the note meanwhile reads "abcd", the typed text wins: the answer goes
    // back to the caller with its outcome but is not stored.
    if (current->content != sent)
        co_return FormatResult {FormatOutcome::keptTypedText, answer, cleaned.offline};
    notes.updateNote(noteId, {.content = answer, .enhancedContent = answer});
    co_return FormatResult {FormatOutcome::stored, answer, cleaned.offline};
}

void PersonalNotesView::finishEnhancing(qint64 noteId, const std::optional<FormatResult> &result)
{
    // Comes before the checks, so the button is released even if there is no result or another
    // note is open.
    setEnhancing(false);
    // With another note in the fields, neither the answer nor a notice belongs on the screen; a
    // stored answer is loaded when its note is opened again.
    if (!result || m_syncedNoteId != noteId)
        return;
    // The store already has the answer, but syncActiveNote() skipped the field because the note is
    // the same. The flag keeps this from being written back as typing, and an equal text is left
    // alone so the cursor stays put.
    if (result->outcome == FormatOutcome::stored && m_content->toPlainText() != result->answer) {
        m_loadingFields = true;
        m_content->setPlainText(result->answer);
        m_loadingFields = false;
    }
    // Unstored answers are reported whether or not the model was reached; the offline notice
    // appears only for a text that was stored. Other results show nothing.
    if (result->outcome == FormatOutcome::keptTypedText)
        showNotice(Notice::changedWhileFormatting);
    else if (result->outcome == FormatOutcome::stored && result->offline)
        showNotice(Notice::formattedOffline);
}

// Remembers the notice as a value and not as text, so that refresh() can word it again after a
// change of language.
void PersonalNotesView::showNotice(std::optional<Notice> notice)
{
    m_shownNotice = notice;
    m_notice->setText(notice ? noticeText(*notice) : QString());
    m_notice->setVisible(notice.has_value());
}

QString PersonalNotesView::noticeText(Notice notice) const
{
    switch (notice) {
    case Notice::changedWhileFormatting:
        return m_i18n.t(u"notes.changedWhileFormatting"_s,
                        u"Die Notiz wurde während der KI-Formatierung geändert. Ihr Text bleibt erhalten; starten Sie "
                        u"die Formatierung bei Bedarf erneut."_s);
    case Notice::formattedOffline:
        // The address is read from the settings when the notice is worded, so a later refresh
        // shows the one then set.
        return m_i18n.t(u"notes.formattedOffline"_s,
                        u"Das Sprachmodell war nicht erreichbar ({{url}}). Die Notiz wurde nur offline bereinigt "
                        u"(Füllwörter, Leerzeichen, Satzanfang). Prüfen Sie, ob Ollama läuft, und formatieren Sie "
                        u"erneut."_s,
                        {{u"url"_s, m_settings.ollamaBaseUrl()}});
    }
    // Reached only by a value outside the cases above, which the function still has to answer.
    return {};
}

void PersonalNotesView::showCreateFolderDialog()
{
    const std::optional<QString> name = m_askFolderName(this);
    // A cancelled question gives no name, and a name of spaces trims to nothing; neither creates a
    // folder. The name is trimmed here as well, because the question is a replaceable function
    // that need not do so.
    if (name && !name->trimmed().isEmpty())
        m_notes.createFolder(name->trimmed());
}
