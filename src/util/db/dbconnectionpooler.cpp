#include "util/db/dbconnectionpooler.h"

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("DbConnectionPooler");

} // namespace

DbConnectionPooler::DbConnectionPooler(DbConnectionPoolPtr pDbConnectionPool) {
    if (pDbConnectionPool && pDbConnectionPool->createThreadLocalConnection()) {
        m_pDbConnectionPool = std::move(pDbConnectionPool);
    } else if (pDbConnectionPool) {
        kLogger.warning() << "No database connection for this thread";
    }
}

DbConnectionPooler& DbConnectionPooler::operator=(DbConnectionPooler&& other) noexcept {
    if (this != &other) {
        release();
        m_pDbConnectionPool = std::move(other.m_pDbConnectionPool);
        other.m_pDbConnectionPool.reset();
    }
    return *this;
}

DbConnectionPooler::~DbConnectionPooler() {
    release();
}

void DbConnectionPooler::release() {
    if (m_pDbConnectionPool) {
        m_pDbConnectionPool->destroyThreadLocalConnection();
        m_pDbConnectionPool.reset();
    }
}

} // namespace kwelo
