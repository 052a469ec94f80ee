#include "core/platform/database_service.h"

#include "foundation/sqlite_database.h"

#include "support/await_task.h"
#include "support/fakes/manual_clock.h"
#include "support/temp_app_data.h"
#include "support/warning_capture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>



#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using testsupport::awaitTask;

namespace {

// QDateTime carries milliseconds only, so microseconds are added separately: 07:08:09.123 with
// extraMicros 456 becomes 07:08:09.123456.
std::chrono::system_clock::time_point localTime(const QDateTime &time, int extraMicros = 0)
{
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(time.toMSecsSinceEpoch())
                                                 + std::chrono::microseconds(extraMicros));
}

// No zone is given, so this is local time and the expected texts hold in whatever zone the tests
// run. The fraction of 123 ms is there so that a lost or rounded millisecond would show.
const QDateTime fixedNow(QDate(2024, 3, 5), QTime(7, 8, 9, 123));

// Gives 0 when stat fails, so a missing file fails a comparison with 0600 or 0700 and callers need
// no separate check that it exists.
unsigned modeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // The mask drops the file type but keeps the set-id and sticky bits: a plain folder reads
    // 0700, the same folder with set-group-id would read 02700 and fail.
    return info.st_mode & 07777;
}

// GoogleTest builds a new fixture for each test, so no folder or clock state passes between them.
// Services live in the test bodies and are therefore closed before m_dir removes the files.
class DatabaseServiceTest : public ::testing::Test {
protected:
    // The fixture never creates this subfolder. The service has to do it, and tests that want
    // something in its place beforehand can put it there.
    QString dataDir() const { return m_dir.filePath(u"data"_s); }
    QString databaseFile() const { return QDir(dataDir()).filePath(u"transcriptions.db"_s); }

    // Returns only once init has finished. A file that cannot be opened does not show here,
    // because the service then runs in memory; tests that care check isInMemoryFallback.
    std::unique_ptr<DatabaseService> openService()
    {
        auto service = std::make_unique<DatabaseService>(dataDir(), m_clock);
        awaitTask(service->init());
        return service;
    }

    static SqliteResult query(DatabaseService &service, const QString &sql, const SqliteParams &params = {})
    {
        return service.rawDb().query(sql, params);
    }

    // The statement must return at least one row, since first() on an empty list is not allowed.
    // COUNT(*) meets this for empty tables too.
    static qint64 count(DatabaseService &service, const QString &sql)
    {
        return query(service, sql).rows.first().values().first().toLongLong();
    }

    // One line per column: name, declared type, NOT NULL, default and primary-key position.
    static QStringList columnsOf(DatabaseService &service, const QString &table)
    {
        QStringList columns;
        for (const SqliteRow &row : query(service, u"SELECT * FROM pragma_table_info(?)"_s, {table}).rows) {
            // A column declared without a type leaves the blank at the end, which is why the
            // notes_fts columns are expected as "title " and not "title".
            QString line = row.value(u"name"_s).toString() + u' ' + row.value(u"type"_s).toString();
            if (row.value(u"notnull"_s).toInt() == 1)
                line += u" NOT NULL"_s;
            // SQLite reports the default as SQL source text, so string defaults keep their quotes,
            // as in DEFAULT 'completed'.
            if (row.value(u"dflt_value"_s).isValid())
                line += u" DEFAULT "_s + row.value(u"dflt_value"_s).toString();
            // The value is 0 outside the key and otherwise the position in it counted from 1, so
            // the two-column key of speaker_mappings gives PK1 and PK2.
            if (row.value(u"pk"_s).toInt() > 0)
                line += u" PK"_s + row.value(u"pk"_s).toString();
            columns << line;
        }
        return columns;
    }

    // Origin 'u' picks the indexes made by UNIQUE constraints and leaves out those of primary keys
    // and CREATE INDEX. The result is flat: one constraint over two columns looks the same as two
    // constraints over one column each.
    static QStringList uniqueColumnsOf(DatabaseService &service, const QString &table)
    {
        QStringList columns;
        for (const SqliteRow &index :
             query(service, u"SELECT name FROM pragma_index_list(?) WHERE \"unique\" = 1 AND origin = 'u'"_s, {table})
                 .rows) {
            for (const SqliteRow &column :
                 query(service, u"SELECT name FROM pragma_index_info(?)"_s, {index.value(u"name"_s)}).rows)
                columns << column.value(u"name"_s).toString();
        }
        return columns;
    }

    // The term is a full FTS5 query, so operators such as OR work in it. The rowids returned are
    // notes.id values, because the index is declared with content_rowid='id'. Without the ORDER BY
    // the lists could not be compared reliably.
    static QList<qint64> noteSearch(DatabaseService &service, const QString &term)
    {
        QList<qint64> ids;
        for (const SqliteRow &row :
             query(service, u"SELECT rowid FROM notes_fts WHERE notes_fts MATCH ? ORDER BY rowid"_s, {term}).rows)
            ids << row.value(u"rowid"_s).toLongLong();
        return ids;
    }

    // FTS5's own check that the index matches the notes table row for row.
    static void expectIndexInStep(DatabaseService &service)
    {
        // The 1 in rank makes FTS5 compare the index with the content table; without it an
        // external-content index may be checked only against itself. A mismatch comes back as an
        // SQL error, hence the check for no exception.
        EXPECT_NO_THROW(service.rawDb().execute(
            u"INSERT INTO notes_fts (notes_fts, rank) VALUES ('integrity-check', 1)"_s));
    }

    QTemporaryDir m_dir;
    ManualClock m_clock {fixedNow};
};

TEST_F(DatabaseServiceTest, CreatesTheFullSchema)
{
    const auto service = openService();
    DatabaseService &db = *service;

    QStringList tables;
    // An underscore is a wildcard in LIKE, so it is escaped to match literally. The second pattern
    // drops the tables FTS5 creates for its own storage but lets notes_fts through, as that name
    // has no further underscore. Ordering by rowid makes the expected list check the order of
    // creation as well.
    for (const SqliteRow &row :
         query(db, uR"(SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\_%' ESCAPE '\'
                       AND name NOT LIKE 'notes\_fts\_%' ESCAPE '\' ORDER BY rowid)"_s)
             .rows)
        tables << row.value(u"name"_s).toString();
    EXPECT_EQ(tables, (QStringList {u"transcriptions"_s, u"custom_dictionary"_s, u"folders"_s, u"notes"_s,
                                    u"notes_fts"_s, u"agent_conversations"_s, u"agent_messages"_s,
                                    u"local_users"_s, u"speaker_profiles"_s, u"speaker_mappings"_s}));

    // Each list is compared in order, so moving a column fails the test just as renaming it or
    // changing its type or default does.
    const QMap<QString, QStringList> expectedColumns = {
        {u"transcriptions"_s,
         {u"id INTEGER PK1"_s, u"text TEXT NOT NULL"_s, u"raw_text TEXT"_s,
          u"timestamp DATETIME DEFAULT CURRENT_TIMESTAMP"_s, u"created_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s,
          u"has_audio INTEGER NOT NULL DEFAULT 0"_s, u"audio_duration_ms INTEGER"_s, u"provider TEXT"_s,
          u"model TEXT"_s, u"status TEXT NOT NULL DEFAULT 'completed'"_s, u"error_message TEXT"_s,
          u"error_code TEXT"_s, u"client_transcription_id TEXT"_s, u"cloud_id TEXT"_s,
          u"sync_status TEXT DEFAULT 'pending'"_s, u"deleted_at TEXT"_s}},
        {u"custom_dictionary"_s,
         {u"id INTEGER PK1"_s, u"word TEXT NOT NULL"_s, u"created_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s}},
        {u"folders"_s,
         {u"id INTEGER PK1"_s, u"name TEXT NOT NULL"_s, u"is_default INTEGER NOT NULL DEFAULT 0"_s,
          u"sort_order INTEGER NOT NULL DEFAULT 0"_s, u"created_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s,
          u"updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s, u"client_folder_id TEXT"_s, u"cloud_id TEXT"_s,
          u"sync_status TEXT DEFAULT 'pending'"_s, u"deleted_at TEXT"_s}},
        {u"notes"_s,
         {u"id INTEGER PK1"_s, u"title TEXT NOT NULL DEFAULT 'Untitled Note'"_s,
          u"content TEXT NOT NULL DEFAULT ''"_s, u"enhanced_content TEXT"_s, u"enhancement_prompt TEXT"_s,
          u"enhanced_at_content_hash TEXT"_s, u"note_type TEXT NOT NULL DEFAULT 'personal'"_s,
          u"source_file TEXT"_s, u"audio_duration_seconds REAL"_s, u"folder_id INTEGER"_s,
          u"created_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s, u"updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s,
          u"client_note_id TEXT"_s, u"cloud_id TEXT"_s, u"sync_status TEXT DEFAULT 'pending'"_s,
          u"deleted_at TEXT"_s}},
        {u"notes_fts"_s, {u"title "_s, u"content "_s, u"enhanced_content "_s}},
        {u"agent_conversations"_s,
         {u"id INTEGER PK1"_s, u"title TEXT NOT NULL DEFAULT 'Untitled'"_s, u"note_id INTEGER"_s,
          u"archived_at DATETIME"_s, u"created_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s,
          u"updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s, u"client_conversation_id TEXT"_s, u"cloud_id TEXT"_s,
          u"sync_status TEXT DEFAULT 'pending'"_s, u"deleted_at TEXT"_s}},
        {u"agent_messages"_s,
         {u"id INTEGER PK1"_s, u"conversation_id INTEGER NOT NULL"_s, u"role TEXT NOT NULL"_s,
          u"content TEXT NOT NULL"_s, u"metadata TEXT"_s, u"created_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s}},
        {u"local_users"_s,
         {u"id INTEGER PK1"_s, u"name TEXT NOT NULL"_s, u"normalized_name TEXT NOT NULL"_s,
          u"password_hash TEXT NOT NULL"_s, u"password_salt TEXT NOT NULL"_s,
          u"created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP"_s}},
        {u"speaker_profiles"_s,
         {u"id INTEGER PK1"_s, u"display_name TEXT NOT NULL"_s, u"email TEXT"_s, u"embedding BLOB NOT NULL"_s,
          u"sample_count INTEGER DEFAULT 1"_s, u"created_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s,
          u"updated_at DATETIME DEFAULT CURRENT_TIMESTAMP"_s}},
        {u"speaker_mappings"_s,
         {u"note_id INTEGER NOT NULL PK1"_s, u"speaker_id TEXT NOT NULL PK2"_s, u"profile_id INTEGER"_s,
          u"display_name TEXT NOT NULL"_s}},
    };
    for (auto it = expectedColumns.cbegin(); it != expectedColumns.cend(); ++it)
        EXPECT_EQ(columnsOf(db, it.key()), it.value()) << it.key().toStdString();

    EXPECT_EQ(uniqueColumnsOf(db, u"custom_dictionary"_s), QStringList {u"word"_s});
    EXPECT_EQ(uniqueColumnsOf(db, u"folders"_s), QStringList {u"name"_s});
    EXPECT_EQ(uniqueColumnsOf(db, u"local_users"_s), QStringList {u"normalized_name"_s});
    // SQLite names the indexes behind keys and UNIQUE constraints with the prefix sqlite_, so
    // whatever is left would come from an explicit CREATE INDEX.
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"_s), 0)
        << "no indexes beyond keys and UNIQUE constraints";

    for (const QString &table : {u"transcriptions"_s, u"custom_dictionary"_s, u"folders"_s, u"notes"_s,
                                 u"agent_conversations"_s, u"agent_messages"_s, u"local_users"_s,
                                 u"speaker_profiles"_s}) {
        const QString sql =
            query(db, u"SELECT sql FROM sqlite_master WHERE name = ?"_s, {table}).rows.first().value(u"sql"_s).toString();
        EXPECT_TRUE(sql.contains(u"AUTOINCREMENT"_s)) << table.toStdString();
    }

    const SqliteResult noteReference = query(db, u"SELECT * FROM pragma_foreign_key_list('notes')"_s);
    // A fatal check, because first() below needs a row.
    ASSERT_EQ(noteReference.rows.size(), 1);
    EXPECT_EQ(noteReference.rows.first().value(u"table"_s).toString(), u"folders"_s);
    EXPECT_EQ(noteReference.rows.first().value(u"from"_s).toString(), u"folder_id"_s);
    EXPECT_EQ(noteReference.rows.first().value(u"to"_s).toString(), u"id"_s);
    const SqliteResult messageReference = query(db, u"SELECT * FROM pragma_foreign_key_list('agent_messages')"_s);
    ASSERT_EQ(messageReference.rows.size(), 1);
    EXPECT_EQ(messageReference.rows.first().value(u"table"_s).toString(), u"agent_conversations"_s);
    EXPECT_EQ(messageReference.rows.first().value(u"on_delete"_s).toString(), u"CASCADE"_s);

    // The options of a virtual table can be read only from its CREATE text. With content='notes'
    // the index holds no copy of the note text, so it depends on the triggers checked below to
    // follow each change.
    const QString fts = query(db, u"SELECT sql FROM sqlite_master WHERE name = 'notes_fts'"_s)
                            .rows.first()
                            .value(u"sql"_s)
                            .toString();
    EXPECT_TRUE(fts.contains(u"fts5"_s) && fts.contains(u"content='notes'"_s) && fts.contains(u"content_rowid='id'"_s))
        << fts.toStdString();

    QStringList triggers;
    for (const SqliteRow &row :
         query(db, u"SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger' ORDER BY rowid"_s).rows)
        triggers << row.value(u"name"_s).toString() + u" ON "_s + row.value(u"tbl_name"_s).toString();
    EXPECT_EQ(triggers, (QStringList {u"notes_fts_insert ON notes"_s, u"notes_fts_update ON notes"_s,
                                      u"notes_fts_delete ON notes"_s}));
}

TEST_F(DatabaseServiceTest, SeedsTheTwoFoldersOncePerDatabaseFile)
{
    {
        const auto service = openService();
        const SqliteResult folders = query(*service, u"SELECT * FROM folders ORDER BY id"_s);
        ASSERT_EQ(folders.rows.size(), 2);
        // The expected value goes through the service's own formatter, so this checks which clock
        // is used. The format itself is checked in the timestamp test at the end.
        const QString now = DatabaseService::localIsoTimestamp(localTime(fixedNow));
        QSet<QString> clientIds;
        for (int i = 0; i < 2; ++i) {
            const SqliteRow &row = folders.rows.at(i);
            EXPECT_EQ(row.value(u"name"_s).toString(), i == 0 ? u"Personal"_s : u"Recordings"_s);
            EXPECT_EQ(row.value(u"is_default"_s).toInt(), 1);
            EXPECT_EQ(row.value(u"sort_order"_s).toInt(), i);
            EXPECT_EQ(row.value(u"created_at"_s).toString(), now);
            EXPECT_EQ(row.value(u"updated_at"_s).toString(), now);
            const QUuid id(row.value(u"client_folder_id"_s).toString());
            // Text that is no UUID parses to a null QUuid, whose version is not Random, so
            // malformed and empty ids fail here too.
            EXPECT_EQ(id.version(), QUuid::Random);
            clientIds.insert(id.toString());
        }
        EXPECT_EQ(clientIds.size(), 2);
    }
    // The block above has closed the first service, so this start finds a file with both folders
    // in it and must add none.
    const auto reopened = openService();
    EXPECT_EQ(count(*reopened, u"SELECT COUNT(*) FROM folders"_s), 2);
}

TEST_F(DatabaseServiceTest, OpensTheFileInWriteAheadLogMode)
{
    const auto service = openService();
    EXPECT_EQ(service->databasePath(), databaseFile());
    EXPECT_FALSE(service->isInMemoryFallback());
    EXPECT_EQ(query(*service, u"PRAGMA journal_mode"_s).rows.first().values().first().toString(), u"wal"_s);
    // A write gives the log something to hold. The -wal file has to be looked for while the
    // service is open, since SQLite normally deletes it when the last connection closes.
    service->setDictionary({u"Ibuprofen"_s});
    EXPECT_TRUE(QFileInfo::exists(databaseFile() + u"-wal"_s));
}

TEST_F(DatabaseServiceTest, CreatesFolderAndFilesForTheOwnerOnly)
{
    // Two folder levels are missing here, and both must come out as 0700, not only the innermost.
    const auto service = std::make_unique<DatabaseService>(m_dir.filePath(u"parent/data"_s));
    awaitTask(service->init());
    // Without a write the -wal and -shm files might not exist yet, and modeOf would return 0 for
    // them.
    service->setDictionary({u"Ibuprofen"_s});
    EXPECT_EQ(modeOf(m_dir.filePath(u"parent"_s)), 0700u);
    EXPECT_EQ(modeOf(m_dir.filePath(u"parent/data"_s)), 0700u);
    for (const QString &file : {u"transcriptions.db"_s, u"transcriptions.db-wal"_s, u"transcriptions.db-shm"_s})
        EXPECT_EQ(modeOf(m_dir.filePath(u"parent/data/"_s + file)), 0600u) << file.toStdString();
}

// What an older build, a copy or a restore left open to others is closed at start-up, the files
// SQLite keeps beside the database included.
TEST_F(DatabaseServiceTest, AnExistingInstallationOpenToOthersIsMadeOwnerOnly)
{
    // Qt's permission flags use one hex digit each for owner, user, group and others, so 0x7755 is
    // mode 0755, and 0x6644 further down is 0644.
    ASSERT_TRUE(QDir().mkdir(dataDir(), QFile::Permissions(0x7755)));
    // Another connection keeps the write-ahead log and its shared memory file in place.
    const auto other = SqliteDatabase::open(databaseFile());
    other->query(u"PRAGMA journal_mode = WAL"_s);
    // The write brings the log and shared memory files into being. They stay as long as this
    // connection is open, so the service meets them at start-up.
    other->execute(u"CREATE TABLE kept (id INTEGER)"_s);
    const QStringList files {databaseFile(), databaseFile() + u"-wal"_s, databaseFile() + u"-shm"_s};
    for (const QString &file : files) {
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        ASSERT_TRUE(QFile::setPermissions(file, QFile::Permissions(0x6644)));
    }

    const auto service = openService();
    EXPECT_FALSE(service->isInMemoryFallback());
    EXPECT_EQ(modeOf(dataDir()), 0700u);
    for (const QString &file : files)
        EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
}

// Another program (or a backup tool) writing at the same moment makes a write wait a little
// instead of failing at once with "database is locked".
TEST_F(DatabaseServiceTest, AWriteWaitsForAnotherConnectionsWriteToEnd)
{
    const auto service = openService();
    EXPECT_GE(query(*service, u"PRAGMA busy_timeout"_s).rows.first().values().first().toInt(), 2000);

    // The two flags order the threads. The other thread sets holding once it has the write lock,
    // and this one sets writing just before it saves. The commit follows at once, so the save
    // either meets the lock and waits or comes just after it, and must succeed both ways.
    std::atomic<bool> holding = false;
    std::atomic<bool> writing = false;
    std::thread otherWriter([&] {
        // It needs a connection of its own: on the service's connection the insert and the save
        // would share one transaction and never compete.
        const auto other = SqliteDatabase::open(databaseFile());
        // IMMEDIATE takes the write lock right away. A plain BEGIN would take it only at the first
        // write.
        other->execute(u"BEGIN IMMEDIATE"_s);
        other->execute(u"INSERT INTO custom_dictionary (word) VALUES ('Ramipril')"_s);
        holding = true;
        while (!writing)
            std::this_thread::yield();
        other->execute(u"COMMIT"_s);
    });
    while (!holding)
        std::this_thread::yield();
    // This has to come before the save. Set afterwards, the other thread would hold the lock while
    // the save waits for it, until the busy timeout runs out.
    writing = true;
    // The check catches an exception, so the join below is still reached; destroying a thread that
    // was not joined would end the program.
    EXPECT_NO_THROW(service->saveTranscription({.text = u"Befund"_s}));
    otherWriter.join();
    EXPECT_EQ(count(*service, u"SELECT COUNT(*) FROM transcriptions"_s), 1);
}

TEST_F(DatabaseServiceTest, FallsBackToMemoryLoudlyWhenTheFileCannotBeUsed)
{
    const auto writeFile = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Each case blocks the file at a different stage: the open itself, the first read of the
    // content, and the creation of the folder. SQLite reads the file header only when a statement
    // needs it, so the second case gets past the open and fails later.
    const struct {
        const char *name;
        std::function<void()> prepare;
        const char *reason;
    } cases[] = {
        {"a folder in place of the file", [&] { ASSERT_TRUE(QDir().mkpath(databaseFile())); }, "unable to open"},
        {"a file that is no database",
         [&] {
             ASSERT_TRUE(QDir().mkpath(dataDir()));
             writeFile(databaseFile(), QByteArray(4096, 'x'));
         },
         "file is not a database"},
        {"a file in place of the folder", [&] { writeFile(dataDir(), "x"); }, "cannot create the folder"},
    };
    for (const auto &c : cases) {
        // The case before may have left either a folder or a file at this path, and each call
        // removes only one kind. Where there is nothing to remove the call simply fails, which is
        // ignored.
        QDir(dataDir()).removeRecursively();
        QFile::remove(dataDir());
        c.prepare();
        // Capturing must begin before openService, as the warnings are written during init.
        testsupport::WarningCapture warnings;
        const auto service = openService();
        const std::string printed = warnings.text().toStdString();
        EXPECT_TRUE(service->isInMemoryFallback()) << c.name;
        EXPECT_EQ(service->databasePath(), u":memory:"_s) << c.name;
        EXPECT_TRUE(warnings.text().contains(databaseFile())) << c.name << ": " << printed;
        EXPECT_TRUE(warnings.text().contains(u"in memory only"_s)) << c.name << ": " << printed;
        EXPECT_TRUE(warnings.text().contains(QString::fromLatin1(c.reason))) << c.name << ": " << printed;
        // The same schema and seeds, and usable for the rest of the run.
        EXPECT_EQ(count(*service, u"SELECT COUNT(*) FROM folders"_s), 2) << c.name;
        // What counts is that the search runs at all: it would fail if the in-memory database had
        // no notes_fts table.
        EXPECT_EQ(noteSearch(*service, u"x"_s), QList<qint64> {}) << c.name;
        service->setDictionary({u"Ibuprofen"_s});
        EXPECT_EQ(service->getDictionary(), QStringList {u"Ibuprofen"_s}) << c.name;
    }
}

TEST_F(DatabaseServiceTest, SecondInitKeepsTheOpenConnection)
{
    const auto service = openService();
    SqliteDatabase *first = &service->rawDb();
    service->setDictionary({u"Ibuprofen"_s});
    awaitTask(service->init());
    // The address is what proves the point. The dictionary alone would not, since a newly opened
    // connection would read the same word from the file.
    EXPECT_EQ(&service->rawDb(), first);
    EXPECT_EQ(service->getDictionary(), QStringList {u"Ibuprofen"_s});
}

TEST_F(DatabaseServiceTest, UseBeforeInitOpensTheFileNotMemory)
{
    {
        DatabaseService service(dataDir());
        testsupport::WarningCapture warnings;
        // The first access without init. The service has to open the file by itself, warn about
        // it, and not settle for memory.
        service.setDictionary({u"Ramipril"_s});
        EXPECT_TRUE(warnings.text().contains(u"before its start-up step"_s)) << warnings.text().toStdString();
        EXPECT_FALSE(service.isInMemoryFallback());
        EXPECT_EQ(service.databasePath(), databaseFile());
        awaitTask(service.init());
        EXPECT_EQ(service.databasePath(), databaseFile());
    }
    // Reading the word through a second service shows that the early write reached the file.
    const auto reopened = openService();
    EXPECT_EQ(reopened->getDictionary(), QStringList {u"Ramipril"_s});
}

TEST_F(DatabaseServiceTest, InitInMemoryReplacesTheConnectionWithAnEmptyOne)
{
    const auto service = openService();
    service->setDictionary({u"Ibuprofen"_s});
    service->initInMemory();
    // True although nothing failed: the flag says that the data is in memory, not that an error
    // occurred.
    EXPECT_TRUE(service->isInMemoryFallback());
    EXPECT_EQ(service->getDictionary(), QStringList {});
    // The new database goes through the same seeding, so it has the two default folders but not
    // the word stored in the file.
    EXPECT_EQ(count(*service, u"SELECT COUNT(*) FROM folders"_s), 2);
}

TEST_F(DatabaseServiceTest, FullTextTriggersKeepTheIndexInStep)
{
    const auto service = openService();
    DatabaseService &db = *service;
    // Plain SQL keeps the service's note methods out of it, so the triggers alone can have filled
    // the index. enhanced_content stays NULL here, and they must cope with that.
    db.rawDb().execute(u"INSERT INTO notes (title, content) VALUES (?, ?)"_s, {u"Visite"_s, u"Blutdruck erhöht"_s});
    const qint64 first = db.rawDb().lastInsertRowId();
    db.rawDb().execute(u"INSERT INTO notes (title, content, enhanced_content) VALUES (?, ?, ?)"_s,
                       {u"Labor"_s, u"Kalium normal"_s, u"Kalium im Normbereich"_s});
    const qint64 second = db.rawDb().lastInsertRowId();
    // The lower-case term finds "Blutdruck" because the FTS5 tokenizer folds case.
    EXPECT_EQ(noteSearch(db, u"blutdruck"_s), QList<qint64> {first});
    EXPECT_EQ(noteSearch(db, u"normbereich"_s), QList<qint64> {second});
    EXPECT_EQ(noteSearch(db, u"visite OR labor"_s), (QList<qint64> {first, second}));
    expectIndexInStep(db);

    // Both texts change, so the old words must leave the index and the new ones enter it. "Puls"
    // then stands in two columns, yet the row is found once.
    db.rawDb().execute(u"UPDATE notes SET content = ?, enhanced_content = ? WHERE id = ?"_s,
                       {u"Puls regelmäßig"_s, u"Puls 72"_s, first});
    EXPECT_EQ(noteSearch(db, u"blutdruck"_s), QList<qint64> {});
    EXPECT_EQ(noteSearch(db, u"puls"_s), QList<qint64> {first});
    expectIndexInStep(db);

    db.rawDb().execute(u"DELETE FROM notes WHERE id = ?"_s, {first});
    EXPECT_EQ(noteSearch(db, u"puls"_s), QList<qint64> {});
    EXPECT_EQ(noteSearch(db, u"kalium"_s), QList<qint64> {second});
    expectIndexInStep(db);
}

TEST_F(DatabaseServiceTest, ResetEmptiesUserDataButKeepsFoldersAndUsers)
{
    const auto service = openService();
    DatabaseService &db = *service;
    SqliteDatabase &raw = db.rawDb();
    db.saveTranscription({.text = u"Befund"_s});
    raw.execute(u"INSERT INTO folders (name, sort_order) VALUES ('Arbeit', 99)"_s);
    // The seeds take folder ids 1 and 2, so the folder added just before has id 3.
    raw.execute(u"INSERT INTO notes (title, content, folder_id) VALUES ('Visite', 'Blutdruck', 3)"_s);
    db.setDictionary({u"Ibuprofen"_s});
    raw.execute(u"INSERT INTO agent_conversations (title) VALUES ('Chat')"_s);
    raw.execute(u"INSERT INTO agent_messages (conversation_id, role, content) VALUES (1, 'user', 'Hallo')"_s);
    raw.execute(u"INSERT INTO local_users (name, normalized_name, password_hash, password_salt) "
                "VALUES ('Dr. Berg', 'dr. berg', 'h', 's')"_s);
    raw.execute(u"INSERT INTO speaker_profiles (display_name, embedding) VALUES ('Berg', x'00')"_s);

    // Created after the set-up writes so that their signals are not counted. The whole reset must
    // announce itself once, not once per table.
    QSignalSpy changed(&db, &DatabaseService::changed);
    db.resetAllAppData();
    EXPECT_EQ(changed.count(), 1);

    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM transcriptions"_s), 0);
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM notes"_s), 0);
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM custom_dictionary"_s), 0);
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM agent_messages"_s), 0);
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM agent_conversations"_s), 0);
    EXPECT_EQ(noteSearch(db, u"blutdruck"_s), QList<qint64> {});
    expectIndexInStep(db);
    // The two seeds plus "Arbeit": the reset keeps folders the user added and does not fall back
    // to the defaults.
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM folders"_s), 3);
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM local_users"_s), 1);
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM speaker_profiles"_s), 1);
}

// After a reset the deleted text can be read from none of the database's files: not from free
// pages, the write-ahead log, its index or the full-text index.
TEST_F(DatabaseServiceTest, ResetLeavesNoDeletedTextInTheFiles)
{
    const auto service = openService();
    DatabaseService &db = *service;
    // One unbroken word of letters and digits, so the tokenizer keeps it as a single term, and too
    // unusual to turn up in the files by chance.
    const QString secret = u"Geheimbefund4711"_s;
    // Enough rows that the text fills pages of its own, not only the first one.
    for (int i = 0; i < 50; ++i) {
        db.saveTranscription({.text = secret + u" Diktat "_s + QString::number(i)});
        // The note is saved first and then updated, so its row and its index entries are both
        // rewritten, which can leave older copies behind.
        const NoteItem note = db.saveNote(u"Visite"_s, std::nullopt);
        db.updateNote(note.id, {.content = secret + u" Notiz "_s + QString(200, u'x'), .title = secret});
    }
    db.setDictionary({secret});
    db.rawDb().execute(u"INSERT INTO agent_conversations (title) VALUES (?)"_s, {secret});
    db.rawDb().execute(u"INSERT INTO agent_messages (conversation_id, role, content) VALUES (1, 'user', ?)"_s, {secret});

    // Searches the raw bytes while the connection is open, beyond what SQL would show. A file that
    // is absent or cannot be opened counts as holding nothing.
    const auto filesHolding = [&](const QByteArray &text) {
        QStringList holding;
        for (const QString &suffix : {u""_s, u"-wal"_s, u"-shm"_s}) {
            QFile file(databaseFile() + suffix);
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
                holding << QFileInfo(file).fileName();
        }
        return holding;
    };
    // Without this the empty result after the reset would prove nothing, because the text might
    // never have been in these files.
    ASSERT_FALSE(filesHolding(secret.toUtf8()).isEmpty()) << "the text was not written where the test looks";

    db.resetAllAppData();

    EXPECT_EQ(filesHolding(secret.toUtf8()), QStringList {});
    // The index stores terms in lower case, so a search for the original spelling alone would miss
    // what it kept.
    EXPECT_EQ(filesHolding(secret.toLower().toUtf8()), QStringList {}) << "the full-text index kept the word";
    EXPECT_EQ(count(db, u"SELECT COUNT(*) FROM notes"_s), 0);
    expectIndexInStep(db);
    // The connection goes on as before.
    EXPECT_EQ(query(db, u"PRAGMA secure_delete"_s).rows.first().values().first().toInt(), 0);
    EXPECT_NO_THROW(db.saveTranscription({.text = u"Neu"_s}));
}

TEST(DatabaseServiceTimestamp, LocalIsoTextWithMicrosecondsOnlyWhenSet)
{
    // Three digits are always written, even .000, and three more follow only if the microseconds
    // are not zero. They are padded: 7 gives .123007, not .1237.
    const struct {
        QDateTime time;
        int extraMicros;
        const char *expected;
    } cases[] = {
        {fixedNow, 0, "2024-03-05T07:08:09.123"},
        {fixedNow, 456, "2024-03-05T07:08:09.123456"},
        {fixedNow, 7, "2024-03-05T07:08:09.123007"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59, 0)), 0, "2024-12-31T23:59:59.000"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DatabaseService::localIsoTimestamp(localTime(c.time, c.extraMicros)), QString::fromLatin1(c.expected));
    }
}

} // namespace
