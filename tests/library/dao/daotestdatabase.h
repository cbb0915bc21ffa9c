#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "library/librarytestdb.h"

namespace kwelo::test {

// A fresh library database as the program prepares it (schema and per-track
// lookup indexes), with helpers that read and write it directly.
class DaoTestDatabase {
  public:
    DaoTestDatabase();

    QSqlDatabase database() const {
        return m_db.database();
    }
    QString filePath() const {
        return m_db.filePath();
    }

    // Runs a statement with positional values; fails the test when it fails.
    void exec(const QString& statement, const QVariantList& values = {}) const;
    // The first column of the first row (invalid when there is none).
    QVariant scalar(const QString& statement, const QVariantList& values = {}) const;
    // The first column of every row.
    QVariantList column(const QString& statement, const QVariantList& values = {}) const;

  private:
    LibraryTestDb m_db;
};

// The sqlite3 tool's output for one statement on the file (needs the tool).
QByteArray sqliteCli(const QString& filePath, const QString& statement);

// What the sqlite3 tool's hex() prints for the text stored as UTF-8.
QByteArray utf8Hex(const QString& text);

// Texts that break naive quoting, LIKE patterns or encodings.
QStringList hostileTexts();

}  // namespace kwelo::test
