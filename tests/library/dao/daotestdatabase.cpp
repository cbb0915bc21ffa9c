#include "daotestdatabase.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>

namespace kwelo::test {

namespace {

// The tables as the library's schema leaves them, reduced to what the
// small data-access objects read and write.
const char* const kTables[] = {
        "CREATE TABLE settings (name TEXT UNIQUE NOT NULL, value TEXT, "
        "locked INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0)",
        "CREATE TABLE track_locations (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "location varchar(512) UNIQUE, filename varchar(512), directory varchar(512), "
        "filesize INTEGER, fs_deleted INTEGER, needs_verification INTEGER)",
        "CREATE TABLE LibraryHashes (directory_path VARCHAR(256) PRIMARY KEY, hash INTEGER, "
        "directory_deleted INTEGER, needs_verification INTEGER DEFAULT 0)",
        "CREATE TABLE library (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "location INTEGER REFERENCES track_locations(id), duration FLOAT)",
        "CREATE TABLE cues (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "track_id INTEGER NOT NULL REFERENCES library(id), type INTEGER DEFAULT 0 NOT NULL, "
        "position INTEGER DEFAULT -1 NOT NULL, length INTEGER DEFAULT 0 NOT NULL, "
        "hotcue INTEGER DEFAULT -1 NOT NULL, label TEXT DEFAULT '' NOT NULL, "
        "color INTEGER DEFAULT 4294901760 NOT NULL)",
        "CREATE TABLE directories (directory TEXT UNIQUE)",
        "CREATE INDEX IF NOT EXISTS idx_cues_track_id ON cues (track_id)",
};

QSqlQuery run(const QSqlDatabase& database, const QString& statement, const QVariantList& values) {
    QSqlQuery query(database);
    EXPECT_TRUE(query.prepare(statement)) << statement.toStdString() << ": "
                                          << query.lastError().text().toStdString();
    for (const QVariant& value : values) {
        query.addBindValue(value);
    }
    EXPECT_TRUE(query.exec()) << statement.toStdString() << ": "
                              << query.lastError().text().toStdString();
    return query;
}

} // namespace

DaoTestDatabase::DaoTestDatabase(const QString& connectionName)
        : m_filePath(m_tempDir.filePath(QStringLiteral("library.sqlite"))) {
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.filePath = m_filePath;
    m_connection = std::make_unique<DbConnection>(params, connectionName);
    EXPECT_TRUE(m_connection->open());
    for (const char* statement : kTables) {
        exec(QString::fromUtf8(statement));
    }
}

DaoTestDatabase::~DaoTestDatabase() {
    m_connection->close();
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
            QString(10 * 1024, QLatin1Char('x')) + QStringLiteral("'%_\\"),
    };
}

} // namespace kwelo::test
