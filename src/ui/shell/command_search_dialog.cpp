/*
 * Fills one list from several sources as the user types and turns a click into a signal. Each edit
 * runs queryChanged(), which picks the notes, and showEntries(), which rebuilds the whole list;
 * sections, snippets and history are matched right there. Notes for a typed query come later from
 * searchNotes(), which then rebuilds the list once more. m_foundNotes carries the notes between
 * these steps, and every entry stores its kind and value for choose().
 */
#include "ui/shell/command_search_dialog.h"

#include "core/history/transcription_store.h"
#include "core/notes/note_search_service.h"
#include "core/notes/note_store.h"
#include "core/platform/i18n_service.h"
#include "core/settings/settings_store.h"
#include "foundation/async_tasks.h"
#include "ui/widgets/plain_text.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The value depends on the kind: the enum number for a view or settings section, the item's id for
// a note, snippet or history entry.
constexpr int kindRole = Qt::UserRole;
constexpr int valueRole = Qt::UserRole + 1;

// A line break separates title and detail within an entry, so stored text must not bring its own:
// "a\n\n  b" becomes "a b".
QString oneLine(const QString &text)
{
    return QString(text).replace(u'\n', u' ').simplified();
}

} // namespace

CommandSearchDialog::CommandSearchDialog(Services services, QWidget *parent)
    : QDialog(parent)
    , m_notes(services.notes)
    , m_noteSearch(services.noteSearch)
    , m_settings(services.settings)
    , m_transcriptions(services.transcriptions)
    , m_i18n(services.i18n)
{
    setObjectName(u"commandSearchDialog"_s);
    setWindowTitle(m_i18n.t(u"commandSearch.title"_s, u"Suche"_s));
    setMaximumSize(540, 520);
    resize(540, 520);
    m_field = new QLineEdit(this);
    m_field->setObjectName(u"commandSearchField"_s);
    m_field->setPlaceholderText(
        m_i18n.t(u"commandSearch.placeholder"_s, u"Notizen, Transkriptionen, Textbausteine oder Einstellungen suchen…"_s));
    m_field->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    m_field->setClearButtonEnabled(true);
    m_entries = new QListWidget(this);
    m_entries->setObjectName(u"commandSearchEntries"_s);
    m_entries->setFrameShape(QFrame::NoFrame);
    // Keeps the keyboard focus in the field when the list is clicked.
    m_entries->setFocusPolicy(Qt::NoFocus);
    m_entries->setTextElideMode(Qt::ElideRight);
    m_entries->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_entries->setUniformItemSizes(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(m_field);
    layout->addWidget(m_entries, 1);

    connect(m_field, &QLineEdit::textChanged, this, &CommandSearchDialog::queryChanged);
    connect(m_entries, &QListWidget::itemClicked, this, &CommandSearchDialog::choose);
    m_field->setFocus();
    // The field starts empty and has sent no change yet, so the first list is filled by hand.
    queryChanged();
}

CommandSearchDialog::~CommandSearchDialog() = default;

QString CommandSearchDialog::query() const
{
    return m_field->text().trimmed().toLower();
}

void CommandSearchDialog::queryChanged()
{
    const QString current = query();
    if (current.isEmpty()) {
        m_foundNotes = m_notes.notes().mid(0, notesWithoutQuery);
        // Should an answer still arrive, searchNotes() drops it, as its query is no longer the one
        // in the field.
        m_noteSearch.dropPending();
    } else {
        // The notes found for the query before do not match this one: none until its answer.
        m_foundNotes.clear();
        runDetached(searchNotes(current), "Command search");
    }
    showEntries();
}

// The query is taken by value: the coroutine outlives the call that started it, and a reference to
// the caller's string would dangle after the first suspension.
QCoro::Task<> CommandSearchDialog::searchNotes(QString query)
{
    const QPointer<CommandSearchDialog> alive(this);
    const std::optional<QList<NoteItem>> found = co_await m_noteSearch.search(query);
    // The dialog may have been destroyed during the wait, so alive is tested before this->query()
    // touches it. If "ab" was sent and the field now reads "abc", the answer for "ab" ends here.
    if (!alive || !found || query != this->query())
        co_return;
    m_foundNotes = found->mid(0, notesFound);
    showEntries();
}

void CommandSearchDialog::showEntries()
{
    const QString current = query();
    // An empty query is contained in every text, so without input the snippets and history below
    // show their first five items.
    const auto matches = [&current](const QString &text) { return text.toLower().contains(current); };
    m_entries->clear();

    // The navigation entries ignore the query, so the list is never empty.
    addHeading(m_i18n.t(u"commandSearch.headings.navigation"_s, u"NAVIGATION"_s));
    for (const ControlPanelSidebarNavItem &item : controlPanelNavItems())
        addEntry(EntryKind::view, static_cast<int>(item.view), m_i18n.t(item.labelKey, item.fallbackLabel));
    addEntry(EntryKind::settings, static_cast<int>(SettingsSectionType::general),
             m_i18n.t(u"commandSearch.openSettings"_s, u"Einstellungen öffnen"_s));

    const auto sectionLabel = [this](const SettingsSidebarItem &item) { return m_i18n.t(item.labelKey, item.fallbackLabel); };
    QList<SettingsSidebarItem> sections;
    // Skipped without a query, because matches() would then accept every section.
    if (!current.isEmpty())
        std::copy_if(settingsSidebarItems().cbegin(), settingsSidebarItems().cend(), std::back_inserter(sections),
                     [&matches, &sectionLabel](const SettingsSidebarItem &item) { return matches(sectionLabel(item)); });
    if (!sections.isEmpty()) {
        addHeading(m_i18n.t(u"commandSearch.headings.settings"_s, u"EINSTELLUNGEN"_s));
        for (const SettingsSidebarItem &item : std::as_const(sections))
            addEntry(EntryKind::settings, static_cast<int>(item.section), sectionLabel(item));
    }

    // Not filtered again: queryChanged() or searchNotes() has already chosen these notes and
    // limited their number.
    if (!m_foundNotes.isEmpty()) {
        addHeading(m_i18n.t(u"commandSearch.headings.notes"_s, u"NOTIZEN"_s));
        for (const NoteItem &note : std::as_const(m_foundNotes))
            addEntry(EntryKind::note, note.id, note.title, oneLine(note.content));
    }

    QList<DictationTextSnippet> snippets;
    for (const DictationTextSnippet &snippet : m_settings.dictationTextSnippets()) {
        // The size test comes first, so once five are found the remaining snippets are no longer
        // compared.
        if (snippets.size() < snippetsShown && (matches(snippet.trigger) || matches(snippet.text)))
            snippets << snippet;
    }
    if (!snippets.isEmpty()) {
        addHeading(m_i18n.t(u"commandSearch.headings.snippets"_s, u"TEXTBAUSTEINE"_s));
        for (const DictationTextSnippet &snippet : std::as_const(snippets))
            addEntry(EntryKind::snippet, snippet.id, snippet.trigger, oneLine(snippet.text));
    }

    QList<TranscriptionItem> history;
    for (const TranscriptionItem &item : m_transcriptions.items()) {
        if (history.size() < historyShown && matches(item.text))
            history << item;
    }
    if (!history.isEmpty()) {
        addHeading(m_i18n.t(u"commandSearch.headings.history"_s, u"VERLAUF"_s));
        for (const TranscriptionItem &item : std::as_const(history))
            addEntry(EntryKind::history, item.id, oneLine(item.text));
    }
}

void CommandSearchDialog::addHeading(const QString &text)
{
    auto *item = new QListWidgetItem(text, m_entries);
    // Without flags a heading is neither enabled nor selectable.
    item->setFlags(Qt::NoItemFlags);
    QFont font = m_entries->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    item->setFont(font);
    // The constructor above has already added the item, so a count of 1 means this is the first
    // heading. Later ones are made 34 px high to set their group apart from the one before.
    if (m_entries->count() > 1)
        item->setSizeHint(QSize(0, 34));
}

void CommandSearchDialog::addEntry(EntryKind kind, const QVariant &value, const QString &title, const QString &detail)
{
    // Views are missing here on purpose: they take their icon from the navigation list.
    static const QHash<EntryKind, QStyle::StandardPixmap> icons {
        {EntryKind::settings, QStyle::SP_FileDialogListView},
        {EntryKind::note, QStyle::SP_FileIcon},
        {EntryKind::snippet, QStyle::SP_FileDialogDetailedView},
        {EntryKind::history, QStyle::SP_BrowserReload},
    };
    // For a view the enum number serves as an index into controlPanelNavItems(), so that list must
    // keep the order of the enum values.
    const QIcon icon = kind == EntryKind::view
        ? lineIcon(controlPanelNavItems().at(value.toInt()).icon, palette().color(QPalette::Text))
        : style()->standardIcon(icons.value(kind));
    // Title and detail are shortened separately to 540 - 80 = 460 px; the tooltip below keeps the
    // full text of both.
    const QFontMetrics metrics(m_entries->font());
    const int width = maximumWidth() - 80;
    const QString text = detail.isEmpty() ? metrics.elidedText(title, Qt::ElideRight, width)
                                          : metrics.elidedText(title, Qt::ElideRight, width) + u'\n'
            + metrics.elidedText(detail, Qt::ElideRight, width);
    auto *item = new QListWidgetItem(icon, text, m_entries);
    item->setData(kindRole, static_cast<int>(kind));
    item->setData(valueRole, value);
    item->setToolTip(plainToolTip(detail.isEmpty() ? title : title + u'\n' + detail));
}

void CommandSearchDialog::choose(QListWidgetItem *item)
{
    // Kind and value are read before the dialog closes, so nothing after accept() depends on the
    // item.
    const auto kind = static_cast<EntryKind>(item->data(kindRole).toInt());
    const QVariant value = item->data(valueRole);
    // The note becomes the active one before navigate() is sent, so a notes page opened by that
    // signal can already find it.
    if (kind == EntryKind::note)
        m_notes.setActiveNoteId(value.toLongLong());
    accept();
    switch (kind) {
    case EntryKind::view:
        Q_EMIT navigate(static_cast<ControlPanelView>(value.toInt()));
        break;
    case EntryKind::settings:
        Q_EMIT openSettings(static_cast<SettingsSectionType>(value.toInt()));
        break;
    case EntryKind::note:
        Q_EMIT navigate(ControlPanelView::personalNotes);
        break;
    case EntryKind::snippet:
        Q_EMIT navigate(ControlPanelView::textSnippets);
        break;
    case EntryKind::history:
        Q_EMIT navigate(ControlPanelView::home);
        break;
    }
}
