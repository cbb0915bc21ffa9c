#include "library/dao/connectionstatement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDateTime>
#include <QSqlQuery>
#include <cmath>
#include <limits>

#include "daotestdatabase.h"
#include "support/qtprinters.h"

namespace {

using kwelo::dao::ConnectionStatement;
using kwelo::dao::DriverValueBinder;
using kwelo::test::DaoTestDatabase;

struct ValueCase {
    const char* name;
    QVariant value;
};

// Each value written once by Qt's SQLite driver and once by the binder of
// the kept statements: SQLite must hold the same value of the same storage
// class for both.
TEST(DriverValueBinderTest, BindsEveryValueAsQtsDriver) {
    DaoTestDatabase db;
    db.exec(QStringLiteral("CREATE TABLE probe (id INTEGER PRIMARY KEY, via TEXT, "
                           "untyped, real_column REAL, int_column INTEGER)"));
    const ValueCase cases[] = {
            {"null int", QVariant(QMetaType::fromType<int>())},
            {"null text", QVariant(QString())},
            {"empty text", QVariant(QStringLiteral(""))},
            {"text", QVariant(QString::fromUtf8("\xC3\xA4 '%_\\"))},
            {"ascii with a nul", QVariant(QString::fromLatin1("a\0b", 3))},
            {"lone surrogate", QVariant(QString(QChar(0xD800)) + QStringLiteral("a"))},
            {"long ascii", QVariant(QString(300, QLatin1Char('x')))},
            {"null blob", QVariant(QByteArray())},
            {"empty blob", QVariant(QByteArray(""))},
            {"blob", QVariant(QByteArray("\x00\x01", 2))},
            {"bool", QVariant(true)},
            {"int", QVariant(-7)},
            {"uint", QVariant(0xFFFFFFFFu)},
            {"int64", QVariant(static_cast<qint64>(1) << 40)},
            {"uint64", QVariant(static_cast<quint64>(3))},
            {"double", QVariant(250.00000000000003)},
            {"nan", QVariant(std::numeric_limits<double>::quiet_NaN())},
            {"float", QVariant(0.1f)},
            {"date time", QVariant(QDateTime::fromString(
                                  QStringLiteral("2024-03-01T12:34:56.789+01:00"), Qt::ISODateWithMs))},
            {"invalid date time", QVariant(QDateTime())},
            {"time", QVariant(QTime(1, 2, 3, 4))},
    };
    ConnectionStatement insert(
            "INSERT INTO probe (via, untyped, real_column, int_column) VALUES ('kept', :v, :v2, :v3)");
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        db.exec(QStringLiteral("DELETE FROM probe"));
        QSqlQuery qt(db.database());
        ASSERT_TRUE(qt.prepare(QStringLiteral("INSERT INTO probe (via, untyped, real_column, "
                                              "int_column) VALUES ('qt', :v, :v2, :v3)")));
        for (const char* name : {":v", ":v2", ":v3"}) {
            qt.bindValue(QLatin1String(name), c.value);
        }
        ASSERT_TRUE(qt.exec());
        {
            ConnectionStatement::Run run(insert, db.database());
            ASSERT_TRUE(run.statement());
            DriverValueBinder binder(insert, run.statement());
            binder.bindValue(QStringLiteral(":v"), c.value);
            binder.bindValue(QStringLiteral(":v2"), c.value);
            binder.bindValue(QStringLiteral(":v3"), c.value);
            ASSERT_TRUE(binder.isOk());
            ASSERT_EQ(SQLITE_DONE, sqlite3_step(run.statement()));
        }
        const QString columns = QStringLiteral(
                "SELECT typeof(untyped)||' '||quote(untyped)||' '||typeof(real_column)||' '||"
                "quote(real_column)||' '||typeof(int_column)||' '||quote(int_column) "
                "FROM probe WHERE via='%1'");
        const QString viaQt = db.scalar(columns.arg(QStringLiteral("qt"))).toString();
        EXPECT_FALSE(viaQt.isEmpty());
        EXPECT_EQ(viaQt, db.scalar(columns.arg(QStringLiteral("kept"))).toString());
    }
    // An unknown name is a failure, not a silent NULL.
    {
        ConnectionStatement::Run run(insert, db.database());
        DriverValueBinder binder(insert, run.statement());
        binder.bindValue(QStringLiteral(":nothing"), 1);
        EXPECT_FALSE(binder.isOk());
    }
    insert.reset();
}

}  // namespace
