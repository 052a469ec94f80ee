/*
 * Wraps SQLite connections, statements and transactions in owning objects and turns failed calls
 * into SqliteError. The one-shot calls of SqliteDatabase compile a temporary SqliteStatement, run
 * it and finalize it; prepare hands out one that can be run again. Each run binds its parameters
 * first and then steps through nextRow until the end. Statements and transactions refer to the
 * connection without owning it, so the database object has to stay alive while they are in use.
 */
#include "foundation/sqlite_database.h"

#include "foundation/log_categories.h"

#include <QDebug>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

QString errorText(sqlite3 *db, const QString &context)
{
    return QString(QString::fromUtf8(sqlite3_errmsg(db)) + u" ("_s + context + u')');
}

// True when the text after the first statement holds more than blanks, semicolons and comments.
bool holdsAnotherStatement(sqlite3 *db, const char *tail)
{
    if (tail == nullptr || *tail == '\0')
        return false;
    sqlite3_stmt *next = nullptr;
    // Compiling the rest is the test: blanks and comments give no statement and no error. "SELECT
    // 1; -- note" therefore passes, while a second statement, or a rest that does not compile,
    // counts as another one.
    const int rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    return rc != SQLITE_OK || next != nullptr;
}

QString columnText(sqlite3_stmt *statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    // The type is that of the value stored in this row, not the declared type of the column, so
    // one column can give different types from row to row. NULL takes the default branch.
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT:
        return columnText(statement, column);
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                          sqlite3_column_bytes(statement, column));
    default:
        return {};
    }
}

} // namespace

SqliteError::SqliteError(const QString &message, int code)
    : std::runtime_error(message.toStdString())
    , m_code(code)
{
}

SqliteRow::SqliteRow(std::shared_ptr<const QHash<QString, int>> columns, QVariantList values)
    : m_columns(std::move(columns))
    , m_values(std::move(values))
{
}

QVariant SqliteRow::value(const QString &column) const
{
    const int index = m_columns->value(column, -1);
    return index < 0 ? QVariant() : m_values.at(index);
}

SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql)
    : m_db(db)
    , m_sql(sql)
{
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    // The tail points into utf8, so that buffer has to live until holdsAnotherStatement has read
    // it.
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &m_statement, &tail);
    if (rc != SQLITE_OK)
        fail(rc);
    // Success with a null statement means that the text held only blanks or comments. The
    // statement is finalized by hand because the destructor does not run when a constructor
    // throws.
    if (m_statement == nullptr || holdsAnotherStatement(db, tail)) {
        sqlite3_finalize(m_statement);
        throw SqliteError(QString(u"expected exactly one statement ("_s + sql + u')'), SQLITE_MISUSE);
    }
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

void SqliteStatement::execute(const SqliteParams &params)
{
    query(params);
}

SqliteResult SqliteStatement::query(const SqliteParams &params)
{
    bind(params);
    SqliteResult result;
    const int columnCount = sqlite3_column_count(m_statement);
    // All rows of a result share this one name index instead of holding a copy each. When two
    // columns have the same name, the first one wins; the later one can be reached only by
    // position through values().
    auto index = std::make_shared<QHash<QString, int>>();
    for (int column = 0; column < columnCount; ++column) {
        const QString name = QString::fromUtf8(sqlite3_column_name(m_statement, column));
        result.columns << name;
        if (!index->contains(name))
            index->insert(name, column);
    }
    while (nextRow()) {
        QVariantList values;
        values.reserve(columnCount);
        for (int column = 0; column < columnCount; ++column)
            values << columnValue(m_statement, column);
        result.rows.append(SqliteRow(index, std::move(values)));
    }
    return result;
}

QStringList SqliteStatement::queryTexts(const SqliteParams &params)
{
    bind(params);
    QStringList texts;
    while (nextRow())
        texts << columnText(m_statement, 0);
    return texts;
}

// Steps to the next row; false at the end, where the statement is reset for its next run.
bool SqliteStatement::nextRow()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail(rc);
    sqlite3_reset(m_statement);
    return false;
}

void SqliteStatement::bind(const SqliteParams &params)
{
    // The reset comes first because SQLite refuses to bind to a statement that is still in the
    // middle of a run. Clearing the bindings keeps values of the previous run out of this one.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    const int expected = sqlite3_bind_parameter_count(m_statement);
    // SQLite would read a parameter without a value as NULL and raise no error, so a wrong count
    // is refused before anything is bound.
    if (params.size() != expected) {
        throw SqliteError(QString(u"statement expects "_s + QString::number(expected) + u" parameters, got "_s
                                  + QString::number(params.size()) + u" ("_s + m_sql + u')'),
                          SQLITE_RANGE);
    }
    // SQLite numbers parameters from 1, the list from 0.
    for (int i = 0; i < expected; ++i)
        bindValue(i + 1, params.at(i));
}

void SqliteStatement::bindValue(int index, const QVariant &value)
{
    int rc = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        rc = sqlite3_bind_null(m_statement, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            rc = sqlite3_bind_int(m_statement, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong:
            rc = sqlite3_bind_int64(m_statement, index, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(m_statement, index, value.toDouble());
            break;
        case QMetaType::QString: {
            // An empty text is bound as '' and never as NULL.
            const QByteArray utf8 = value.toString().toUtf8();
            // A null pointer would bind NULL, hence the literal for a null byte array.
            // SQLITE_TRANSIENT makes SQLite take its own copy, since utf8 is gone at the end of
            // this block while the statement runs later.
            rc = sqlite3_bind_text(m_statement, index, utf8.isNull() ? "" : utf8.constData(), int(utf8.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // As with text, empty bytes become a blob of length zero and not NULL.
            rc = sqlite3_bind_blob(m_statement, index, bytes.isNull() ? "" : bytes.constData(), int(bytes.size()),
                                   SQLITE_TRANSIENT);
            break;
        }
        default:
            throw SqliteError(QString(u"unsupported parameter type "_s + QString::fromLatin1(value.typeName())
                                      + u" ("_s + m_sql + u')'),
                              SQLITE_MISMATCH);
        }
    }
    if (rc != SQLITE_OK)
        fail(rc);
}

// The message is read before the reset, because later calls on the connection may replace it. The
// reset leaves the statement ready for another run; there is none to reset when compiling it
// failed.
void SqliteStatement::fail(int code) const
{
    const QString message = errorText(m_db, m_sql);
    if (m_statement != nullptr)
        sqlite3_reset(m_statement);
    throw SqliteError(message, code);
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::open(const QString &path)
{
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE, nullptr);
    // SQLite usually hands out a connection even when opening fails. It carries the error message
    // and still has to be closed; it is null only when memory ran out.
    if (rc != SQLITE_OK) {
        const QString message = db != nullptr ? errorText(db, path) : QString(u"out of memory ("_s + path + u')');
        sqlite3_close_v2(db);
        throw SqliteError(message, rc);
    }
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::openInMemory()
{
    return open(QString::fromLatin1(inMemoryPath));
}

SqliteDatabase::SqliteDatabase(sqlite3 *db)
    : m_db(db)
{
}

SqliteDatabase::~SqliteDatabase()
{
    // With statements still open, sqlite3_close_v2 puts off the real close until the last of them
    // is finalized.
    sqlite3_close_v2(m_db);
}

void SqliteDatabase::execute(const QString &sql, const SqliteParams &params)
{
    SqliteStatement(m_db, sql).execute(params);
}

SqliteResult SqliteDatabase::query(const QString &sql, const SqliteParams &params)
{
    return SqliteStatement(m_db, sql).query(params);
}

QStringList SqliteDatabase::queryTexts(const QString &sql, const SqliteParams &params)
{
    return SqliteStatement(m_db, sql).queryTexts(params);
}

std::unique_ptr<SqliteStatement> SqliteDatabase::prepare(const QString &sql)
{
    return std::make_unique<SqliteStatement>(m_db, sql);
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

// SQLite does not nest BEGIN, so a second guard on the same connection throws while the first is
// open. When BEGIN throws, the destructor does not run and no ROLLBACK is sent.
SqliteTransaction::SqliteTransaction(SqliteDatabase &db)
    : m_db(db)
{
    m_db.execute(u"BEGIN TRANSACTION"_s);
}

SqliteTransaction::~SqliteTransaction()
{
    if (!m_open)
        return;
    // An exception must not leave a destructor, least of all while another one is unwinding the
    // stack. ROLLBACK can fail when SQLite has already ended the transaction itself after an
    // error; that is only logged.
    try {
        m_db.execute(u"ROLLBACK"_s);
    } catch (const SqliteError &error) {
        qCWarning(lcFoundation) << "Rollback failed:" << error.what();
    }
}

void SqliteTransaction::commit()
{
    // The flag falls only after COMMIT has succeeded. If COMMIT throws, for instance because the
    // database is busy, the destructor still rolls back.
    m_db.execute(u"COMMIT"_s);
    m_open = false;
}
