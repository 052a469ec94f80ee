#include "foundation/sqlite_database.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

class SqliteDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db = SqliteDatabase::openInMemory();
        m_db->execute(u"CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, word TEXT UNIQUE, n INTEGER)"_s);
    }

    qint64 count() { return m_db->query(u"SELECT COUNT(*) AS c FROM t"_s).rows.first().value(u"c"_s).toLongLong(); }

    std::unique_ptr<SqliteDatabase> m_db;
};

struct BindCase {
    const char *name;
    QVariant parameter;
    QVariant stored;
    const char *sqliteType;
};

TEST_F(SqliteDatabaseTest, BindsEachParameterTypeAndReadsItBack)
{
    const BindCase cases[] = {
        {"invalid is NULL", QVariant(), QVariant(), "null"},
        {"true is 1", true, QVariant::fromValue<qint64>(1), "integer"},
        {"false is 0", false, QVariant::fromValue<qint64>(0), "integer"},
        {"int", 42, QVariant::fromValue<qint64>(42), "integer"},
        {"64-bit", QVariant::fromValue<qint64>(1LL << 40), QVariant::fromValue<qint64>(1LL << 40), "integer"},
        {"double", 2.5, 2.5, "real"},
        {"text", u"Blutdruck ÄÖÜ ß 😀"_s, u"Blutdruck ÄÖÜ ß 😀"_s, "text"},
        {"empty text is not NULL", QString(), u""_s, "text"},
        {"bytes", QByteArray("\0\1\2", 3), QByteArray("\0\1\2", 3), "blob"},
    };
    for (const BindCase &c : cases) {
        const SqliteResult result = m_db->query(u"SELECT ?1 AS v, typeof(?1) AS t"_s, {c.parameter});
        ASSERT_EQ(result.rows.size(), 1) << c.name;
        EXPECT_EQ(result.rows.first().value(u"v"_s), c.stored) << c.name;
        EXPECT_EQ(result.rows.first().value(u"t"_s).toString(), QString::fromLatin1(c.sqliteType)) << c.name;
    }
}

TEST_F(SqliteDatabaseTest, RowsAreReadByColumnName)
{
    m_db->execute(u"INSERT INTO t (word, n) VALUES (?, ?)"_s, {u"Fieber"_s, 7});
    const qint64 id = m_db->lastInsertRowId();
    const SqliteResult result = m_db->query(u"SELECT n, word, id FROM t WHERE id = ?"_s, {id});
    EXPECT_EQ(result.columns, (QStringList {u"n"_s, u"word"_s, u"id"_s}));
    ASSERT_EQ(result.rows.size(), 1);
    const SqliteRow &row = result.rows.first();
    EXPECT_EQ(row.value(u"word"_s).toString(), u"Fieber"_s);
    EXPECT_EQ(row.value(u"n"_s).toLongLong(), 7);
    EXPECT_EQ(row.value(u"id"_s).toLongLong(), id);
    EXPECT_FALSE(row.value(u"missing"_s).isValid());
}

TEST_F(SqliteDatabaseTest, TextsOfOneColumnAreReadInRowOrder)
{
    for (const QVariant &word : {QVariant(u"Fieber"_s), QVariant(), QVariant(u"Ödem 😀"_s)})
        m_db->execute(u"INSERT INTO t (word) VALUES (?)"_s, {word});
    const auto statement = m_db->prepare(u"SELECT word FROM t WHERE id >= ? ORDER BY id"_s);
    EXPECT_EQ(statement->queryTexts({1}), (QStringList {u"Fieber"_s, QString(), u"Ödem 😀"_s}));
    EXPECT_EQ(statement->queryTexts({3}), QStringList {u"Ödem 😀"_s});
    EXPECT_TRUE(m_db->queryTexts(u"SELECT word FROM t WHERE id > 3"_s).isEmpty());
}

TEST_F(SqliteDatabaseTest, ParameterTextNeverBecomesSql)
{
    const QString hostile = u"x'); DROP TABLE t; --"_s;
    m_db->execute(u"INSERT INTO t (word) VALUES (?)"_s, {hostile});
    EXPECT_EQ(m_db->query(u"SELECT word FROM t"_s).rows.first().value(u"word"_s).toString(), hostile);
}

TEST_F(SqliteDatabaseTest, RefusesASecondStatementInOneText)
{
    EXPECT_THROW(m_db->execute(u"INSERT INTO t (word) VALUES ('a'); DROP TABLE t"_s), SqliteError);
    EXPECT_EQ(count(), 0);
    EXPECT_NO_THROW(m_db->execute(u"INSERT INTO t (word) VALUES ('a'); -- trailing comment"_s));
    EXPECT_EQ(count(), 1);
}

TEST_F(SqliteDatabaseTest, WrongParameterCountThrows)
{
    EXPECT_THROW(m_db->execute(u"INSERT INTO t (word, n) VALUES (?, ?)"_s, {u"a"_s}), SqliteError);
    EXPECT_THROW(m_db->execute(u"INSERT INTO t (word) VALUES (?)"_s, {u"a"_s, 1}), SqliteError);
    EXPECT_EQ(count(), 0);
}

TEST_F(SqliteDatabaseTest, ErrorsCarrySqliteMessageAndExtendedCode)
{
    m_db->execute(u"INSERT INTO t (word) VALUES (?)"_s, {u"a"_s});
    try {
        m_db->execute(u"INSERT INTO t (word) VALUES (?)"_s, {u"a"_s});
        FAIL() << "duplicate insert did not throw";
    } catch (const SqliteError &error) {
        EXPECT_EQ(error.code(), SQLITE_CONSTRAINT_UNIQUE);
        EXPECT_NE(std::string(error.what()).find("UNIQUE constraint failed: t.word"), std::string::npos) << error.what();
    }
}

TEST_F(SqliteDatabaseTest, PreparedStatementIsReusedInsideOneTransaction)
{
    {
        SqliteTransaction transaction(*m_db);
        const auto insert = m_db->prepare(u"INSERT INTO t (word, n) VALUES (?, ?)"_s);
        for (int i = 0; i < 100; ++i) {
            insert->execute({QString::number(i), i});
            EXPECT_EQ(m_db->lastInsertRowId(), i + 1);
        }
        transaction.commit();
    }
    EXPECT_EQ(count(), 100);
    const auto select = m_db->prepare(u"SELECT word FROM t WHERE n = ?"_s);
    EXPECT_EQ(select->query({5}).rows.first().value(u"word"_s).toString(), u"5"_s);
    EXPECT_EQ(select->query({99}).rows.first().value(u"word"_s).toString(), u"99"_s);
}

TEST_F(SqliteDatabaseTest, TransactionRollsBackWhenLeftWithoutCommit)
{
    m_db->execute(u"INSERT INTO t (word) VALUES ('kept')"_s);
    try {
        SqliteTransaction transaction(*m_db);
        m_db->execute(u"DELETE FROM t"_s);
        m_db->execute(u"INSERT INTO t (word) VALUES ('x')"_s);
        m_db->execute(u"INSERT INTO t (word) VALUES ('x')"_s);
        transaction.commit();
    } catch (const SqliteError &) {
    }
    EXPECT_EQ(m_db->query(u"SELECT word FROM t"_s).rows.first().value(u"word"_s).toString(), u"kept"_s);
    // The transaction is closed: a new one can begin.
    EXPECT_NO_THROW(SqliteTransaction {*m_db});
}

TEST(SqliteDatabaseOpen, CreatesAMissingFileButNotItsFolder)
{
    QTemporaryDir dir;
    {
        const auto db = SqliteDatabase::open(dir.filePath(u"new.db"_s));
        db->execute(u"CREATE TABLE t (x)"_s);
    }
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(u"new.db"_s)));
    EXPECT_THROW(SqliteDatabase::open(dir.filePath(u"missing/new.db"_s)), SqliteError);
}

} // namespace
