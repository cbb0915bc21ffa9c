#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include "util/db/dbfieldindex.h"

// A prepared, forward-only query that logs its failures uniformly and, at
// trace level, times preparing and executing.
//
// Construct it; give up when hasError(); bind values; execPrepared(); then
// read rows with next() and fieldValue() or hand it to a select result.
class FwdSqlQuery : protected QSqlQuery {
  public:
    static constexpr int kBooleanFalse = 0;
    static constexpr int kBooleanTrue = 1;

    FwdSqlQuery()
            : m_prepared(false) {
    }
    FwdSqlQuery(const QSqlDatabase& database, const QString& statement);
    FwdSqlQuery(FwdSqlQuery&& other) noexcept
            : QSqlQuery(std::move(static_cast<QSqlQuery&>(other))),
              m_prepared(other.m_prepared) {
        // A moved-from QSqlQuery has no state at all; leave an empty query.
        static_cast<QSqlQuery&>(other) = QSqlQuery();
        other.m_prepared = false;
    }
    FwdSqlQuery& operator=(FwdSqlQuery&& other) noexcept {
        if (this != &other) {
            QSqlQuery::operator=(std::move(static_cast<QSqlQuery&>(other)));
            m_prepared = other.m_prepared;
            static_cast<QSqlQuery&>(other) = QSqlQuery();
            other.m_prepared = false;
        }
        return *this;
    }
    FwdSqlQuery(const FwdSqlQuery&) = delete;
    FwdSqlQuery& operator=(const FwdSqlQuery&) = delete;

    bool isPrepared() const {
        return m_prepared;
    }
    bool hasError() const {
        return lastError().isValid();
    }
    // The schema upgrade tolerates re-adding an existing column.
    bool hasDuplicateColumnNameError() const;

    using QSqlQuery::executedQuery;
    using QSqlQuery::isActive;
    using QSqlQuery::isForwardOnly;
    using QSqlQuery::isSelect;
    using QSqlQuery::isValid;
    using QSqlQuery::lastError;
    using QSqlQuery::lastQuery;
    using QSqlQuery::size;

    void bindValue(const QString& placeholder, const QVariant& value) {
        QSqlQuery::bindValue(placeholder, value);
    }

    bool execPrepared();

    bool next() {
        debugAssertNoErrorAndSelect();
        return QSqlQuery::next();
    }

    DbFieldIndex fieldIndex(const QString& fieldName) const;

    QVariant fieldValue(DbFieldIndex fieldIndex) const {
        debugAssertNoErrorAndSelect();
        return value(fieldIndex);
    }
    bool fieldValueBoolean(DbFieldIndex fieldIndex) const;

    QVariant lastInsertId() const;

  private:
    friend class FwdSqlQuerySelectResult;

    void debugAssertNoErrorAndSelect() const;

    bool m_prepared;
};
