#include "util/db/sqlstringformatter.h"

#include <QSqlDriver>
#include <QSqlField>

#include "util/assert.h"

namespace {

template<typename Container>
QString formatJoined(const QSqlDatabase& database, const Container& values) {
    QString result;
    bool first = true;
    for (const QString& value : values) {
        if (!first) {
            result += QLatin1Char(',');
        }
        first = false;
        result += SqlStringFormatter::format(database, value);
    }
    return result;
}

} // namespace

// static
QString SqlStringFormatter::format(const QSqlDatabase& database, const QString& value) {
    const QSqlDriver* pDriver = database.driver();
    VERIFY_OR_DEBUG_ASSERT(pDriver != nullptr) {
        QString escaped = value;
        escaped.replace(QLatin1Char('\''), QLatin1String("''"));
        return QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }
    QSqlField field(QString(), QMetaType(QMetaType::QString));
    field.setValue(value);
    return pDriver->formatValue(field, false);
}

// static
QString SqlStringFormatter::formatList(const QSqlDatabase& database, const QStringList& values) {
    return formatJoined(database, values);
}

// static
QString SqlStringFormatter::formatList(
        const QSqlDatabase& database, const QSet<QString>& values) {
    return formatJoined(database, values);
}
