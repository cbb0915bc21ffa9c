#pragma once

#include <QSqlDatabase>

// The transaction the library's writers put around their SQL work: begun
// when created, committed only when asked, rolled back when it goes out of
// scope still open. For its whole life, whatever it is used for, it counts
// as one writer of the playlist capture counters, so that a project capture
// never takes a snapshot that raced with it.
//
// Created, used and destroyed on one thread, on that thread's connection.
class ScopedTransaction {
  public:
    explicit ScopedTransaction(const QSqlDatabase& database);
    virtual ~ScopedTransaction();

    ScopedTransaction(const ScopedTransaction&) = delete;
    ScopedTransaction& operator=(const ScopedTransaction&) = delete;

    // Begins the next transaction unless one is held; false when one is held
    // or the connection refused.
    bool transaction();
    // True only when the connection committed. A refused commit (a busy
    // file) is rolled back at once: SQLite keeps the transaction open, and
    // later writes on the connection would silently join it.
    bool commit();
    bool rollback();

    // Whether this object began a transaction that is neither committed nor
    // rolled back; false inside a caller's transaction, which it could not
    // begin.
    bool isActive() const {
        return m_active;
    }

  private:
    // First: registered before anything else, released last.
    bool m_captureWriter;
    QSqlDatabase m_database;
    bool m_active;
};
