#include "library/dao/settingsdao.h"

#include <QSqlError>
#include <QSqlQuery>

#include "util/assert.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("SettingsDAO");

const QString kTable = QStringLiteral("settings");
const QString kColumnName = QStringLiteral("name");
const QString kColumnValue = QStringLiteral("value");

}  // namespace

QString SettingsDAO::getValue(const QString& name, QString defaultValue) const {
    QSqlQuery query(m_database);
    const QString statement = QStringLiteral("SELECT ") + kColumnValue + QStringLiteral(" FROM ") +
                              kTable + QStringLiteral(" WHERE ") + kColumnName +
                              QStringLiteral("=:name");
    if (!query.prepare(statement)) {
        kLogger.info() << "Failed to prepare query:"
                       << "Returning default value" << defaultValue << "for" << name;
    }
    query.bindValue(QStringLiteral(":name"), name);
    if (!query.exec() || !query.next()) {
        return defaultValue;
    }
    return query.value(0).toString();
}

bool SettingsDAO::setValue(const QString& name, const QVariant& value) const {
    VERIFY_OR_DEBUG_ASSERT(value.canConvert<QString>()) {
        return false;
    }
    QSqlQuery query(m_database);
    const QString statement = QStringLiteral("REPLACE INTO ") + kTable + QStringLiteral(" (") +
                              kColumnName + QLatin1Char(',') + kColumnValue +
                              QStringLiteral(") VALUES (:name,:value)");
    VERIFY_OR_DEBUG_ASSERT(query.prepare(statement)) {
        return false;
    }
    query.bindValue(QStringLiteral(":name"), name);
    query.bindValue(QStringLiteral(":value"), value.toString());
    if (query.exec()) {
        return true;
    }
    kLogger.warning() << "Failed to set" << name << "=" << value << m_database.lastError()
                      << query.lastError();
    DEBUG_ASSERT(!"Failed query");
    return false;
}
