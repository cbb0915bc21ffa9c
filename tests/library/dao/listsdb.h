#pragma once

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <memory>

#include "support/tempdir.h"
#include "util/db/dbconnection.h"

namespace kwelo::test {

// A fresh library file holding the tables the playlist and analysis
// objects use, opened through the library's own connection (collation and
// LIKE installed). No busy wait: a locked file fails at once.
class ListsDb {
  public:
    explicit ListsDb(const QString& connectionName);
    ~ListsDb();

    QSqlDatabase database() const {
        return m_connection->database();
    }
    QString filePath() const {
        return m_dir.filePath(QStringLiteral("kwelo.sqlite"));
    }
    const TempDir& dir() const {
        return m_dir;
    }

    // Runs a statement on the fixture's connection; fails the test on error.
    void exec(const QString& statement) const;
    // The first column of every row, as text.
    QStringList column(const QString& statement) const;

  private:
    TempDir m_dir;
    std::unique_ptr<DbConnection> m_connection;
};

// Runs a program to its end; its standard output, or a null array (and a
// test failure) when it could not run or exited with an error.
QByteArray runTool(const QString& program, const QStringList& arguments,
        const QByteArray& input = QByteArray());

} // namespace kwelo::test
