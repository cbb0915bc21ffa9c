#pragma once

#include <QSqlDatabase>

#include "util/db/dbconnectionpool.h"

namespace kwelo {

// Converts to the calling thread's connection of the pool, or to an invalid
// handle when the thread has none. Create it right where the handle is
// needed.
class DbConnectionPooled final {
  public:
    explicit DbConnectionPooled(DbConnectionPoolPtr pDbConnectionPool)
            : m_pDbConnectionPool(std::move(pDbConnectionPool)) {
    }

    operator QSqlDatabase() const;

  private:
    DbConnectionPoolPtr m_pDbConnectionPool;
};

} // namespace kwelo
