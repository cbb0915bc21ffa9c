#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QStringList>
#include <memory>

#include "library/librarytestdb.h"
#include "support/tempdir.h"
#include "util/db/dbconnection.h"

namespace kwelo::test {

// A fresh library database made by the schema manager, opened by a second
// connection of the library's own kind (collation and LIKE installed) that
// does not wait on a busy file: a locked file fails at once. A private
// folder beside it takes other files of a test (analyses).
class ListsDb {
  public:
    ListsDb();
    ~ListsDb();

    QSqlDatabase database() const {
        return m_connection ? m_connection->database() : QSqlDatabase();
    }
    QString filePath() const {
        return m_schemaDb.filePath();
    }
    const TempDir& dir() const {
        return m_dir;
    }

    // Runs a statement on the fixture's connection; fails the test on error.
    void exec(const QString& statement) const;
    // The first column of every row, as text.
    QStringList column(const QString& statement) const;

  private:
    LibraryTestDb m_schemaDb;
    TempDir m_dir;
    std::unique_ptr<DbConnection> m_connection;
};

// Runs a program to its end; its standard output, or a null array (and a
// test failure) when it could not run or exited with an error.
QByteArray runTool(const QString& program, const QStringList& arguments,
        const QByteArray& input = QByteArray());

} // namespace kwelo::test
