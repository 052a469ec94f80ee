#pragma once

#include "core/platform/app_models.h"
#include "foundation/clock.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SqliteDatabase;

// The fields of a new history row besides the ones the database fills in.
struct NewTranscription {
    QString text {};
    std::optional<QString> provider {};
    std::optional<QString> rawText {};
    std::optional<qint64> audioDurationMs {};
    bool hasAudio = false;
    std::optional<QString> model {};
};

// The fields of a note an update may change; an absent one keeps its stored value.
struct NoteUpdate {
    std::optional<QString> content {};
    std::optional<QString> enhancedContent {};
    std::optional<QString> title {};
};

// The one owner of the local SQLite database "transcriptions.db" in the application data folder:
// the schema, the history and dictionary operations, and the reset of user data. When the file
// cannot be used, the run goes on with an in-memory database with the same schema, and
// isInMemoryFallback() tells the screens that nothing of this run will be kept.
class DatabaseService final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DatabaseService)

public:
    static constexpr int transcriptionListLimit = 200;
    static constexpr int minimumLearnedTokenLength = 3;
    static constexpr int noteListLimit = 200;
    static constexpr int noteSearchLimit = 20;

    explicit DatabaseService(QString appDataDir, const Clock &clock = Clock::system());
    ~DatabaseService() override;

    // Local time without zone, YYYY-MM-DDTHH:MM:SS.mmm, plus three digits of microseconds when
    // they are not zero.
    static QString localIsoTimestamp(std::chrono::system_clock::time_point time);
    // The tokens a text is learned from, in order, duplicates included.
    static QStringList extractTokens(const QString &text);

    // Opens the database file, creating the folder (owner-only) and the file (owner-only) when
    // missing and taking the rights of group and others from existing ones; falls back to memory
    // on any failure. A write waits a few seconds for another connection's write to end. Does
    // nothing once a database is open.
    QCoro::Task<> init();
    // Replaces the connection by a fresh in-memory database with the full schema.
    void initInMemory();
    // The open connection. A use before init() opens the database file as init() would.
    SqliteDatabase &rawDb();

    const QString &databasePath() const { return m_databasePath; }
    bool isInMemoryFallback() const { return m_inMemory; }
    QString nowTimestamp() const;

    // Empties history, notes, dictionary and agent tables; folders and local users stay. No
    // deleted text stays readable in the database file, its write-ahead log or its index.
    void resetAllAppData();

    TranscriptionItem saveTranscription(const NewTranscription &transcription);
    std::optional<TranscriptionItem> getTranscriptionById(qint64 id);
    QList<TranscriptionItem> getTranscriptions();
    std::optional<TranscriptionItem> updateTranscriptionText(qint64 id, const QString &text,
                                                             const std::optional<QString> &rawText);
    void markTranscriptionHasAudio(qint64 id, std::optional<qint64> durationMs);
    // The stored audio of these rows, or of every row, is gone. The stored-audio service's own
    // bookkeeping: unlike the history's writes, neither notifies.
    void clearTranscriptionAudioFlags(const QList<qint64> &ids);
    void clearAllTranscriptionAudioFlags();
    void deleteTranscription(qint64 id);
    void clearTranscriptions();

    // Not deleted notes, most recently updated first.
    QList<NoteItem> getNotes(int limit = noteListLimit);
    // At most 20 notes: every word of the query as a word prefix in the full-text index, best
    // match first; when that finds nothing or fails, the notes holding the whole query as text.
    // A blank query gives the 20 most recently updated notes.
    QList<NoteItem> searchNotes(const QString &query);
    // The same search on any connection to a database with this schema, such as a worker's own.
    static QList<NoteItem> searchNotes(SqliteDatabase &db, const QString &query);
    // The full-text query of a trimmed search text: each word a quoted prefix term, joined by OR.
    static QString fullTextQuery(const QString &trimmedQuery);
    std::optional<NoteItem> getNote(qint64 id);
    // The ids of all not deleted notes.
    QSet<qint64> getNoteIds();
    // A new empty note; a blank title becomes "Untitled Note", no folder the first folder.
    NoteItem saveNote(const QString &title, std::optional<qint64> folderId);
    // Null when the note does not exist; nothing is written then.
    std::optional<NoteItem> updateNote(qint64 id, const NoteUpdate &update);
    bool deleteNote(qint64 id);
    // Default folders first, then by sort order and id.
    QList<FolderItem> getFolders();
    // Null, and nothing changed, for a blank name, a name that exists already or any failure.
    std::optional<FolderItem> createFolder(const QString &name);
    // The number of not deleted notes per folder id.
    QHash<qint64, qint64> getFolderNoteCounts();

    // Replaces the dictionary in one transaction; a failure inside rolls back to the previous
    // content, is printed and answered with false. Always notifies.
    bool setDictionary(const QStringList &words);
    QStringList getDictionary();
    // Adds the new words of an edited text (case-insensitively new, at least three UTF-16 units)
    // and returns them in order of first appearance.
    QStringList learnCorrections(const QString &before, const QString &edited);
    void undoLearnedCorrections(const QStringList &words);

Q_SIGNALS:
    void changed();

private:
    void openFile();
    void createSchema();
    void seedFolders();
    void createFullTextSearch();
    QList<TranscriptionItem> readTranscriptions(const QString &sql, const QVariantList &params);

    QString m_appDataDir;
    const Clock &m_clock;
    std::unique_ptr<SqliteDatabase> m_db;
    QString m_databasePath;
    bool m_inMemory = false;
};
