#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kwelo::test {

// The committed SQL scripts that build library database fixtures.
QString libraryDbFixture(const QString& name);

// Runs the sqlite3 tool on a file with the statements on its standard
// input; its standard output, or a null text when it failed (the failure
// is added to the running test).
QString runSqlite3(const QString& filePath, const QString& statements);
QString runSqlite3Script(const QString& filePath, const QString& scriptName);

// The SHA-256 of a file's bytes, in hex.
QByteArray sha256OfFile(const QString& filePath);

} // namespace kwelo::test
