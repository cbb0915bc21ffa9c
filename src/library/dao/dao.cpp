#include "library/dao/dao.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include "util/assert.h"

void DAO::initialize(const QSqlDatabase& database) {
    // A second owner must not take over while the first one still uses it.
    DEBUG_ASSERT(!m_database.isOpen());
    m_database = database;
}

void DAO::disconnectDatabase() {
    m_database = QSqlDatabase();
}

namespace kwelo::dao {

void logFailedQuery(const QSqlQuery& query, const char* file, int line, const QString& context) {
    QString statement = query.executedQuery();
    if (statement.isEmpty()) {
        statement = query.lastQuery();
    }
    auto warning = qWarning().noquote();
    warning << QStringLiteral("%1:%2").arg(QString::fromUtf8(file)).arg(line) << "FAILED QUERY ["
            << statement << "]" << query.lastError().text();
    if (!context.isEmpty()) {
        warning << context;
    }
}

QString joinTrackIds(const QList<TrackId>& trackIds) {
    QStringList ids;
    ids.reserve(trackIds.size());
    for (const TrackId& trackId : trackIds) {
        ids.append(QString::number(trackId.value()));
    }
    return ids.join(QLatin1Char(','));
}

}  // namespace kwelo::dao
