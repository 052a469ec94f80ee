#pragma once

#include "foundation/sqlite_database.h"

#include <QString>

#include <memory>

namespace testsupport {

// Another connection's write transaction on the database file at `path` while it lives, as when
// another program holds the database: the writes of the program's connection `waiting` wait for
// their busy time-out and fail. The tests look at the failure, not at the wait, so the time-out
// is short meanwhile.
class DatabaseWriteLock final {
public:
    DatabaseWriteLock(const QString &path, SqliteDatabase &waiting)
        : m_db(SqliteDatabase::open(path))
        , m_waiting(waiting)
        , m_busyTimeout(waiting.query(QStringLiteral("PRAGMA busy_timeout")).rows.first().values().first().toInt())
    {
        m_waiting.execute(QStringLiteral("PRAGMA busy_timeout = 20"));
        m_db->execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~DatabaseWriteLock()
    {
        m_db->execute(QStringLiteral("ROLLBACK"));
        m_waiting.execute(QStringLiteral("PRAGMA busy_timeout = %1").arg(m_busyTimeout));
    }
    Q_DISABLE_COPY_MOVE(DatabaseWriteLock)

private:
    std::unique_ptr<SqliteDatabase> m_db;
    SqliteDatabase &m_waiting;
    int m_busyTimeout = 0;
};

// Makes the connection refuse every write at once, as a read-only or full database does, while
// it lives.
class RefusedDatabaseWrites final {
public:
    explicit RefusedDatabaseWrites(SqliteDatabase &db)
        : m_db(db)
    {
        m_db.execute(QStringLiteral("PRAGMA query_only = ON"));
    }
    ~RefusedDatabaseWrites() { m_db.execute(QStringLiteral("PRAGMA query_only = OFF")); }
    Q_DISABLE_COPY_MOVE(RefusedDatabaseWrites)

private:
    SqliteDatabase &m_db;
};

} // namespace testsupport
