#include "util/db/dbconnectionpool.h"

#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("DbConnectionPool");

} // namespace

DbConnectionPool::DbConnectionPool(
        const DbConnection::Params& params, const QString& connectionName)
        : m_prototypeConnection(params, connectionName),
          m_connectionCounter(0) {
}

DbConnectionPool::~DbConnectionPool() {
    // Connections of other threads would outlive their registration in the
    // storage; only the calling thread's can be released here.
    if (m_threadLocalConnections.hasLocalData() && m_threadLocalConnections.localData()) {
        kLogger.warning() << "Destroying thread-local database connection with its pool"
                          << *m_threadLocalConnections.localData();
        m_threadLocalConnections.setLocalData(nullptr);
    }
}

const DbConnection* DbConnectionPool::threadLocalConnection() {
    if (!m_threadLocalConnections.hasLocalData()) {
        return nullptr;
    }
    return m_threadLocalConnections.localData();
}

bool DbConnectionPool::createThreadLocalConnection() {
    if (const DbConnection* pExisting = threadLocalConnection()) {
        DEBUG_ASSERT(!"Thread-local database connection already exists");
        kLogger.critical() << "Thread-local database connection already exists" << *pExisting;
        return false;
    }
    const int connectionIndex = m_connectionCounter.fetchAndAddAcquire(1) + 1;
    const QString connectionName = QStringLiteral("%1-%2").arg(
            m_prototypeConnection.name(), QString::number(connectionIndex));
    auto pConnection = std::make_unique<DbConnection>(m_prototypeConnection, connectionName);
    if (!pConnection->open()) {
        kLogger.critical() << "Failed to open thread-local database connection" << *pConnection;
        return false;
    }
    m_threadLocalConnections.setLocalData(pConnection.release());
    const DbConnection* pStored = threadLocalConnection();
    VERIFY_OR_DEBUG_ASSERT(pStored) {
        return false;
    }
    kLogger.info() << "Cloned thread-local database connection" << *pStored;
    return true;
}

void DbConnectionPool::destroyThreadLocalConnection() {
    VERIFY_OR_DEBUG_ASSERT(threadLocalConnection()) {
        kLogger.critical() << "Thread-local database connection not found";
    }
    // Deletes the connection held in the slot, if any.
    m_threadLocalConnections.setLocalData(nullptr);
}

} // namespace kwelo
