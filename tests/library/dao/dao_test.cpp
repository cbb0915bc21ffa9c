#include "library/dao/dao.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

#include "daotestdatabase.h"
#include "support/logcapture.h"

namespace {

using kwelo::test::DaoTestDatabase;

// Shows the handle the base holds and runs a statement on it.
class ProbeDAO : public DAO {
  public:
    const QSqlDatabase& database() const {
        return m_database;
    }
    int settingsRows() const {
        QSqlQuery query(m_database);
        query.exec(QStringLiteral("SELECT COUNT(*) FROM settings WHERE name IN ('a', 'b')"));
        return query.next() ? query.value(0).toInt() : -1;
    }
};

TEST(DaoTest, HoldsAnInvalidHandleUntilInitializedAndAfterDisconnect) {
    DaoTestDatabase db;
    ProbeDAO dao;
    EXPECT_FALSE(dao.database().isValid());
    dao.initialize(db.database());
    EXPECT_TRUE(dao.database().isOpen());
    dao.disconnectDatabase();
    EXPECT_FALSE(dao.database().isValid());
    // The owner closes the connection, not the object.
    EXPECT_TRUE(db.database().isOpen());
}

TEST(DaoTest, StatementsRunOnTheConnectionGivenLast) {
    DaoTestDatabase first;
    DaoTestDatabase second;
    second.exec(QStringLiteral("INSERT INTO settings (name, value) VALUES ('a', '1'), ('b', '2')"));
    ProbeDAO dao;
    dao.initialize(first.database());
    EXPECT_EQ(0, dao.settingsRows());
    dao.disconnectDatabase();
    dao.initialize(second.database());
    EXPECT_EQ(2, dao.settingsRows());
}

TEST(DaoTest, InitializingWhileConnectedIsReportedAndTakesTheNewConnection) {
    DaoTestDatabase first;
    DaoTestDatabase second;
    ProbeDAO dao;
    dao.initialize(first.database());
    kwelo::test::LogCapture capture;
    dao.initialize(second.database());
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(
            capture.debugAsserts().first().text.contains(QStringLiteral("!m_database.isOpen()")));
    EXPECT_EQ(second.database().connectionName(), dao.database().connectionName());
}

}  // namespace
