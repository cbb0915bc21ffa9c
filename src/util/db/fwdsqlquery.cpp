#include "util/db/fwdsqlquery.h"

#include <QSqlRecord>
#include <chrono>
#include <optional>

#include "util/assert.h"
#include "util/logger.h"
#include "util/realtime.h"

namespace {

const kwelo::Logger kLogger("FwdSqlQuery");

// Read the clock only when the timing will be logged.
std::optional<std::chrono::steady_clock::time_point> startTraceTimer() {
    if (kwelo::Logging::traceEnabled()) {
        return std::chrono::steady_clock::now();
    }
    return std::nullopt;
}

QString quoted(const QString& statement) {
    return QLatin1Char('"') + statement + QLatin1Char('"');
}

} // namespace

FwdSqlQuery::FwdSqlQuery(const QSqlDatabase& database, const QString& statement)
        : QSqlQuery(database),
          m_prepared(false) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    DEBUG_ASSERT(!isActive());
    setForwardOnly(true);
    const auto timer = startTraceTimer();
    m_prepared = prepare(statement);
    if (m_prepared) {
        if (timer) {
            kLogger.tracePerformance(QStringLiteral("Preparing ") + quoted(statement), *timer);
        }
        return;
    }
    DEBUG_ASSERT(!database.isOpen() || hasError());
    if (hasDuplicateColumnNameError()) {
        kLogger.debug() << "Failed to prepare schema migration statement" << statement << ":"
                        << lastError();
    } else {
        kLogger.critical() << "Failed to prepare statement" << statement << ":" << lastError();
    }
}

bool FwdSqlQuery::hasDuplicateColumnNameError() const {
    return hasError() &&
            lastError().databaseText().startsWith(QLatin1String("duplicate column name: "));
}

bool FwdSqlQuery::execPrepared() {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    DEBUG_ASSERT(isPrepared());
    DEBUG_ASSERT(!hasError());
    const auto timer = startTraceTimer();
    if (exec()) {
        if (timer) {
            kLogger.tracePerformance(QStringLiteral("Executing ") + quoted(executedQuery()), *timer);
        }
        DEBUG_ASSERT(!hasError());
        // Forward-only results report no row count.
        DEBUG_ASSERT(size() < 0);
        return true;
    }
    kLogger.warning() << "Failed to execute" << lastQuery() << ":" << lastError();
    DEBUG_ASSERT(hasError());
    return false;
}

void FwdSqlQuery::debugAssertNoErrorAndSelect() const {
    DEBUG_ASSERT(!hasError());
    DEBUG_ASSERT(isSelect());
}

DbFieldIndex FwdSqlQuery::fieldIndex(const QString& fieldName) const {
    debugAssertNoErrorAndSelect();
    const DbFieldIndex fieldIndex(record().indexOf(fieldName));
    VERIFY_OR_DEBUG_ASSERT(fieldIndex.isValid()) {
        kLogger.critical() << "Field named" << fieldName << "not found in result from"
                           << executedQuery();
    }
    return fieldIndex;
}

bool FwdSqlQuery::fieldValueBoolean(DbFieldIndex fieldIndex) const {
    const QVariant varValue = fieldValue(fieldIndex);
    bool ok = false;
    const int value = varValue.toInt(&ok);
    VERIFY_OR_DEBUG_ASSERT(ok) {
        kLogger.critical() << "Invalid boolean value in database:" << varValue;
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT((value == kBooleanFalse) || (value == kBooleanTrue)) {
        kLogger.critical() << "Invalid boolean value in database:" << value;
    }
    // Any other integer counts as true.
    return value != kBooleanFalse;
}

QVariant FwdSqlQuery::lastInsertId() const {
    DEBUG_ASSERT(!hasError());
    DEBUG_ASSERT(!isSelect());
    const QVariant result = QSqlQuery::lastInsertId();
    DEBUG_ASSERT(result.isValid());
    DEBUG_ASSERT(!result.isNull());
    return result;
}
