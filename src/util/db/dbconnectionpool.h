#pragma once

#include <QAtomicInt>
#include <QThreadStorage>
#include <memory>

#include "util/db/dbconnection.h"

namespace kwelo {

// Gives every thread its own connection, cloned from a prototype that is
// never opened. Connection names are "<name>-<n>" with n counting up from 1
// and never reused while the pool lives.
class DbConnectionPool final {
  public:
    DbConnectionPool(const DbConnection::Params& params, const QString& connectionName);
    ~DbConnectionPool();

    DbConnectionPool(const DbConnectionPool&) = delete;
    DbConnectionPool& operator=(const DbConnectionPool&) = delete;

    // Opens a connection for the calling thread; false when it already has
    // one or when opening failed.
    bool createThreadLocalConnection();
    // Closes and removes the calling thread's connection.
    void destroyThreadLocalConnection();

  private:
    friend class DbConnectionPooled;

    // The calling thread's connection, or null.
    const DbConnection* threadLocalConnection();

    DbConnection m_prototypeConnection;
    QAtomicInt m_connectionCounter;
    // Deletes a thread's connection when that thread ends.
    QThreadStorage<DbConnection*> m_threadLocalConnections;
};

using DbConnectionPoolPtr = std::shared_ptr<DbConnectionPool>;

} // namespace kwelo
