#include "database/scopedtransaction.h"

#include <QDebug>
#include <QSqlError>

#include "util/capturerevision.h"

namespace {

bool registerCaptureWriter() {
    kwelo::ProjectPlaylistCaptureRevision::enterWriter();
    return true;
}

} // namespace

ScopedTransaction::ScopedTransaction(const QSqlDatabase& database)
        : m_captureWriter(registerCaptureWriter()),
          m_database(database),
          m_active(false) {
    if (!transaction()) {
        qDebug() << "ERROR: Could not start transaction on" << m_database.connectionName();
    }
}

ScopedTransaction::~ScopedTransaction() {
    if (m_active) {
        rollback();
    }
    m_database = QSqlDatabase();
    if (m_captureWriter) {
        kwelo::ProjectPlaylistCaptureRevision::leaveWriter();
    }
}

bool ScopedTransaction::transaction() {
    if (m_active) {
        qDebug() << "WARNING: Transaction already active and received transaction() request on"
                 << m_database.connectionName();
        return false;
    }
    m_active = m_database.transaction();
    return m_active;
}

bool ScopedTransaction::commit() {
    if (!m_active) {
        qDebug() << "WARNING: commit() called on inactive transaction for"
                 << m_database.connectionName();
        return false;
    }
    const bool committed = m_database.commit();
    if (committed) {
        qDebug() << "Committing transaction successfully on" << m_database.connectionName();
        m_active = false;
        return true;
    }
    qInfo() << "Committing transaction failed on" << m_database.connectionName() << ":"
            << m_database.lastError();
    rollback();
    return false;
}

bool ScopedTransaction::rollback() {
    if (!m_active) {
        qDebug() << "WARNING: rollback() called on inactive transaction for"
                 << m_database.connectionName();
        return false;
    }
    const bool rolledBack = m_database.rollback();
    qDebug() << "Rolling back transaction on" << m_database.connectionName()
             << "result:" << rolledBack;
    m_active = false;
    return rolledBack;
}
