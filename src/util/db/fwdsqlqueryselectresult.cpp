#include "util/db/fwdsqlqueryselectresult.h"

#include "util/assert.h"

FwdSqlQuerySelectResult::FwdSqlQuerySelectResult()
        : m_queryFinisher(&m_query) {
    DEBUG_ASSERT(!m_query.isActive());
}

FwdSqlQuerySelectResult::FwdSqlQuerySelectResult(FwdSqlQuery&& query)
        : m_query(std::move(query)),
          m_queryFinisher(&m_query) {
    DEBUG_ASSERT(m_query.isActive());
    DEBUG_ASSERT(m_query.isSelect());
    DEBUG_ASSERT(!m_query.isValid());
    DEBUG_ASSERT(m_query.isForwardOnly());
}

FwdSqlQuerySelectResult::~FwdSqlQuerySelectResult() {
    m_queryFinisher.tryFinish();
}
