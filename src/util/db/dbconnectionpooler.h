#pragma once

#include "util/db/dbconnectionpool.h"

namespace kwelo {

// Scope guard for the calling thread's connection: opens it on
// construction and destroys it on destruction. Test whether it holds a
// pool before doing any database work.
class DbConnectionPooler final {
  public:
    DbConnectionPooler() = default;
    explicit DbConnectionPooler(DbConnectionPoolPtr pDbConnectionPool);
    DbConnectionPooler(DbConnectionPooler&& other) noexcept
            : m_pDbConnectionPool(std::move(other.m_pDbConnectionPool)) {
        other.m_pDbConnectionPool.reset();
    }
    DbConnectionPooler& operator=(DbConnectionPooler&& other) noexcept;
    ~DbConnectionPooler();

    DbConnectionPooler(const DbConnectionPooler&) = delete;
    DbConnectionPooler& operator=(const DbConnectionPooler&) = delete;

    bool isPooling() const {
        return static_cast<bool>(m_pDbConnectionPool);
    }
    explicit operator bool() const {
        return isPooling();
    }

  private:
    void release();

    DbConnectionPoolPtr m_pDbConnectionPool;
};

} // namespace kwelo
