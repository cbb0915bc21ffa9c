#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include "track/trackid.h"

class QSqlQuery;

// The connection a data-access object works on. The owner hands it over
// with initialize() and takes it back with disconnectDatabase() before it
// closes the connection. Threads: only the thread that owns the connection.
class DAO {
  public:
    virtual ~DAO() = default;

    virtual void initialize(const QSqlDatabase& database);
    // Drops the handle; the owner closes the connection itself.
    virtual void disconnectDatabase();

  protected:
    QSqlDatabase m_database;
};

namespace kwelo::dao {

// One warning line for a failed statement: where it failed,
// "FAILED QUERY [statement]", the driver's error and what was being done.
void logFailedQuery(const QSqlQuery& query, const char* file, int line, const QString& context);

// Track ids in decimal, joined with "," for an IN condition: only integers,
// so no text of a caller ever becomes SQL.
QString joinTrackIds(const QList<TrackId>& trackIds);

}  // namespace kwelo::dao

#define KWELO_LOG_FAILED_QUERY(query, context) \
    ::kwelo::dao::logFailedQuery((query), __FILE__, __LINE__, (context))
