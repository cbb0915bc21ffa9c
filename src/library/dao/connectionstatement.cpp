#include "library/dao/connectionstatement.h"

#include <sqlite3.h>

#include <QSqlDriver>
#include <QVariant>
#include <QtDebug>
#include <utility>

namespace kwelo::dao {

sqlite3* nativeSqliteHandle(const QSqlDatabase& database) {
    if (!database.isOpen()) {
        return nullptr;
    }
    const QVariant handle = database.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) {
        return nullptr;
    }
    return *static_cast<sqlite3* const*>(handle.constData());
}

ConnectionStatement::ConnectionStatement(QByteArray sql) :
        m_sql(std::move(sql)) {
}

void ConnectionStatement::Finalizer::operator()(sqlite3_stmt* pStatement) const {
    sqlite3_finalize(pStatement);
}

ConnectionStatement::Run::Run(ConnectionStatement& owner, const QSqlDatabase& database) :
        m_owner(owner),
        m_pStatement(owner.get(database)) {
}

ConnectionStatement::Run::~Run() {
    if (m_pStatement) {
        sqlite3_reset(m_pStatement);
        sqlite3_clear_bindings(m_pStatement);
    }
}

void ConnectionStatement::Run::fail(const QString& context) {
    m_owner.fail(context);
    m_pStatement = nullptr;
}

sqlite3_stmt* ConnectionStatement::get(const QSqlDatabase& database) {
    sqlite3* const pDb = nativeSqliteHandle(database);
    if (m_pStatement && sqlite3_db_handle(m_pStatement.get()) == pDb) {
        return m_pStatement.get();
    }
    // The connection was reopened under the same name: a statement of the
    // old handle would keep that handle from closing.
    m_pStatement.reset();
    sqlite3_stmt* pStatement = nullptr;
    if (!pDb ||
            sqlite3_prepare_v3(pDb, m_sql.constData(), static_cast<int>(m_sql.size()) + 1,
                    SQLITE_PREPARE_PERSISTENT, &pStatement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(pStatement);
        logFailure(pDb, QStringLiteral("Failed to prepare the statement"));
        return nullptr;
    }
    m_pStatement.reset(pStatement);
    return pStatement;
}

void ConnectionStatement::reset() {
    m_pStatement.reset();
}

void ConnectionStatement::fail(const QString& context) {
    logFailure(m_pStatement ? sqlite3_db_handle(m_pStatement.get()) : nullptr, context);
    m_pStatement.reset();
}

void ConnectionStatement::logFailure(sqlite3* pDb, const QString& context) const {
    auto warning = qWarning().noquote();
    warning << "FAILED QUERY [" << QString::fromUtf8(m_sql) << "]"
            << (pDb ? QString::fromUtf8(sqlite3_errmsg(pDb))
                    : QStringLiteral("no open SQLite connection"));
    if (!context.isEmpty()) {
        warning << context;
    }
}

}  // namespace kwelo::dao
