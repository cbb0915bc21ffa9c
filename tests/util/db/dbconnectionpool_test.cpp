#include "util/db/dbconnectionpool.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <thread>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/db/dbconnectionpooled.h"
#include "util/db/dbconnectionpooler.h"

namespace {

using namespace kwelo;

class DbConnectionPoolTest : public testing::Test {
  protected:
    DbConnectionPoolPtr makePool(const QString& filePath) {
        DbConnection::Params params;
        params.type = QStringLiteral("QSQLITE");
        params.filePath = filePath;
        return std::make_shared<DbConnectionPool>(params, QStringLiteral("KWELO"));
    }

    test::TempDir m_tempDir;
};

TEST_F(DbConnectionPoolTest, ConnectionNamesAreNeverReused) {
    const auto pool = makePool(m_tempDir.filePath(QStringLiteral("db.sqlite")));
    ASSERT_TRUE(pool->createThreadLocalConnection());
    EXPECT_EQ(QStringLiteral("KWELO-1"), QSqlDatabase(DbConnectionPooled(pool)).connectionName());
    pool->destroyThreadLocalConnection();
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("KWELO-1")));
    ASSERT_TRUE(pool->createThreadLocalConnection());
    EXPECT_EQ(QStringLiteral("KWELO-2"), QSqlDatabase(DbConnectionPooled(pool)).connectionName());
    pool->destroyThreadLocalConnection();
}

TEST_F(DbConnectionPoolTest, SecondConnectionOnOneThreadIsRefused) {
    const auto pool = makePool(m_tempDir.filePath(QStringLiteral("db.sqlite")));
    ASSERT_TRUE(pool->createThreadLocalConnection());
    {
        test::LogCapture capture;
        EXPECT_FALSE(pool->createThreadLocalConnection());
        EXPECT_TRUE(capture.contains(
                QtCriticalMsg, QStringLiteral("Thread-local database connection already exists")));
    }
    const QSqlDatabase database = DbConnectionPooled(pool);
    EXPECT_EQ(QStringLiteral("KWELO-1"), database.connectionName());
    EXPECT_TRUE(database.isOpen());
    pool->destroyThreadLocalConnection();
}

TEST_F(DbConnectionPoolTest, EachThreadHasItsOwnConnection) {
    const auto pool = makePool(m_tempDir.filePath(QStringLiteral("db.sqlite")));
    const DbConnectionPooler pooler(pool);
    ASSERT_TRUE(pooler);
    QSqlQuery(DbConnectionPooled(pool)).exec(QStringLiteral("CREATE TABLE t (x TEXT)"));
    QString otherName;
    bool otherInserted = false;
    std::thread worker([&] {
        const DbConnectionPooler workerPooler(pool);
        const QSqlDatabase database = DbConnectionPooled(pool);
        otherName = database.connectionName();
        QSqlQuery query(database);
        otherInserted = query.exec(QStringLiteral("INSERT INTO t VALUES ('from worker')"));
    });
    worker.join();
    EXPECT_EQ(QStringLiteral("KWELO-2"), otherName);
    EXPECT_TRUE(otherInserted);
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("KWELO-2")));
    QSqlQuery query{QSqlDatabase(DbConnectionPooled(pool))};
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT x FROM t WHERE x LIKE 'FROM%'")));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(QStringLiteral("from worker"), query.value(0).toString());
}

TEST_F(DbConnectionPoolTest, ConnectionLeftByAThreadIsDestroyedWhenItEnds) {
    const auto pool = makePool(m_tempDir.filePath(QStringLiteral("db.sqlite")));
    std::thread worker([&] { EXPECT_TRUE(pool->createThreadLocalConnection()); });
    worker.join();
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("KWELO-1")));
}

TEST_F(DbConnectionPoolTest, FailedOpenLeavesNoConnection) {
    // A file where the database's folder should be.
    const auto pool = makePool(m_tempDir.writeFile(QStringLiteral("file"), "x") +
            QStringLiteral("/db.sqlite"));
    test::LogCapture capture;
    DbConnectionPooler pooler(pool);
    EXPECT_FALSE(pooler);
    EXPECT_TRUE(capture.contains(
            QtCriticalMsg, QStringLiteral("Failed to open thread-local database connection")));
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("KWELO-1")));
    // Without a connection the thread gets an invalid handle.
    const QSqlDatabase database = DbConnectionPooled(pool);
    EXPECT_FALSE(database.isValid());
    EXPECT_TRUE(capture.contains(
            QtCriticalMsg, QStringLiteral("Thread-local database connection not found")));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST_F(DbConnectionPoolTest, PoolerOwnershipMovesAndNullPoolHoldsNothing) {
    DbConnectionPooler empty(nullptr);
    EXPECT_FALSE(empty);

    const auto pool = makePool(m_tempDir.filePath(QStringLiteral("db.sqlite")));
    {
        DbConnectionPooler first(pool);
        ASSERT_TRUE(first);
        DbConnectionPooler second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_TRUE(second);
        empty = std::move(second);
        EXPECT_TRUE(QSqlDatabase::contains(QStringLiteral("KWELO-1")));
    }
    // Both moved-from poolers died without touching the connection.
    EXPECT_TRUE(QSqlDatabase::contains(QStringLiteral("KWELO-1")));
    empty = DbConnectionPooler();
    EXPECT_FALSE(QSqlDatabase::contains(QStringLiteral("KWELO-1")));
}

TEST_F(DbConnectionPoolTest, PooledWithoutPoolIsInvalid) {
    test::LogCapture capture;
    const QSqlDatabase database = DbConnectionPooled(nullptr);
    EXPECT_FALSE(database.isValid());
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("No connection pool")));
}

} // namespace
