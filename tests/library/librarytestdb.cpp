#include "library/librarytestdb.h"

#include <gtest/gtest.h>

#include <QAtomicInt>
#include <QSqlError>

#include "database/kwelodb.h"
#include "database/schemamanager.h"

namespace kwelo::test {

namespace {

QAtomicInt s_connectionCounter;

} // namespace

std::unique_ptr<DbConnection> openLibraryTestConnection(
        const QString& filePath, const QString& connectOptions) {
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.connectOptions = connectOptions;
    params.filePath = filePath;
    auto pConnection = std::make_unique<DbConnection>(params,
            QStringLiteral("LibraryTestDb-%1").arg(s_connectionCounter.fetchAndAddOrdered(1) + 1));
    if (!pConnection->open()) {
        return nullptr;
    }
    return pConnection;
}

QSqlQuery execTestStatement(
        const QSqlDatabase& database, const QString& statement, const QVariantList& values) {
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

LibraryTestDb::LibraryTestDb()
        : m_filePath(m_dir.filePath(QStringLiteral("kwelodb.sqlite"))),
          m_connection(openLibraryTestConnection(m_filePath)) {
    if (!m_connection) {
        return;
    }
    SchemaManager schemaManager(m_connection->database());
    m_valid = schemaManager.upgradeToSchemaVersion(KweloDb::kRequiredSchemaVersion,
                      KweloDb::kDefaultSchemaFile) == SchemaManager::Upgraded;
}

LibraryTestDb::~LibraryTestDb() = default;

} // namespace kwelo::test
