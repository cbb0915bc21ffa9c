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

#include <map>

namespace kwelo::test {

// Every value of every table but `settings`, read by the sqlite3 tool as
// SQL literals (so that 0 and 0.0, '' and NULL differ), keyed
// "table/rowid/column".
using DbSnapshot = std::map<QString, QString>;
DbSnapshot snapshotDatabase(const QString& filePath);

// The keys whose values differ, appeared or vanished.
QStringList changedKeys(const DbSnapshot& before, const DbSnapshot& after);

} // namespace kwelo::test

#include <QProcess>
#include <memory>

namespace kwelo::test {

// A sqlite3 process that runs statements on a file and keeps its
// connection, with whatever lock they took, until it is destroyed.
class Sqlite3Session {
  public:
    // Ready once the statements ran (the tool printed a marker after them).
    Sqlite3Session(const QString& filePath, const QString& statements);
    ~Sqlite3Session();
    bool isReady() const {
        return m_ready;
    }
    // Ends the session (its open transaction is rolled back).
    void finish();

  private:
    std::unique_ptr<QProcess> m_process;
    bool m_ready = false;
};

} // namespace kwelo::test
