#include "util/db/sqltransaction.h"

#include "util/assert.h"
#include "util/capturerevision.h"
#include "util/logger.h"
#include "util/realtime.h"

namespace {

const kwelo::Logger kLogger("SqlTransaction");

bool registerCaptureWriter() {
    kwelo::ProjectPlaylistCaptureRevision::enterWriter();
    return true;
}

} // namespace

SqlTransaction::SqlTransaction(const QSqlDatabase& database)
        : m_captureWriter(registerCaptureWriter()),
          m_database(database),
          m_active(false) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    if (m_database.isOpen() && m_database.transaction()) {
        if (kwelo::Logging::debugEnabled()) {
            kLogger.debug() << "Started new SQL database transaction on"
                            << m_database.connectionName();
        }
        m_active = true;
    } else {
        kLogger.warning() << "Failed to begin SQL database transaction on"
                          << m_database.connectionName();
    }
}

SqlTransaction::~SqlTransaction() {
    if (m_active && m_database.isOpen()) {
        rollback();
    }
    m_database = QSqlDatabase();
    if (m_captureWriter) {
        kwelo::ProjectPlaylistCaptureRevision::leaveWriter();
    }
}

bool SqlTransaction::commit() {
    DEBUG_ASSERT(m_active);
    if (!m_database.isOpen()) {
        kLogger.warning() << "Failed to commit transaction: No open SQL database connection";
        return false;
    }
    if (m_database.commit()) {
        if (kwelo::Logging::debugEnabled()) {
            kLogger.debug() << "Committed SQL database transaction on"
                            << m_database.connectionName();
        }
        m_active = false;
        return true;
    }
    kLogger.warning() << "Failed to commit SQL database transaction on"
                      << m_database.connectionName();
    return false;
}

bool SqlTransaction::rollback() {
    DEBUG_ASSERT(m_active);
    if (!m_database.isOpen()) {
        kLogger.warning() << "Failed to rollback transaction: No open SQL database connection";
        return false;
    }
    if (m_database.rollback()) {
        if (kwelo::Logging::debugEnabled()) {
            kLogger.debug() << "Rolled back SQL database transaction on"
                            << m_database.connectionName();
        }
        m_active = false;
        return true;
    }
    kLogger.warning() << "Failed to rollback SQL database transaction on"
                      << m_database.connectionName();
    return false;
}
