#pragma once

#include "core/platform/app_models.h"
#include "core/platform/database_service.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

class MarkdownMirrorService;

// The observable personal notes: the most recently updated notes, the folders with their note
// counts, the active note shown in the editor and the folder filter. Every note change asks the
// Markdown mirror for a rewrite once typing pauses.
class NoteStore final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NoteStore)

public:
    static constexpr auto newNoteTitle = "Neue Notiz";

    NoteStore(DatabaseService &database, MarkdownMirrorService &mirror, QObject *parent = nullptr);
    ~NoteStore() override;

    QList<NoteItem> notes() const { return m_notes; }
    QList<FolderItem> folders() const { return m_folders; }
    QHash<qint64, qint64> folderCounts() const { return m_folderCounts; }
    std::optional<qint64> activeNoteId() const { return m_activeNoteId; }
    std::optional<qint64> activeFolderId() const { return m_activeFolderId; }
    // All notes without a filter, else the notes of the filtered folder, in list order.
    QList<NoteItem> filteredNotes() const;
    std::optional<NoteItem> activeNote() const;
    // The listed note of this id.
    std::optional<NoteItem> note(qint64 id) const;

    // Loads folders, notes and counts; keeps the active note and the filter, making the first
    // note active when none is. A failure notifies and is rethrown; what was loaded stays.
    QCoro::Task<> initialize();
    // A note beyond the loaded ones (a search found it) is read and listed at the end.
    void setActiveNoteId(std::optional<qint64> id);
    void setActiveFolderId(std::optional<qint64> id);
    // The changes below leave the store as it was when the database refuses them (a full disk, a
    // locked or read-only file): the failure is printed, writeFailed() tells the screens, which
    // keep what the user typed, and the next stored change clears it.
    std::optional<NoteItem> createNote();
    std::optional<FolderItem> createFolder(const QString &name);
    std::optional<NoteItem> updateNote(qint64 id, const NoteUpdate &update);
    void deleteNote(qint64 id);
    bool writeFailed() const { return m_writeFailed; }
    QList<NoteItem> search(const QString &query);

Q_SIGNALS:
    void changed();

private:
    // Runs the write; false, and notified, when the database refused it.
    bool store(const std::function<void()> &write);
    void reloadCounts();
    void startMirrorRebuild();
    bool isListed(qint64 id) const;

    DatabaseService &m_database;
    MarkdownMirrorService &m_mirror;
    QList<NoteItem> m_notes;
    QList<FolderItem> m_folders;
    QHash<qint64, qint64> m_folderCounts;
    std::optional<qint64> m_activeNoteId;
    std::optional<qint64> m_activeFolderId;
    bool m_writeFailed = false;
};
