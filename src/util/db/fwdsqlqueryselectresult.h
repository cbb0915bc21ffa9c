#pragma once

#include "util/db/fwdsqlquery.h"
#include "util/db/sqlqueryfinisher.h"

// Base of typed result cursors: owns an executed select query and finishes
// it at the latest when destroyed.
class FwdSqlQuerySelectResult {
  public:
    virtual ~FwdSqlQuerySelectResult();

    FwdSqlQuerySelectResult(const FwdSqlQuerySelectResult&) = delete;
    FwdSqlQuerySelectResult& operator=(const FwdSqlQuerySelectResult&) = delete;

  protected:
    FwdSqlQuerySelectResult();
    // Takes over an active select query positioned before its first row.
    explicit FwdSqlQuerySelectResult(FwdSqlQuery&& query);
    FwdSqlQuerySelectResult(FwdSqlQuerySelectResult&& other) noexcept
            : m_query(std::move(other.m_query)),
              m_queryFinisher(&m_query) {
    }

    FwdSqlQuery& query() {
        return m_query;
    }
    const FwdSqlQuery& query() const {
        return m_query;
    }

  private:
    FwdSqlQuery m_query;
    SqlQueryFinisher m_queryFinisher;
};
