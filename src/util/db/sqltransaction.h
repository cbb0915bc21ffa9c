#pragma once

#include <QSqlDatabase>

// A database transaction that is rolled back unless committed. For its
// whole lifetime, whether or not the transaction began, it counts as a
// library writer for the project capture's change detection.
class SqlTransaction final {
  public:
    explicit SqlTransaction(const QSqlDatabase& database);
    ~SqlTransaction();

    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    bool isActive() const {
        return m_active;
    }

    bool commit();
    bool rollback();

  private:
    // Registered first, so that it outlives the handle.
    bool m_captureWriter;
    QSqlDatabase m_database;
    bool m_active;
};
