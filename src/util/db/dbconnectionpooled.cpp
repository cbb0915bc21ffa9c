#include "util/db/dbconnectionpooled.h"

#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("DbConnectionPooled");

} // namespace

DbConnectionPooled::operator QSqlDatabase() const {
    VERIFY_OR_DEBUG_ASSERT(m_pDbConnectionPool) {
        kLogger.critical() << "No connection pool";
        return QSqlDatabase();
    }
    const DbConnection* pDbConnection = m_pDbConnectionPool->threadLocalConnection();
    VERIFY_OR_DEBUG_ASSERT(pDbConnection) {
        kLogger.critical() << "Thread-local database connection not found";
        return QSqlDatabase();
    }
    if (Logging::debugEnabled()) {
        kLogger.debug() << "Found thread-local database connection" << *pDbConnection;
    }
    return pDbConnection->database();
}

} // namespace kwelo
