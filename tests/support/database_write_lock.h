#pragma once

#include "foundation/sqlite_database.h"

#include <QString>

#include <memory>

namespace testsupport {

// Another connection's write transaction on a database file while it lives, as when another
// program holds the database: the program's own writes wait for their busy time-out and fail.
class DatabaseWriteLock final {
public:
    explicit DatabaseWriteLock(const QString &path)
        : m_db(SqliteDatabase::open(path))
    {
        m_db->execute(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~DatabaseWriteLock() { m_db->execute(QStringLiteral("ROLLBACK")); }
    Q_DISABLE_COPY_MOVE(DatabaseWriteLock)

private:
    std::unique_ptr<SqliteDatabase> m_db;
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
