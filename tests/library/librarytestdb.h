#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <memory>

#include "support/tempdir.h"
#include "util/db/dbconnection.h"

namespace kwelo::test {

// Opens a connection of the calling thread (with the library's collation
// and LIKE) on a database file; the name is unique in the process. Null
// when it cannot be opened. Connect options go to the driver unchanged
// (e.g. "QSQLITE_BUSY_TIMEOUT=100").
std::unique_ptr<DbConnection> openLibraryTestConnection(
        const QString& filePath, const QString& connectOptions = QString());

// Prepares and runs a statement with positional values on a connection of
// the calling thread; a statement that fails fails the test. The query is
// positioned before its first row.
QSqlQuery execTestStatement(
        const QSqlDatabase& database, const QString& statement, const QVariantList& values = {});

// A fresh library database brought to the schema version the program needs
// by the schema manager and the schema document, in a private temporary
// folder, with an open connection of the calling thread.
class LibraryTestDb {
  public:
    LibraryTestDb();
    ~LibraryTestDb();
    LibraryTestDb(const LibraryTestDb&) = delete;
    LibraryTestDb& operator=(const LibraryTestDb&) = delete;

    // False when the file could not be made or upgraded.
    bool isValid() const {
        return m_valid;
    }
    QSqlDatabase database() const {
        return m_connection ? m_connection->database() : QSqlDatabase();
    }
    QString filePath() const {
        return m_filePath;
    }
    // The folder of the file, for other files of a test (analyses).
    QString dirPath() const {
        return m_dir.path();
    }

  private:
    TempDir m_dir;
    QString m_filePath;
    std::unique_ptr<DbConnection> m_connection;
    bool m_valid = false;
};

} // namespace kwelo::test
