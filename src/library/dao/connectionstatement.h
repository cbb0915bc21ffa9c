#pragma once

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <memory>

#include "util/db/dbid.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kwelo::dao {

// The SQLite handle under an open connection of Qt's SQLite driver; null
// for a closed connection or another driver.
sqlite3* nativeSqliteHandle(const QSqlDatabase& database);

// One statement prepared once on the SQLite handle under a connection and
// kept while that handle lives. Loads, saves and batch inserts of tracks
// and cues run small statements many times: preparing them costs more than
// running them, and Qt's SQL layer about as much again.
//
// The owner drops it with reset() when it is given another connection or
// gives its connection back (never while a Run of it lives): SQLite keeps a
// handle with live statements from closing. Threads: only the thread that
// owns the connection.
class ConnectionStatement {
  public:
    explicit ConnectionStatement(QByteArray sql);

    // The statement on the connection's current handle, prepared on first
    // use; null (logged with SQLite's error) when it cannot be prepared.
    sqlite3_stmt* get(const QSqlDatabase& database);

    // Finalises the statement; the next get() prepares it again.
    void reset();

    // The index of a named parameter of the prepared statement (0 for none).
    // Remembered by the address of the name's characters, which a literal
    // keeps from call to call.
    int parameterIndex(const QString& name);

    // Logs "FAILED QUERY [statement]" with SQLite's error text and the
    // context, and drops the statement: the next use prepares it afresh,
    // in case the schema changed under it.
    void fail(const QString& context);

    // One run of the statement (a read or a write): gets the statement and
    // ends the run when it goes out of scope, so that no read stays open
    // and no value of this run stays bound.
    class Run {
      public:
        Run(ConnectionStatement& owner, const QSqlDatabase& database);
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        ~Run();

        // Null when the statement cannot be prepared (logged).
        sqlite3_stmt* statement() const {
            return m_pStatement;
        }
        // The owner's fail(); the run ends with it.
        void fail(const QString& context);

      private:
        ConnectionStatement& m_owner;
        sqlite3_stmt* m_pStatement;
    };

  private:
    void logFailure(sqlite3* pDb, const QString& context) const;

    struct Finalizer {
        void operator()(sqlite3_stmt* pStatement) const;
    };

    QByteArray m_sql;
    std::unique_ptr<sqlite3_stmt, Finalizer> m_pStatement;
    // By the address of the name's characters; a literal keeps its address.
    QHash<const void*, int> m_parameterIndexes;
};

// Binds values as Qt's SQLite driver binds them, by parameter name, so that
// code written for QSqlQuery::bindValue() writes the same values and
// storage classes through a kept statement.
class DriverValueBinder {
  public:
    DriverValueBinder(ConnectionStatement& owner, sqlite3_stmt* pStatement) :
            m_owner(owner),
            m_pStatement(pStatement) {
    }

    void bindValue(const QString& name, const QVariant& value);

    // False once a value could not be bound, or a name is unknown.
    bool isOk() const {
        return m_ok;
    }

  private:
    ConnectionStatement& m_owner;
    sqlite3_stmt* m_pStatement;
    bool m_ok = true;
};

// The row id of the insert the statement just ran; invalid beyond the range
// of ids.
DbId lastInsertId(sqlite3_stmt* pStatement);

// Binds a text as Qt's SQLite driver does (a null text too, as empty text);
// the SQLite result code.
int bindDriverText(sqlite3_stmt* pStatement, int index, const QString& text);

// Binds one value at a parameter index as Qt's SQLite driver does; the
// SQLite result code.
int bindDriverValue(sqlite3_stmt* pStatement, int index, const QVariant& value);

}  // namespace kwelo::dao
