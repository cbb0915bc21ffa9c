#pragma once

#include <QSqlDatabase>

#include "util/assert.h"

// Holds the one connection a data-access object works on. Used only on the
// thread that owns the connection.
class DAO {
  public:
    virtual ~DAO() = default;

    virtual void initialize(const QSqlDatabase& database) {
        DEBUG_ASSERT(!m_database.isOpen());
        m_database = database;
    }

    // The owner closes the connection itself.
    virtual void disconnectDatabase() {
        m_database = QSqlDatabase();
    }

  protected:
    QSqlDatabase m_database;
};
