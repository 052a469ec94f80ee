#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

// A failed SQLite call: SQLite's own message (with the statement or path it concerned) and its
// extended result code. Technical detail, never a text for the user.
class SqliteError final : public std::runtime_error {
public:
    SqliteError(const QString &message, int code);

    int code() const { return m_code; }

private:
    int m_code = 0;
};

// Positional parameters of one statement: null (an invalid QVariant), bool (bound as 1 or 0),
// any integer, double, text or bytes.
using SqliteParams = QVariantList;

// A nullable value as a parameter: SQL NULL when absent.
template <typename T>
QVariant sqliteNullable(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

// One result row; values are read by column name. NULL, and a name the row does not have, read
// as an invalid QVariant.
class SqliteRow final {
public:
    SqliteRow(std::shared_ptr<const QHash<QString, int>> columns, QVariantList values);

    QVariant value(const QString &column) const;
    const QVariantList &values() const { return m_values; }

private:
    std::shared_ptr<const QHash<QString, int>> m_columns;
    QVariantList m_values;
};

// The rows of one query with their column names in result order.
struct SqliteResult {
    QStringList columns;
    QList<SqliteRow> rows;
};

// A prepared statement, compiled once and run as often as needed with new parameters. Only a
// single SQL statement can be prepared, so no text can append a second one.
class SqliteStatement final {
public:
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    Q_DISABLE_COPY_MOVE(SqliteStatement)

    // Runs the statement to its end and discards any rows.
    void execute(const SqliteParams &params = {});
    SqliteResult query(const SqliteParams &params = {});
    // The first column of every row as text, without the rows' general form: for long lists of
    // one column. NULL reads as an empty text.
    QStringList queryTexts(const SqliteParams &params = {});

private:
    void bind(const SqliteParams &params);
    bool nextRow();
    void bindValue(int index, const QVariant &value);
    [[noreturn]] void fail(int code) const;

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QString m_sql;
};

// One open SQLite connection; closed when the object goes.
class SqliteDatabase final {
public:
    static constexpr auto inMemoryPath = ":memory:";

    // Opens the file, creating it when missing; throws SqliteError.
    static std::unique_ptr<SqliteDatabase> open(const QString &path);
    static std::unique_ptr<SqliteDatabase> openInMemory();

    ~SqliteDatabase();
    Q_DISABLE_COPY_MOVE(SqliteDatabase)

    void execute(const QString &sql, const SqliteParams &params = {});
    SqliteResult query(const QString &sql, const SqliteParams &params = {});
    QStringList queryTexts(const QString &sql, const SqliteParams &params = {});
    std::unique_ptr<SqliteStatement> prepare(const QString &sql);
    qint64 lastInsertRowId() const;

private:
    explicit SqliteDatabase(sqlite3 *db);

    sqlite3 *m_db = nullptr;
};

// "BEGIN TRANSACTION" on construction (throws when it fails), "COMMIT" through commit(), and
// "ROLLBACK" when the guard goes without a commit, as when a statement inside threw.
class SqliteTransaction final {
public:
    explicit SqliteTransaction(SqliteDatabase &db);
    ~SqliteTransaction();
    Q_DISABLE_COPY_MOVE(SqliteTransaction)

    void commit();

private:
    SqliteDatabase &m_db;
    bool m_open = true;
};
