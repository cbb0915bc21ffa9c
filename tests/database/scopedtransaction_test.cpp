#include "database/scopedtransaction.h"

#include <gtest/gtest.h>

#include <QSqlQuery>
#include <functional>
#include <limits>

#include "database/librarydbtools.h"
#include "library/librarytestdb.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/capturerevision.h"

namespace {

using kwelo::test::LogCapture;
using Counters = kwelo::ProjectPlaylistCaptureRevision;

class ScopedTransactionTest : public testing::Test {
  public:
    void SetUp() override {
        m_pConnection = kwelo::test::openLibraryTestConnection(m_dir.filePath("t.sqlite"),
                QStringLiteral("QSQLITE_BUSY_TIMEOUT=50"));
        ASSERT_TRUE(m_pConnection);
        ASSERT_TRUE(exec("CREATE TABLE t (v INTEGER)"));
    }
    void TearDown() override {
        // The flag is never cleared by the code; the wrap cases set it.
        Counters::exhausted = false;
    }

    QSqlDatabase database() const {
        return m_pConnection->database();
    }
    bool exec(const QString& statement) const {
        QSqlQuery query(database());
        return query.exec(statement);
    }
    // Read by the sqlite3 tool: what other connections see.
    QString committedRows() const {
        return kwelo::test::runSqlite3(m_dir.filePath("t.sqlite"),
                QStringLiteral("SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v);"))
                .trimmed();
    }

    kwelo::test::TempDir m_dir;
    std::unique_ptr<kwelo::DbConnection> m_pConnection;
};

struct LifecycleCase {
    const char* name;
    std::function<void(ScopedTransaction&, ScopedTransactionTest&)> use;
    const char* committed;      // rows other connections see afterwards
    QStringList debugLines;     // logged at debug level
    QStringList absentLines;
};

TEST_F(ScopedTransactionTest, Lifecycle) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const std::vector<LifecycleCase> cases = {
            {"dropped without commit",
                    [](ScopedTransaction&, ScopedTransactionTest& test) {
                        EXPECT_TRUE(test.exec("INSERT INTO t VALUES (1)"));
                    },
                    "",
                    {"Rolling back transaction on \"LibraryTestDb-", "result: true"},
                    {}},
            {"committed",
                    [](ScopedTransaction& transaction, ScopedTransactionTest& test) {
                        EXPECT_TRUE(test.exec("INSERT INTO t VALUES (2)"));
                        EXPECT_TRUE(transaction.commit());
                    },
                    "2",
                    {"Committing transaction successfully on"},
                    {"Rolling back transaction on"}},
            {"begun twice, then committed",
                    [](ScopedTransaction& transaction, ScopedTransactionTest& test) {
                        EXPECT_TRUE(test.exec("INSERT INTO t VALUES (3)"));
                        EXPECT_FALSE(transaction.transaction());
                        EXPECT_TRUE(test.exec("INSERT INTO t VALUES (4)"));
                        EXPECT_TRUE(transaction.commit());
                    },
                    "3,4",
                    {"WARNING: Transaction already active and received transaction() request on"},
                    {}},
            {"committed and rolled back twice",
                    [](ScopedTransaction& transaction, ScopedTransactionTest&) {
                        EXPECT_TRUE(transaction.commit());
                        EXPECT_FALSE(transaction.commit());
                        EXPECT_FALSE(transaction.rollback());
                    },
                    "",
                    {"WARNING: commit() called on inactive transaction for",
                            "WARNING: rollback() called on inactive transaction for"},
                    {}},
            {"a second transaction after the first",
                    [](ScopedTransaction& transaction, ScopedTransactionTest& test) {
                        const quint64 sequence = Counters::sequence;
                        EXPECT_TRUE(test.exec("INSERT INTO t VALUES (5)"));
                        EXPECT_TRUE(transaction.commit());
                        EXPECT_TRUE(transaction.transaction());
                        EXPECT_TRUE(test.exec("INSERT INTO t VALUES (6)"));
                        EXPECT_EQ(Counters::sequence, sequence);
                    },
                    "5",
                    {"Rolling back transaction on"},
                    {}},
    };
    for (const LifecycleCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(exec("DELETE FROM t"));
        const quint64 writers = Counters::writers;
        const quint64 sequence = Counters::sequence;
        const LogCapture log;
        {
            ScopedTransaction transaction(database());
            EXPECT_EQ(Counters::writers, writers + 1);
            EXPECT_EQ(Counters::sequence, sequence + 1);
            testCase.use(transaction, *this);
        }
        EXPECT_EQ(Counters::writers, writers);
        EXPECT_EQ(Counters::sequence, sequence + 2);
        EXPECT_EQ(committedRows(), QString::fromLatin1(testCase.committed));
        for (const QString& line : testCase.debugLines) {
            EXPECT_TRUE(log.contains(QtDebugMsg, line)) << line.toStdString();
        }
        for (const QString& line : testCase.absentLines) {
            EXPECT_FALSE(log.contains(QtDebugMsg, line)) << line.toStdString();
        }
    }
}

// An inner object on a connection that holds a transaction gets none of
// its own; its statements belong to the outer one. Both count as writers.
TEST_F(ScopedTransactionTest, NestedObjectRunsInsideTheOuterTransaction) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const quint64 writers = Counters::writers;
    const LogCapture log;
    ScopedTransaction outer(database());
    EXPECT_TRUE(outer.isActive());
    {
        ScopedTransaction inner(database());
        EXPECT_FALSE(inner.isActive());
        EXPECT_EQ(Counters::writers, writers + 2);
        EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("ERROR: Could not start transaction on")));
        EXPECT_TRUE(exec("INSERT INTO t VALUES (7)"));
        EXPECT_FALSE(inner.commit());
        EXPECT_TRUE(log.contains(QtDebugMsg,
                QStringLiteral("WARNING: commit() called on inactive transaction for")));
    }
    EXPECT_EQ(Counters::writers, writers + 1);
    EXPECT_EQ(committedRows(), QString());
    EXPECT_TRUE(outer.commit());
    EXPECT_EQ(committedRows(), QStringLiteral("7"));
}

// Counters at their limit wrap to 0 and mark the capture exhausted for good.
TEST_F(ScopedTransactionTest, WrappingCountersMarkTheCaptureExhausted) {
    const quint64 kMax = std::numeric_limits<quint64>::max();
    const quint64 writers = Counters::writers;
    const quint64 sequence = Counters::sequence;
    for (const bool wrapWriters : {true, false}) {
        SCOPED_TRACE(wrapWriters ? "writers" : "sequence");
        Counters::exhausted = false;
        Counters::writers = wrapWriters ? kMax : writers;
        Counters::sequence = wrapWriters ? sequence : kMax;
        {
            const ScopedTransaction transaction(database());
            EXPECT_TRUE(Counters::exhausted);
            EXPECT_EQ(Counters::writers, wrapWriters ? 0u : writers + 1);
            if (!wrapWriters) {
                // The release's increment wraps as well.
                Counters::exhausted = false;
                Counters::sequence = kMax;
            }
        }
        EXPECT_TRUE(Counters::exhausted);
        EXPECT_EQ(Counters::writers, wrapWriters ? kMax : writers);
        EXPECT_FALSE(Counters::stableSequence());
    }
    Counters::writers = writers;
    Counters::sequence = sequence;
}

// A reader of another process keeps COMMIT busy. The refused commit is
// rolled back at once, so the next transaction on the connection is a new
// one and its write reaches the file.
TEST_F(ScopedTransactionTest, NextWriteAfterABusyCommitSucceeds) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    {
        kwelo::test::Sqlite3Session reader(
                m_dir.filePath("t.sqlite"), QStringLiteral("BEGIN; SELECT count(*) FROM t;"));
        ASSERT_TRUE(reader.isReady());
        ScopedTransaction busy(database());
        ASSERT_TRUE(exec("INSERT INTO t VALUES (8)"));
        const LogCapture log;
        EXPECT_FALSE(busy.commit());
        // Rolled back at once: nothing of it is left open.
        EXPECT_FALSE(busy.isActive());
        EXPECT_TRUE(log.contains(QtInfoMsg, QStringLiteral("Committing transaction failed on")));
    }
    ScopedTransaction next(database());
    ASSERT_TRUE(exec("INSERT INTO t VALUES (9)"));
    EXPECT_TRUE(next.commit());
    EXPECT_EQ(committedRows(), QStringLiteral("9"));
}

} // namespace
