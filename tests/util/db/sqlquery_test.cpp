#include <gtest/gtest.h>

#include <QSqlQuery>
#include <QTimeZone>
#include <memory>

#include "util/capturerevision.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/db/dbconnection.h"
#include "util/db/fwdsqlquery.h"
#include "util/db/fwdsqlqueryselectresult.h"
#include "util/db/sqlite.h"
#include "util/db/sqlqueryfinisher.h"
#include "util/db/sqlstringformatter.h"
#include "util/db/sqltransaction.h"

namespace {

using kwelo::DbConnection;
using kwelo::ProjectPlaylistCaptureRevision;

class SqlTest : public testing::Test {
  protected:
    void SetUp() override {
        DbConnection::Params params;
        params.type = QStringLiteral("QSQLITE");
        params.filePath = m_tempDir.filePath(QStringLiteral("db.sqlite"));
        m_connection = std::make_unique<DbConnection>(params, QStringLiteral("SqlTest"));
        ASSERT_TRUE(m_connection->open());
        exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, flag INTEGER)");
        exec("INSERT INTO t (name, flag) VALUES ('a', 0), ('b', 1), ('c', 2), ('d', 'x')");
    }

    QSqlDatabase db() const {
        return m_connection->database();
    }
    void exec(const char* statement) {
        QSqlQuery query(db());
        ASSERT_TRUE(query.exec(QString::fromUtf8(statement))) << statement;
    }
    int count() {
        QSqlQuery query(db());
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM t")));
        EXPECT_TRUE(query.next());
        return query.value(0).toInt();
    }

    kwelo::test::TempDir m_tempDir;
    std::unique_ptr<DbConnection> m_connection;
};

TEST_F(SqlTest, PreparedSelectReadsRowsByFieldName) {
    FwdSqlQuery query(db(), QStringLiteral("SELECT id, name FROM t WHERE name = :name"));
    ASSERT_TRUE(query.isPrepared());
    ASSERT_FALSE(query.hasError());
    query.bindValue(QStringLiteral(":name"), QStringLiteral("b"));
    ASSERT_TRUE(query.execPrepared());
    const DbFieldIndex nameIndex = query.fieldIndex(QStringLiteral("name"));
    ASSERT_TRUE(nameIndex.isValid());
    ASSERT_TRUE(query.next());
    EXPECT_EQ(QStringLiteral("b"), query.fieldValue(nameIndex).toString());
    EXPECT_FALSE(query.next());
}

TEST_F(SqlTest, FailedPrepareIsLoggedAndLeavesAnError) {
    kwelo::test::LogCapture capture;
    FwdSqlQuery query(db(), QStringLiteral("SELECT nope FROM t"));
    EXPECT_FALSE(query.isPrepared());
    EXPECT_TRUE(query.hasError());
    EXPECT_FALSE(query.hasDuplicateColumnNameError());
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("Failed to prepare statement")));
}

TEST_F(SqlTest, DuplicateColumnIsLoggedAtDebugLevelOnly) {
    kwelo::test::LogCapture capture;
    FwdSqlQuery query(db(), QStringLiteral("ALTER TABLE t ADD COLUMN name TEXT"));
    EXPECT_TRUE(query.hasDuplicateColumnNameError());
    EXPECT_TRUE(capture.contains(
            QtDebugMsg, QStringLiteral("Failed to prepare schema migration statement")));
    EXPECT_FALSE(capture.contains(QtCriticalMsg, QStringLiteral("Failed to prepare statement")));
}

TEST_F(SqlTest, FailedExecutionIsLogged) {
    exec("CREATE UNIQUE INDEX t_name ON t (name)");
    FwdSqlQuery query(db(), QStringLiteral("INSERT INTO t (name) VALUES (:name)"));
    query.bindValue(QStringLiteral(":name"), QStringLiteral("a"));
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(query.execPrepared());
    EXPECT_TRUE(query.hasError());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to execute")));
}

TEST_F(SqlTest, LastInsertId) {
    FwdSqlQuery query(db(), QStringLiteral("INSERT INTO t (name) VALUES ('e')"));
    ASSERT_TRUE(query.execPrepared());
    EXPECT_EQ(5, query.lastInsertId().toInt());
}

TEST_F(SqlTest, BooleanFieldValues) {
    FwdSqlQuery query(db(), QStringLiteral("SELECT flag FROM t ORDER BY id"));
    ASSERT_TRUE(query.execPrepared());
    const DbFieldIndex flag = query.fieldIndex(QStringLiteral("flag"));
    ASSERT_TRUE(query.next());
    EXPECT_FALSE(query.fieldValueBoolean(flag));
    ASSERT_TRUE(query.next());
    EXPECT_TRUE(query.fieldValueBoolean(flag));
    kwelo::test::LogCapture capture;
    ASSERT_TRUE(query.next());
    EXPECT_TRUE(query.fieldValueBoolean(flag)); // 2: reported, counts as true
    ASSERT_TRUE(query.next());
    EXPECT_FALSE(query.fieldValueBoolean(flag)); // 'x': reported, false
    EXPECT_EQ(2, capture.debugAsserts().size());
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("Invalid boolean value in database:")));
}

TEST_F(SqlTest, UnknownFieldNameGivesInvalidIndex) {
    FwdSqlQuery query(db(), QStringLiteral("SELECT name FROM t"));
    ASSERT_TRUE(query.execPrepared());
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(query.fieldIndex(QStringLiteral("missing")).isValid());
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("Field named")));
}

class NameSelectResult : public FwdSqlQuerySelectResult {
  public:
    explicit NameSelectResult(FwdSqlQuery&& query)
            : FwdSqlQuerySelectResult(std::move(query)) {
    }
    bool next() {
        return query().next();
    }
};

TEST_F(SqlTest, SelectResultReleasesItsCursorWhenDestroyed) {
    FwdSqlQuery query(db(), QStringLiteral("SELECT name FROM t"));
    ASSERT_TRUE(query.execPrepared());
    auto pResult = std::make_unique<NameSelectResult>(std::move(query));
    EXPECT_FALSE(query.isActive()); // moved out
    ASSERT_TRUE(pResult->next());
    {
        // A running statement keeps the table locked.
        QSqlQuery drop(db());
        EXPECT_FALSE(drop.exec(QStringLiteral("DROP TABLE t")));
    }
    pResult.reset();
    QSqlQuery drop(db());
    EXPECT_TRUE(drop.exec(QStringLiteral("DROP TABLE t")));
}

TEST_F(SqlTest, FinisherFinishesOnlyOnce) {
    QSqlQuery query(db());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT name FROM t")));
    ASSERT_TRUE(query.next());
    SqlQueryFinisher finisher(&query);
    EXPECT_TRUE(finisher.tryFinish());
    EXPECT_FALSE(query.isActive());
    EXPECT_FALSE(finisher.tryFinish());
    EXPECT_FALSE(SqlQueryFinisher().tryFinish());
}

TEST_F(SqlTest, StringLiterals) {
    EXPECT_EQ(QStringLiteral("'it''s'"), SqlStringFormatter::format(db(), QStringLiteral("it's")));
    EXPECT_EQ(QStringLiteral("'a','b''c'"),
            SqlStringFormatter::formatList(
                    db(), QStringList{QStringLiteral("a"), QStringLiteral("b'c")}));
    EXPECT_EQ(QString(), SqlStringFormatter::formatList(db(), QStringList()));
    EXPECT_EQ(QStringLiteral("'x'"),
            SqlStringFormatter::formatList(db(), QSet<QString>{QStringLiteral("x")}));
    // A connection without a real driver gets the standard form.
    EXPECT_EQ(QStringLiteral("'b''c'"),
            SqlStringFormatter::format(QSqlDatabase(), QStringLiteral("b'c")));
    // The literal reads back as the same text.
    const QString tricky = QStringLiteral("O'Brien's \"x\" -- ; DROP TABLE t");
    QSqlQuery query(db());
    ASSERT_TRUE(query.exec(QStringLiteral("SELECT ") + SqlStringFormatter::format(db(), tricky)));
    ASSERT_TRUE(query.next());
    EXPECT_EQ(tricky, query.value(0).toString());
}

TEST_F(SqlTest, TransactionCommitsAndRollsBack) {
    {
        SqlTransaction transaction(db());
        ASSERT_TRUE(transaction.isActive());
        exec("DELETE FROM t WHERE name = 'a'");
        EXPECT_TRUE(transaction.commit());
        EXPECT_FALSE(transaction.isActive());
    }
    EXPECT_EQ(3, count());
    {
        SqlTransaction transaction(db());
        exec("DELETE FROM t");
        EXPECT_TRUE(transaction.rollback());
    }
    EXPECT_EQ(3, count());
    {
        SqlTransaction transaction(db());
        exec("DELETE FROM t");
        // Rolled back when it goes out of scope.
    }
    EXPECT_EQ(3, count());
}

TEST_F(SqlTest, TransactionCountsAsCaptureWriterForItsLifetime) {
    const quint64 writers = ProjectPlaylistCaptureRevision::writers.load();
    const quint64 sequence = ProjectPlaylistCaptureRevision::sequence.load();
    {
        SqlTransaction transaction(db());
        EXPECT_EQ(writers + 1, ProjectPlaylistCaptureRevision::writers.load());
        EXPECT_EQ(sequence + 1, ProjectPlaylistCaptureRevision::sequence.load());
        EXPECT_FALSE(ProjectPlaylistCaptureRevision::stableSequence());
        EXPECT_TRUE(transaction.commit());
        EXPECT_EQ(writers + 1, ProjectPlaylistCaptureRevision::writers.load());
    }
    EXPECT_EQ(writers, ProjectPlaylistCaptureRevision::writers.load());
    EXPECT_EQ(sequence + 2, ProjectPlaylistCaptureRevision::sequence.load());

    // Also when the transaction cannot begin.
    m_connection->close();
    kwelo::test::LogCapture capture;
    {
        SqlTransaction transaction(db());
        EXPECT_FALSE(transaction.isActive());
        EXPECT_EQ(writers + 1, ProjectPlaylistCaptureRevision::writers.load());
        EXPECT_TRUE(capture.contains(
                QtWarningMsg, QStringLiteral("Failed to begin SQL database transaction on")));
    }
    EXPECT_EQ(writers, ProjectPlaylistCaptureRevision::writers.load());
    EXPECT_EQ(sequence + 4, ProjectPlaylistCaptureRevision::sequence.load());
}

TEST(CaptureActivityTest, WrapSetsExhaustedForGood) {
    kwelo::ProjectCaptureActivity activity;
    EXPECT_EQ(std::optional<quint64>(0), activity.stableSequence());
    activity.sequence = std::numeric_limits<quint64>::max();
    activity.enterWriter();
    EXPECT_TRUE(activity.exhausted.load());
    activity.leaveWriter();
    EXPECT_EQ(0u, activity.writers.load());
    EXPECT_EQ(1u, activity.sequence.load());
    EXPECT_FALSE(activity.stableSequence());
}

TEST(GeneratedTimestampTest, ReadsOnlyTheExactForm) {
    EXPECT_EQ(QDateTime(QDate(2024, 2, 29), QTime(13, 5, 9), Qt::UTC),
            kwelo::sqlite::readGeneratedTimestamp(QStringLiteral("2024-02-29 13:05:09")));
    EXPECT_FALSE(kwelo::sqlite::readGeneratedTimestamp(QVariant()).isValid());
    EXPECT_FALSE(kwelo::sqlite::readGeneratedTimestamp(QString()).isValid());
    const char* invalid[] = {
            "2024-02-29T13:05:09",
            "2024-02-30 13:05:09",
            "2024-02-29  13:05:09",
            "2024-02-29 25:05:09",
    };
    for (const char* text : invalid) {
        kwelo::test::LogCapture capture;
        EXPECT_FALSE(kwelo::sqlite::readGeneratedTimestamp(QString::fromUtf8(text)).isValid())
                << text;
        EXPECT_EQ(1, capture.debugAsserts().size()) << text;
    }
}

TEST(GeneratedTimestampTest, WritesUtc) {
    const QDateTime local(QDate(2024, 7, 1), QTime(12, 0, 0), QTimeZone(7200));
    const QVariant written = kwelo::sqlite::writeGeneratedTimestamp(local);
    EXPECT_EQ(QStringLiteral("2024-07-01 10:00:00"), written.toString());
    EXPECT_EQ(local, kwelo::sqlite::readGeneratedTimestamp(written));
}

} // namespace
