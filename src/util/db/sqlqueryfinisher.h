#pragma once

class QSqlQuery;

// Finishes an active query early, releasing its cursor and read locks
// instead of waiting for the query object to die.
class SqlQueryFinisher final {
  public:
    explicit SqlQueryFinisher(QSqlQuery* pQuery = nullptr)
            : m_pQuery(pQuery) {
    }

    // True when it finished the still active query now; afterwards it
    // holds no query.
    bool tryFinish();

  private:
    QSqlQuery* m_pQuery;
};
