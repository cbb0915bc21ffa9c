#include "daotestdatabase.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

#include "database/kwelodb.h"

namespace kwelo::test {

namespace {

QSqlQuery run(const QSqlDatabase& database, const QString& statement, const QVariantList& values) {
    QSqlQuery query(database);
    EXPECT_TRUE(query.prepare(statement))
            << statement.toStdString() << ": " << query.lastError().text().toStdString();
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    EXPECT_TRUE(query.exec()) << statement.toStdString() << ": "
                              << query.lastError().text().toStdString();
    return query;
}

}  // namespace

DaoTestDatabase::DaoTestDatabase() {
    EXPECT_TRUE(m_db.isValid());
    EXPECT_TRUE(KweloDb::initDatabaseSchema(m_db.database()));
}

void DaoTestDatabase::exec(const QString& statement, const QVariantList& values) const {
    run(database(), statement, values);
}

QVariant DaoTestDatabase::scalar(const QString& statement, const QVariantList& values) const {
    QSqlQuery query = run(database(), statement, values);
    return query.next() ? query.value(0) : QVariant();
}

QVariantList DaoTestDatabase::column(const QString& statement, const QVariantList& values) const {
    QSqlQuery query = run(database(), statement, values);
    QVariantList result;
    while (query.next()) {
        result.append(query.value(0));
    }
    return result;
}

QByteArray sqliteCli(const QString& filePath, const QString& statement) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {filePath, statement});
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(0, process.exitCode()) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput().trimmed();
}

QByteArray utf8Hex(const QString& text) {
    return text.toUtf8().toHex().toUpper();
}

QStringList hostileTexts() {
    return {
            QStringLiteral("it's"),
            QStringLiteral("''); DROP TABLE cues; --"),
            QStringLiteral("back\\slash\\"),
            QStringLiteral("100%"),
            QStringLiteral("a_b"),
            QStringLiteral("%_%"),
            QStringLiteral("Ärger ñ 日本 🎧"),
            QStringLiteral("\"double\" :name ?"),
            QStringLiteral(" \tpadded\n "),
            QString(10 * 1024, QLatin1Char('x')) + QStringLiteral("'%_\\"),
    };
}

}  // namespace kwelo::test
