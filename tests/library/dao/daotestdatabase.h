#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "support/tempdir.h"
#include "util/db/dbconnection.h"

namespace kwelo::test {

// A library database file in a private folder, on a connection of the
// project's own kind, with the tables the small data-access objects use and
// the per-track cue index.
class DaoTestDatabase {
  public:
    explicit DaoTestDatabase(const QString& connectionName = QStringLiteral("DaoTest"));
    ~DaoTestDatabase();

    QSqlDatabase database() const {
        return m_connection->database();
    }
    QString filePath() const {
        return m_filePath;
    }
    const TempDir& tempDir() const {
        return m_tempDir;
    }

    // Runs a statement with positional values; fails the test when it fails.
    void exec(const QString& statement, const QVariantList& values = {}) const;
    // The first column of the first row (invalid when there is none).
    QVariant scalar(const QString& statement, const QVariantList& values = {}) const;
    // The first column of every row.
    QVariantList column(const QString& statement, const QVariantList& values = {}) const;

  private:
    TempDir m_tempDir;
    QString m_filePath;
    std::unique_ptr<DbConnection> m_connection;
};

// The sqlite3 tool's output for one statement on the file (needs the tool).
QByteArray sqliteCli(const QString& filePath, const QString& statement);

// What the sqlite3 tool's hex() prints for the text stored as UTF-8.
QByteArray utf8Hex(const QString& text);

// Texts that break naive quoting, LIKE patterns or encodings.
QStringList hostileTexts();

} // namespace kwelo::test
