/*
 * Holds the notes, folders and counts that the screens show and passes note changes on to the
 * database and the mirror. Creating, updating and deleting a note share one path: the write runs
 * inside store(), and only when it succeeds are the list and counts brought up to date, a mirror
 * rebuild scheduled and changed() sent. The active note and the folder filter are plain ids,
 * resolved against the loaded list when asked for.
 */
#include "core/notes/note_store.h"

#include "core/notes/markdown_mirror_service.h"
#include "foundation/log_categories.h"

#include <QDebug>
#include <QScopeGuard>

#include <algorithm>

using namespace Qt::StringLiterals;

NoteStore::NoteStore(DatabaseService &database, MarkdownMirrorService &mirror, QObject *parent)
    : QObject(parent)
    , m_database(database)
    , m_mirror(mirror)
{
}

NoteStore::~NoteStore() = default;

QList<NoteItem> NoteStore::filteredNotes() const
{
    if (!m_activeFolderId)
        return m_notes;
    QList<NoteItem> filtered;
    std::copy_if(m_notes.cbegin(), m_notes.cend(), std::back_inserter(filtered),
                 [this](const NoteItem &note) { return note.folderId == m_activeFolderId; });
    return filtered;
}

std::optional<NoteItem> NoteStore::activeNote() const
{
    // Empty as well when the active id is not in the list.
    return m_activeNoteId ? note(*m_activeNoteId) : std::nullopt;
}

std::optional<NoteItem> NoteStore::note(qint64 id) const
{
    const auto found = std::find_if(m_notes.cbegin(), m_notes.cend(), [id](const NoteItem &note) { return note.id == id; });
    return found == m_notes.cend() ? std::nullopt : std::optional(*found);
}

bool NoteStore::isListed(qint64 id) const
{
    return note(id).has_value();
}

QCoro::Task<> NoteStore::initialize()
{
    Q_EMIT changed();
    {
        // Sends changed() if one of the three reads throws, while the exception travels on.
        // Dismissed after the last read, so that success notifies once, at the end.
        auto notifyOnFailure = qScopeGuard([this] { Q_EMIT changed(); });
        m_folders = m_database.getFolders();
        m_notes = m_database.getNotes();
        m_folderCounts = m_database.getFolderNoteCounts();
        notifyOnFailure.dismiss();
    }
    if (!m_activeNoteId && !m_notes.isEmpty())
        m_activeNoteId = m_notes.first().id;
    Q_EMIT changed();
    co_return;
}

void NoteStore::setActiveNoteId(std::optional<qint64> id)
{
    if (id && !isListed(*id)) {
        if (const std::optional<NoteItem> stored = m_database.getNote(*id))
            m_notes << *stored;
    }
    m_activeNoteId = id;
    Q_EMIT changed();
}

void NoteStore::setActiveFolderId(std::optional<qint64> id)
{
    m_activeFolderId = id;
    // Needs the new filter to be set already. The active note stays if the filter shows it, else
    // the first shown one takes over: with notes 5 and 8 shown and 3 active, 5 becomes active.
    const QList<NoteItem> filtered = filteredNotes();
    if (filtered.isEmpty())
        m_activeNoteId.reset();
    else if (std::none_of(filtered.cbegin(), filtered.cend(),
                          [this](const NoteItem &note) { return note.id == m_activeNoteId; }))
        m_activeNoteId = filtered.first().id;
    Q_EMIT changed();
}

bool NoteStore::store(const std::function<void()> &write)
{
    try {
        write();
    } catch (const std::exception &error) {
        qCWarning(lcNotes) << "A change to the notes could not be stored:" << error.what();
        m_writeFailed = true;
        Q_EMIT changed();
        return false;
    }
    // Success sends no signal from here; the callers do so once their lists are updated.
    m_writeFailed = false;
    return true;
}

std::optional<NoteItem> NoteStore::createNote()
{
    // A new note goes into the filtered folder, without a filter into the first folder, and
    // without folders into none.
    std::optional<qint64> folder = m_activeFolderId;
    if (!folder && !m_folders.isEmpty())
        folder = m_folders.first().id;
    std::optional<NoteItem> created;
    if (!store([&] { created = m_database.saveNote(QString::fromUtf8(newNoteTitle), folder); }))
        return std::nullopt;
    m_notes.prepend(*created);
    reloadCounts();
    m_activeNoteId = created->id;
    startMirrorRebuild();
    Q_EMIT changed();
    return created;
}

std::optional<FolderItem> NoteStore::createFolder(const QString &name)
{
    const std::optional<FolderItem> created = m_database.createFolder(name);
    if (!created)
        return std::nullopt;
    // Read again as a whole, so the list has the database's order. No mirror rebuild follows,
    // since the mirror creates folders only for notes it writes.
    m_folders = m_database.getFolders();
    reloadCounts();
    Q_EMIT changed();
    return created;
}

std::optional<NoteItem> NoteStore::updateNote(qint64 id, const NoteUpdate &update)
{
    std::optional<NoteItem> updated;
    if (!store([&] { updated = m_database.updateNote(id, update); }) || !updated)
        return std::nullopt;
    // Replaced where it stands: an edited note does not move up until the list is loaded again.
    std::replace_if(m_notes.begin(), m_notes.end(), [id](const NoteItem &note) { return note.id == id; }, *updated);
    reloadCounts();
    startMirrorRebuild();
    Q_EMIT changed();
    return updated;
}

void NoteStore::deleteNote(qint64 id)
{
    if (!store([&] { m_database.deleteNote(id); }))
        return;
    m_notes.removeIf([id](const NoteItem &note) { return note.id == id; });
    reloadCounts();
    // Runs after the removal, so the deleted note cannot be picked again. With 9, 7 and 5 listed,
    // no filter and 7 active, deleting 7 makes 9 active.
    if (m_activeNoteId == id) {
        const QList<NoteItem> filtered = filteredNotes();
        m_activeNoteId = filtered.isEmpty() ? std::nullopt : std::optional(filtered.first().id);
    }
    startMirrorRebuild();
    Q_EMIT changed();
}

QList<NoteItem> NoteStore::search(const QString &query)
{
    // Results are not added to the list; setActiveNoteId() does that for the one that is opened.
    return m_database.searchNotes(query);
}

void NoteStore::reloadCounts()
{
    m_folderCounts = m_database.getFolderNoteCounts();
}

void NoteStore::startMirrorRebuild()
{
    m_mirror.scheduleRebuild();
}
