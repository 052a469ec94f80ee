/*
 * Keeps the dictation history, notes, folders and dictionary in one SQLite database and answers
 * the queries on them. init opens the file, or rawDb does so on first use; when the file cannot be
 * used, the same schema is created in memory and the run goes on there. The methods then share
 * that one connection, and those that change content emit changed, while clearing audio flags does
 * not. Triggers keep the index notes_fts in step with the notes; searchNotes asks that index first
 * and falls back to plain LIKE matching.
 */
#include "core/platform/database_service.h"

#include "foundation/log_categories.h"
#include "foundation/owner_only_folder.h"
#include "foundation/sqlite_database.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

const auto databaseFileName = u"transcriptions.db"_s;
constexpr auto ownerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
// How long a write waits for another connection (a second program, a backup tool) to finish its
// own before it fails with "database is locked".
constexpr int busyTimeoutMs = 5000;

void requireOwnerOnlyFolder(const QString &path)
{
    // The exception takes openFile to its fallback in memory, so nothing is stored in a folder
    // with the wrong rights.
    if (!createOwnerOnlyFolder(path))
        throw std::runtime_error(QString(u"cannot create the folder "_s + path).toStdString());
}

// The folder, the database and the files SQLite keeps beside it, as an older build, a copy or a
// restore may have left them. New journal, WAL and shared-memory files take the database's mode.
void restrictDatabaseFilesToOwner(const QString &folder, const QString &databasePath)
{
    restrictToOwner(folder);
    // The empty suffix stands for the database file itself.
    for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s, u"-journal"_s})
        restrictToOwner(databasePath + suffix);
}

// Creates a missing database file as an empty owner-only file before SQLite opens it (an empty
// file is an empty database). SQLite gives its journal and WAL files the same mode.
void createOwnerOnlyFile(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    // NewOnly makes the open fail when the file has appeared since the first check. The second
    // check then accepts that file, so two programs starting together do not both need to create
    // it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnlyFile) && !QFileInfo::exists(path))
        throw std::runtime_error(QString(u"cannot create "_s + path + u": "_s + file.errorString()).toStdString());
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// These statements run at every opening, and IF NOT EXISTS leaves a table that is already there
// untouched: a column added here does not reach existing databases without a migration.
// CURRENT_TIMESTAMP is UTC, whereas the inserts for transcriptions, notes and folders pass local
// time, so an insert that omits these columns would mix two clocks in one table.
const QStringList coreTables = {
    uR"(CREATE TABLE IF NOT EXISTS transcriptions (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        text TEXT NOT NULL,
        raw_text TEXT,
        timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        has_audio INTEGER NOT NULL DEFAULT 0,
        audio_duration_ms INTEGER,
        provider TEXT,
        model TEXT,
        status TEXT NOT NULL DEFAULT 'completed',
        error_message TEXT,
        error_code TEXT,
        client_transcription_id TEXT,
        cloud_id TEXT,
        sync_status TEXT DEFAULT 'pending',
        deleted_at TEXT
    ))"_s,
    uR"(CREATE TABLE IF NOT EXISTS custom_dictionary (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        word TEXT NOT NULL UNIQUE,
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP
    ))"_s,
    uR"(CREATE TABLE IF NOT EXISTS folders (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL UNIQUE,
        is_default INTEGER NOT NULL DEFAULT 0,
        sort_order INTEGER NOT NULL DEFAULT 0,
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        client_folder_id TEXT,
        cloud_id TEXT,
        sync_status TEXT DEFAULT 'pending',
        deleted_at TEXT
    ))"_s,
    uR"(CREATE TABLE IF NOT EXISTS notes (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        title TEXT NOT NULL DEFAULT 'Untitled Note',
        content TEXT NOT NULL DEFAULT '',
        enhanced_content TEXT,
        enhancement_prompt TEXT,
        enhanced_at_content_hash TEXT,
        note_type TEXT NOT NULL DEFAULT 'personal',
        source_file TEXT,
        audio_duration_seconds REAL,
        folder_id INTEGER REFERENCES folders(id),
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        client_note_id TEXT,
        cloud_id TEXT,
        sync_status TEXT DEFAULT 'pending',
        deleted_at TEXT
    ))"_s,
};

// The option that gives the full-text index its own lists of the words beginning with one to six
// letters, the lengths people type before a word is whole: without it a prefix term merges the
// lists of every word it begins, and a search for one letter reads nearly the whole index.
const auto fullTextPrefixOption = u"prefix='1 2 3 4 5 6'"_s;

// The full-text index over the notes, kept in step by triggers; it holds no text of its own.
const QStringList fullTextSearch = {
    uR"(CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
        title, content, enhanced_content, content='notes', content_rowid='id', )"_s
        + fullTextPrefixOption + u")"_s,
    uR"(CREATE TRIGGER IF NOT EXISTS notes_fts_insert AFTER INSERT ON notes BEGIN
        INSERT INTO notes_fts (rowid, title, content, enhanced_content)
        VALUES (new.id, new.title, new.content, COALESCE(new.enhanced_content, ''));
    END)"_s,
    uR"(CREATE TRIGGER IF NOT EXISTS notes_fts_update AFTER UPDATE ON notes BEGIN
        INSERT INTO notes_fts (notes_fts, rowid, title, content, enhanced_content)
        VALUES ('delete', old.id, old.title, old.content, COALESCE(old.enhanced_content, ''));
        INSERT INTO notes_fts (rowid, title, content, enhanced_content)
        VALUES (new.id, new.title, new.content, COALESCE(new.enhanced_content, ''));
    END)"_s,
    uR"(CREATE TRIGGER IF NOT EXISTS notes_fts_delete AFTER DELETE ON notes BEGIN
        INSERT INTO notes_fts (notes_fts, rowid, title, content, enhanced_content)
        VALUES ('delete', old.id, old.title, old.content, COALESCE(old.enhanced_content, ''));
    END)"_s,
};

// SQLite carries out the cascade from conversations to messages only on a connection with
// foreign_keys switched on. resetAllAppData deletes the messages itself, before the conversations,
// which works with either setting.
const QStringList agentAndAccountTables = {
    uR"(CREATE TABLE IF NOT EXISTS agent_conversations (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        title TEXT NOT NULL DEFAULT 'Untitled',
        note_id INTEGER,
        archived_at DATETIME,
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        client_conversation_id TEXT,
        cloud_id TEXT,
        sync_status TEXT DEFAULT 'pending',
        deleted_at TEXT
    ))"_s,
    uR"(CREATE TABLE IF NOT EXISTS agent_messages (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        conversation_id INTEGER NOT NULL REFERENCES agent_conversations(id) ON DELETE CASCADE,
        role TEXT NOT NULL,
        content TEXT NOT NULL,
        metadata TEXT,
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP
    ))"_s,
    uR"(CREATE TABLE IF NOT EXISTS local_users (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        name TEXT NOT NULL,
        normalized_name TEXT NOT NULL UNIQUE,
        password_hash TEXT NOT NULL,
        password_salt TEXT NOT NULL,
        created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
    ))"_s,
    uR"(CREATE TABLE IF NOT EXISTS speaker_profiles (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        display_name TEXT NOT NULL,
        email TEXT,
        embedding BLOB NOT NULL,
        sample_count INTEGER DEFAULT 1,
        created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
        updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
    ))"_s,
    uR"(CREATE TABLE IF NOT EXISTS speaker_mappings (
        note_id INTEGER NOT NULL,
        speaker_id TEXT NOT NULL,
        profile_id INTEGER,
        display_name TEXT NOT NULL,
        PRIMARY KEY (note_id, speaker_id)
    ))"_s,
};

} // namespace

// Opens nothing yet; the database is opened by init or by the first call of rawDb.
DatabaseService::DatabaseService(QString appDataDir, const Clock &clock)
    : m_appDataDir(std::move(appDataDir))
    , m_clock(clock)
{
}

DatabaseService::~DatabaseService() = default;

QString DatabaseService::localIsoTimestamp(std::chrono::system_clock::time_point time)
{
    using namespace std::chrono;
    // The text has milliseconds from Qt and, when they are not zero, three more digits for the
    // microseconds: 5 ms ends in ".005", and 5 ms with 42 µs in ".005042". Both lengths sort
    // correctly as text, which the ordering by updated_at relies on. The time is local and carries
    // no offset.
    const auto sinceEpoch = duration_cast<microseconds>(time.time_since_epoch());
    // floor rounds down for times before 1970 as well, which keeps micros between 0 and 999.
    const auto millis = floor<milliseconds>(sinceEpoch);
    const auto micros = (sinceEpoch - millis).count();
    QString text = QDateTime::fromMSecsSinceEpoch(millis.count()).toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz"_s);
    if (micros != 0)
        text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QStringList DatabaseService::extractTokens(const QString &text)
{
    // Hyphens, apostrophes and underscores belong to a token, so "don't re-enter" gives two
    // tokens. Other punctuation and spaces divide.
    static const QRegularExpression token(u"[\\p{L}\\p{N}_\\-']+"_s);
    QStringList tokens;
    for (const QRegularExpressionMatch &match : token.globalMatch(text))
        tokens << match.captured(0);
    return tokens;
}

QCoro::Task<> DatabaseService::init()
{
    // Does nothing once a connection exists, so a database set up by initInMemory is not replaced.
    // The body awaits nothing: the opening runs in one go on the calling thread.
    if (!m_db)
        openFile();
    co_return;
}

void DatabaseService::initInMemory()
{
    // openFile can arrive here with a file connection whose schema failed, and that one has to be
    // closed first. An error from here on is not caught, since there is no further fallback.
    m_db.reset();
    m_db = SqliteDatabase::openInMemory();
    m_databasePath = QString::fromLatin1(SqliteDatabase::inMemoryPath);
    m_inMemory = true;
    createSchema();
}

SqliteDatabase &DatabaseService::rawDb()
{
    // Opening late takes the same way as init, with the same fallback to memory.
    if (!m_db) {
        qCWarning(lcPlatform) << "The database was used before its start-up step; opening it now";
        openFile();
    }
    return *m_db;
}

QString DatabaseService::nowTimestamp() const
{
    return localIsoTimestamp(m_clock.systemNow());
}

void DatabaseService::openFile()
{
    const QString path = QDir(m_appDataDir).filePath(databaseFileName);
    try {
        // The order matters: folder and files get their rights before SQLite opens them, so no
        // text is written to a file that others can read. createSchema comes last because it works
        // on m_db.
        requireOwnerOnlyFolder(m_appDataDir);
        restrictDatabaseFilesToOwner(m_appDataDir, path);
        createOwnerOnlyFile(path);
        m_db = SqliteDatabase::open(path);
        // The timeout belongs to the connection, not to the file, so it is set again at each
        // opening, and before the schema statements, which may themselves have to wait.
        m_db->query(u"PRAGMA busy_timeout = %1;"_s.arg(busyTimeoutMs));
        m_databasePath = path;
        m_inMemory = false;
        createSchema();
    } catch (const std::exception &error) {
        qCWarning(lcPlatform).noquote() << "The database file" << path
                             << "could not be used; this run keeps its history, notes and dictionary in memory"
                                " only and loses them at exit:"
                             << error.what();
        // Any standard exception from the steps above ends here, one from the schema included. The
        // file stays on disk as it is, so a later start can try it again.
        initInMemory();
    }
}

void DatabaseService::createSchema()
{
    SqliteDatabase &db = *m_db;
    try {
        // With a write-ahead log, readers can go on while another connection writes. A database in
        // memory keeps its own journal mode without raising an error.
        db.query(u"PRAGMA journal_mode = WAL;"_s);
    } catch (const SqliteError &error) {
        qCDebug(lcPlatform) << "Write-ahead log unavailable, keeping the default journal:" << error.what();
    }
    // The notes table must exist before the full-text step, whose triggers are attached to it, and
    // folders before seedFolders.
    for (const QString &statement : coreTables)
        db.execute(statement);
    // An SQLite without FTS5 refuses the virtual table. As that statement comes first in the list,
    // a new database is left without triggers that would make every write to a note fail.
    try {
        createFullTextSearch();
    } catch (const SqliteError &error) {
        qCDebug(lcPlatform) << "Full-text search unavailable, note search uses plain matching:" << error.what();
    }
    for (const QString &statement : agentAndAccountTables)
        db.execute(statement);
    seedFolders();
}

// A database file from an older build has an index without the prefix lists: it is built anew
// from the notes, in one transaction, so that the first search finds what the old one did.
void DatabaseService::createFullTextSearch()
{
    SqliteDatabase &db = *m_db;
    const SqliteResult existing = db.query(u"SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'notes_fts'"_s);
    // sqlite_master holds the CREATE statement as text, so the option's exact wording serves as
    // the version mark. Changing fullTextPrefixOption makes existing indexes count as outdated and
    // rebuilds them at the next opening.
    const bool outdated = !existing.rows.isEmpty()
        && !existing.rows.first().value(u"sql"_s).toString().contains(fullTextPrefixOption);
    if (!outdated) {
        for (const QString &statement : fullTextSearch)
            db.execute(statement);
        return;
    }
    // Before the commit the file still has the old index, so an interruption between the drop and
    // the refill does not leave the notes without one.
    SqliteTransaction transaction(db);
    // Triggers on notes belong to that table and survive the drop; IF NOT EXISTS then passes over
    // those already there.
    db.execute(u"DROP TABLE notes_fts"_s);
    for (const QString &statement : fullTextSearch)
        db.execute(statement);
    // The new index starts empty, and the triggers cover later changes only. With content='notes',
    // this command reads the existing texts from the notes table.
    db.execute(u"INSERT INTO notes_fts (notes_fts) VALUES ('rebuild')"_s);
    transaction.commit();
    qCDebug(lcPlatform) << "The note search index was rebuilt with prefix lists";
}

void DatabaseService::seedFolders()
{
    SqliteDatabase &db = *m_db;
    const SqliteResult count = db.query(u"SELECT COUNT(*) as count FROM folders"_s);
    // Rows with deleted_at set count as well, so the two folders are created only in a table
    // without any row.
    if (count.rows.first().value(u"count"_s).toLongLong() != 0)
        return;
    const QString now = nowTimestamp();
    const auto insert = db.prepare(
        u"INSERT INTO folders (name, is_default, sort_order, created_at, updated_at, client_folder_id) "
        "VALUES (?, 1, ?, ?, ?, ?)"_s);
    // The sort order 0 puts this folder first in getFolders, which makes it the one saveNote picks
    // when no folder is given.
    insert->execute({u"Personal"_s, 0, now, now, newUuid()});
    insert->execute({u"Recordings"_s, 1, now, now, newUuid()});
}

namespace {

// The write-ahead log still holds the pages as they were before the reset: it is copied into the
// database and emptied, the database rewritten without free pages, and the log emptied again.
void removeDeletedTextFromFiles(SqliteDatabase &db)
{
    try {
        const auto checkpoint = [&db] {
            // A blocked checkpoint is reported in the result row rather than as an error: the
            // first column is 0 when it ran through and 1 when it was blocked.
            const SqliteResult result = db.query(u"PRAGMA wal_checkpoint(TRUNCATE)"_s);
            if (!result.rows.isEmpty() && result.rows.first().values().value(0).toInt() != 0)
                qCWarning(lcPlatform) << "The database log could not be emptied: another connection is reading";
        };
        checkpoint();
        // SQLite refuses VACUUM inside a transaction, so the caller must not have one open.
        db.execute(u"VACUUM"_s);
        // In write-ahead mode VACUUM puts the rewritten pages into the log first; this second run
        // moves them into the database file.
        checkpoint();
    } catch (const SqliteError &error) {
        qCWarning(lcPlatform) << "The database file could not be compacted after the reset:" << error.what();
    }
}

} // namespace

void DatabaseService::resetAllAppData()
{
    // Folders, local accounts and the speaker tables keep their rows. The deletions are not one
    // transaction, so if one fails, the earlier ones remain in effect.
    SqliteDatabase &db = rawDb();
    // Freed pages are overwritten with zeros, so the deleted text is not left in them.
    db.execute(u"PRAGMA secure_delete = ON"_s);
    // Each on its own; deleting the notes also empties their full-text entries through the trigger.
    for (const QString &statement :
         {u"DELETE FROM transcriptions"_s, u"DELETE FROM notes"_s, u"DELETE FROM custom_dictionary"_s,
          u"DELETE FROM agent_messages"_s, u"DELETE FROM agent_conversations"_s})
        db.execute(statement);
    // The full-text index keeps the words of deleted notes until it is rebuilt.
    db.execute(u"INSERT INTO notes_fts (notes_fts) VALUES ('rebuild')"_s);
    // The rows are gone at this point, so listeners can reload without depending on the
    // compacting, whose failure is merely logged.
    Q_EMIT changed();
    removeDeletedTextFromFiles(db);
    db.execute(u"PRAGMA secure_delete = OFF"_s);
}


TranscriptionItem DatabaseService::saveTranscription(const NewTranscription &transcription)
{
    SqliteDatabase &db = rawDb();
    // One reading of the clock fills both timestamp and created_at, so the two are equal in a new
    // row.
    const QString now = nowTimestamp();
    db.execute(u"INSERT INTO transcriptions (text, raw_text, timestamp, created_at, has_audio, audio_duration_ms, "
               "provider, model, status, error_message, error_code, client_transcription_id) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
               {transcription.text, sqliteNullable(transcription.rawText), now, now, transcription.hasAudio ? 1 : 0,
                sqliteNullable(transcription.audioDurationMs), sqliteNullable(transcription.provider),
                sqliteNullable(transcription.model), u"completed"_s, QVariant(), QVariant(), newUuid()});
    // Reading the row back gives the caller the values as stored. lastInsertRowId refers to the
    // latest insert on this connection, so no other insert may come in between.
    const std::optional<TranscriptionItem> saved = getTranscriptionById(db.lastInsertRowId());
    if (!saved)
        throw SqliteError(u"the saved history row could not be read back"_s, 0);
    Q_EMIT changed();
    return *saved;
}

std::optional<TranscriptionItem> DatabaseService::getTranscriptionById(qint64 id)
{
    // Unlike getTranscriptions, this also finds a row that has deleted_at set.
    const QList<TranscriptionItem> items = readTranscriptions(u"SELECT * FROM transcriptions WHERE id = ?"_s, {id});
    return items.isEmpty() ? std::nullopt : std::optional(items.first());
}

QList<TranscriptionItem> DatabaseService::getTranscriptions()
{
    // Sorting by id follows the order of saving, so a changed system clock does not reorder the
    // list.
    return readTranscriptions(
        u"SELECT * FROM transcriptions WHERE deleted_at IS NULL ORDER BY id DESC LIMIT ?"_s, {transcriptionListLimit});
}

std::optional<TranscriptionItem> DatabaseService::updateTranscriptionText(qint64 id, const QString &text,
                                                                          const std::optional<QString> &rawText)
{
    // Without a raw text the stored one is kept, so this method cannot reset it to null.
    if (rawText)
        rawDb().execute(u"UPDATE transcriptions SET text = ?, raw_text = ? WHERE id = ?"_s, {text, *rawText, id});
    else
        rawDb().execute(u"UPDATE transcriptions SET text = ? WHERE id = ?"_s, {text, id});
    // An unknown id updates no row and gives no value here; changed is emitted all the same.
    std::optional<TranscriptionItem> updated = getTranscriptionById(id);
    Q_EMIT changed();
    return updated;
}

void DatabaseService::markTranscriptionHasAudio(qint64 id, std::optional<qint64> durationMs)
{
    // COALESCE keeps the stored length when no duration is passed: a stored 4200 stays 4200 for an
    // unset value, while a passed 0 replaces it.
    rawDb().execute(
        u"UPDATE transcriptions SET has_audio = 1, audio_duration_ms = COALESCE(?, audio_duration_ms) WHERE id = ?"_s,
        {sqliteNullable(durationMs), id});
    Q_EMIT changed();
}

void DatabaseService::clearTranscriptionAudioFlags(const QList<qint64> &ids)
{
    if (ids.isEmpty())
        return;
    // One transaction changes the flags together and spares a commit for each row. No changed
    // signal follows, so a caller that shows the flags has to refresh them itself.
    SqliteTransaction transaction(rawDb());
    const auto clear = rawDb().prepare(u"UPDATE transcriptions SET has_audio = 0 WHERE id = ?"_s);
    for (const qint64 id : ids)
        clear->execute({id});
    transaction.commit();
}

void DatabaseService::clearAllTranscriptionAudioFlags()
{
    // Emits no changed either, like the variant for single ids.
    rawDb().execute(u"UPDATE transcriptions SET has_audio = 0"_s);
}

void DatabaseService::deleteTranscription(qint64 id)
{
    // Removes the row itself rather than setting deleted_at, so it cannot be restored from the
    // table.
    rawDb().execute(u"DELETE FROM transcriptions WHERE id = ?"_s, {id});
    Q_EMIT changed();
}

void DatabaseService::clearTranscriptions()
{
    rawDb().execute(u"DELETE FROM transcriptions"_s);
    Q_EMIT changed();
}

QList<TranscriptionItem> DatabaseService::readTranscriptions(const QString &sql, const QVariantList &params)
{
    const SqliteResult result = rawDb().query(sql, params);
    // Taken once for the whole result, so rows without a stored time share the same value.
    const QString readAt = nowTimestamp();
    QList<TranscriptionItem> items;
    items.reserve(result.rows.size());
    for (const SqliteRow &row : result.rows)
        items << TranscriptionItem::fromRow(row, readAt);
    return items;
}

bool DatabaseService::setDictionary(const QStringList &words)
{
    // Words are trimmed, blank ones dropped and exact repeats removed, the first one staying in
    // place. The comparison respects case: " Kernel", "", "Kernel" and "kernel" leave Kernel and
    // kernel.
    QStringList normalised;
    for (const QString &word : words) {
        const QString trimmed = word.trimmed();
        if (!trimmed.isEmpty())
            normalised << trimmed;
    }
    normalised.removeDuplicates();

    SqliteDatabase &db = rawDb();
    bool replaced = false;
    {
        // The blocks set the lifetimes: the insert statement is finished before the commit, and
        // the transaction is closed before changed is emitted, so a listener that uses the
        // database does not run inside it.
        SqliteTransaction transaction(db);
        try {
            db.execute(u"DELETE FROM custom_dictionary"_s);
            {
                const auto insert = db.prepare(u"INSERT OR IGNORE INTO custom_dictionary (word) VALUES (?)"_s);
                // Inserting in list order preserves the order of the words, because getDictionary
                // sorts by id.
                for (const QString &word : std::as_const(normalised))
                    insert->execute({word});
            }
            transaction.commit();
            replaced = true;
        } catch (const SqliteError &error) {
            qCWarning(lcPlatform) << "The dictionary could not be replaced; it keeps its previous words:" << error.what();
        }
    }
    // Emitted after a failure too; the return value is what tells the caller whether the words
    // were replaced.
    Q_EMIT changed();
    return replaced;
}

QStringList DatabaseService::getDictionary()
{
    QStringList words = rawDb().queryTexts(u"SELECT word FROM custom_dictionary ORDER BY id ASC"_s);
    // setDictionary stores no empty word, so this concerns rows written by other means.
    words.removeAll(QString());
    return words;
}

QStringList DatabaseService::learnCorrections(const QString &before, const QString &edited)
{
    const QStringList beforeTokens = extractTokens(before);
    const QStringList editedTokens = extractTokens(edited);
    if (beforeTokens.isEmpty() || editedTokens.isEmpty())
        return {};

    // Words are compared in lower case against both the old text and the dictionary. Changing "the
    // kernal" to "the kernel" offers kernel, while changing "berlin" to "Berlin" offers nothing.
    // Each new word must also reach the minimum length.
    QSet<QString> known;
    for (const QString &token : beforeTokens)
        known.insert(token.toLower());
    const QStringList dictionary = getDictionary();
    QSet<QString> inDictionary;
    for (const QString &word : dictionary)
        inDictionary.insert(word.toLower());

    QStringList learned;
    for (const QString &token : editedTokens) {
        if (token.size() < minimumLearnedTokenLength)
            continue;
        const QString lower = token.toLower();
        if (known.contains(lower) || inDictionary.contains(lower))
            continue;
        learned << token;
        // Recording the word at once keeps a second occurrence in the same text from being learned
        // again.
        inDictionary.insert(lower);
    }
    // setDictionary replaces the whole list, so the existing words have to be passed along; the
    // new ones go to the end.
    if (!learned.isEmpty())
        setDictionary(dictionary + learned);
    return learned;
}

void DatabaseService::undoLearnedCorrections(const QStringList &words)
{
    QSet<QString> undone;
    for (const QString &word : words)
        undone.insert(word.toLower());
    QStringList kept;
    for (const QString &word : getDictionary()) {
        // Matching ignores case, so undoing "Kernel" also removes an entry "kernel".
        if (!undone.contains(word.toLower()))
            kept << word;
    }
    setDictionary(kept);
}

namespace {

// The id breaks ties between equal update times, so repeated reads give the same order.
const auto notesInUpdateOrder =
    u"SELECT * FROM notes WHERE deleted_at IS NULL ORDER BY updated_at DESC, id DESC LIMIT ?"_s;

QList<NoteItem> readNotes(SqliteDatabase &db, const QString &sql, const SqliteParams &params)
{
    const SqliteResult result = db.query(sql, params);
    QList<NoteItem> notes;
    notes.reserve(result.rows.size());
    for (const SqliteRow &row : result.rows)
        notes << NoteItem::fromRow(row);
    return notes;
}

// Ranking costs a little for every matching note, so a term that matches tens of thousands of
// notes (a first letter, a common word) is ranked among its newest matches only; a query with
// fewer matches is ranked whole.
constexpr int rankedMatchLimit = 2'000;

// The id of the oldest note among the newest ranked matches, or 0 while there are no more matches
// than are ranked. The index hands out its matches newest first without ranking them.
qint64 oldestRankedMatch(SqliteDatabase &db, const QString &match)
{
    // With a limit of 2000 the offset is 1999, which picks the 2000th newest match. With 1999
    // matches or fewer there is no such row, and the 0 returned lets fullTextMatches take in every
    // positive id.
    const SqliteResult result = db.query(
        u"SELECT rowid AS id FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rowid DESC LIMIT 1 OFFSET ?"_s,
        {match, rankedMatchLimit - 1});
    return result.rows.isEmpty() ? 0 : result.rows.first().value(u"id"_s).toLongLong();
}

QList<NoteItem> fullTextMatches(SqliteDatabase &db, const QString &trimmedQuery)
{
    try {
        const QString match = DatabaseService::fullTextQuery(trimmedQuery);
        // The lower bound on rowid cuts the matches down before they are sorted by rank, where
        // FTS5 gives better matches smaller values. The triggers index notes whatever their
        // deleted_at says, so marked notes must be filtered out here.
        return readNotes(db,
                         u"SELECT n.* FROM notes n JOIN notes_fts fts ON n.id = fts.rowid WHERE notes_fts MATCH ? "
                         "AND fts.rowid >= ? AND n.deleted_at IS NULL ORDER BY rank LIMIT ?"_s,
                         {match, oldestRankedMatch(db, match), DatabaseService::noteSearchLimit});
    } catch (const SqliteError &error) {
        qCDebug(lcPlatform) << "Full-text note search failed, matching plain text instead:" << error.what();
        // searchNotes treats an empty list as no match and goes on to plain matching, so an error
        // here does not end the search.
        return {};
    }
}

} // namespace

QList<NoteItem> DatabaseService::getNotes(int limit)
{
    // SQLite takes a negative limit as no limit at all.
    return readNotes(rawDb(), notesInUpdateOrder, {limit});
}

QSet<qint64> DatabaseService::getNoteIds()
{
    QSet<qint64> ids;
    for (const SqliteRow &row : rawDb().query(u"SELECT id FROM notes WHERE deleted_at IS NULL"_s).rows)
        ids.insert(row.value(u"id"_s).toLongLong());
    return ids;
}

QList<NoteItem> DatabaseService::searchNotes(const QString &query)
{
    return searchNotes(rawDb(), query);
}

QList<NoteItem> DatabaseService::searchNotes(SqliteDatabase &db, const QString &query)
{
    const QString trimmed = query.trimmed();
    // A blank search shows the most recently updated notes instead of nothing.
    if (trimmed.isEmpty())
        return readNotes(db, notesInUpdateOrder, {noteSearchLimit});
    const QList<NoteItem> matches = fullTextMatches(db, trimmed);
    if (!matches.isEmpty())
        return matches;
    // Reached when the index found nothing or failed. The index matches the beginnings of words,
    // whereas this pattern also finds text inside them, such as "otes" in "notes". By default LIKE
    // ignores case for ASCII letters only, so "ä" does not find "Ä".
    const QString pattern = u'%' + trimmed + u'%';
    return readNotes(db,
                     u"SELECT * FROM notes WHERE deleted_at IS NULL AND (title LIKE ? OR content LIKE ? "
                     "OR COALESCE(enhanced_content, '') LIKE ?) ORDER BY updated_at DESC LIMIT ?"_s,
                     {pattern, pattern, pattern, noteSearchLimit});
}

QString DatabaseService::fullTextQuery(const QString &trimmedQuery)
{
    static const QRegularExpression whitespace(u"\\s+"_s);
    QStringList terms;
    // Each word becomes a quoted prefix term, and one matching term is enough. The input red "car
    // gives "red"* OR """car"*: quotes inside a word are doubled, and the outer ones make FTS5
    // read AND, a hyphen or a colon as text rather than as query syntax.
    for (const QString &part : trimmedQuery.split(whitespace, Qt::SkipEmptyParts)) {
        QString escaped = part;
        terms << u'"' + escaped.replace(u'"', u"\"\""_s) + u"\"*"_s;
    }
    return terms.join(u" OR "_s);
}

std::optional<NoteItem> DatabaseService::getNote(qint64 id)
{
    // A note with deleted_at set counts as missing, and updateNote relies on this to leave such
    // notes alone.
    const QList<NoteItem> notes = readNotes(rawDb(), u"SELECT * FROM notes WHERE id = ? AND deleted_at IS NULL"_s, {id});
    return notes.isEmpty() ? std::nullopt : std::optional(notes.first());
}

NoteItem DatabaseService::saveNote(const QString &title, std::optional<qint64> folderId)
{
    // Without a folder the note goes into the first one of getFolders. If there are no folders,
    // folder_id stays null.
    if (!folderId) {
        const QList<FolderItem> folders = getFolders();
        if (!folders.isEmpty())
            folderId = folders.first().id;
    }
    const QString trimmed = title.trimmed();
    const QString now = nowTimestamp();
    SqliteDatabase &db = rawDb();
    db.execute(u"INSERT INTO notes (title, content, note_type, source_file, audio_duration_seconds, folder_id, "
               "created_at, updated_at, client_note_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
               {trimmed.isEmpty() ? u"Untitled Note"_s : trimmed, QString(), u"personal"_s, QVariant(),
                QVariant(), sqliteNullable(folderId), now, now, newUuid()});
    // The new id must be fetched before any further insert on this connection.
    const std::optional<NoteItem> saved = getNote(db.lastInsertRowId());
    if (!saved)
        throw SqliteError(u"the saved note could not be read back"_s, 0);
    Q_EMIT changed();
    return *saved;
}

std::optional<NoteItem> DatabaseService::updateNote(qint64 id, const NoteUpdate &update)
{
    // A missing note ends the call before anything is written or signalled.
    const std::optional<NoteItem> stored = getNote(id);
    if (!stored)
        return std::nullopt;
    // Fields left unset in the update are written back with their stored values, so an unset
    // enhancedContent cannot clear the stored one. Prompt and folder are not changed by this
    // method, but updated_at moves on with every call.
    rawDb().execute(u"UPDATE notes SET title = ?, content = ?, enhanced_content = ?, enhancement_prompt = ?, "
                    "folder_id = ?, updated_at = ? WHERE id = ?"_s,
                    {update.title.value_or(stored->title), update.content.value_or(stored->content),
                     sqliteNullable(update.enhancedContent ? update.enhancedContent : stored->enhancedContent),
                     sqliteNullable(stored->enhancementPrompt), sqliteNullable(stored->folderId), nowTimestamp(), id});
    std::optional<NoteItem> updated = getNote(id);
    Q_EMIT changed();
    return updated;
}

bool DatabaseService::deleteNote(qint64 id)
{
    // The delete trigger takes the note out of the search index as well.
    rawDb().execute(u"DELETE FROM notes WHERE id = ?"_s, {id});
    Q_EMIT changed();
    // Says that the statement ran, not that a note with this id existed; a database error leaves
    // as an exception instead.
    return true;
}

QList<FolderItem> DatabaseService::getFolders()
{
    // Default folders come first, then the sort order decides, then the age. Folders from
    // createFolder share the value 99, so they follow in the order of their creation.
    const SqliteResult result = rawDb().query(
        u"SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY is_default DESC, sort_order ASC, id ASC"_s);
    QList<FolderItem> folders;
    for (const SqliteRow &row : result.rows)
        folders << FolderItem::fromRow(row);
    return folders;
}

std::optional<FolderItem> DatabaseService::createFolder(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The name column is unique, so a name already in use fails the insert and gives no value,
    // just as a blank one does. A folder with deleted_at set still occupies its name.
    try {
        SqliteDatabase &db = rawDb();
        const QString now = nowTimestamp();
        db.execute(u"INSERT INTO folders (name, is_default, sort_order, created_at, updated_at, client_folder_id) "
                   "VALUES (?, 0, 99, ?, ?, ?)"_s,
                   {trimmed, now, now, newUuid()});
        Q_EMIT changed();
        const SqliteResult result = db.query(u"SELECT * FROM folders WHERE id = ?"_s, {db.lastInsertRowId()});
        if (result.rows.isEmpty())
            return std::nullopt;
        return FolderItem::fromRow(result.rows.first());
    } catch (const SqliteError &error) {
        qCDebug(lcPlatform) << "The folder was not created:" << error.what();
        return std::nullopt;
    }
}

QHash<qint64, qint64> DatabaseService::getFolderNoteCounts()
{
    const SqliteResult result = rawDb().query(
        u"SELECT folder_id, COUNT(*) as count FROM notes WHERE deleted_at IS NULL AND folder_id IS NOT NULL "
        "GROUP BY folder_id"_s);
    // A folder without notes has no entry, so a missing key means 0. Notes without a folder are
    // not counted anywhere.
    QHash<qint64, qint64> counts;
    for (const SqliteRow &row : result.rows)
        counts.insert(row.value(u"folder_id"_s).toLongLong(), row.value(u"count"_s).toLongLong());
    return counts;
}
