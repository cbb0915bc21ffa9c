#include "util/db/sqlite.h"

#include <QTimeZone>

#include "util/assert.h"

namespace kwelo::sqlite {

QDateTime readGeneratedTimestamp(const QVariant& value) {
    DEBUG_ASSERT(QLatin1String(kGeneratedTimestampFormat) ==
            QLatin1String(kGeneratedTimestampDateFormat) + QLatin1Char(' ') +
                    QLatin1String(kGeneratedTimestampTimeFormat));
    const QString text = value.toString();
    if (text.isEmpty()) {
        return QDateTime();
    }
    const QStringList parts = text.split(QLatin1Char(' '), Qt::KeepEmptyParts);
    VERIFY_OR_DEBUG_ASSERT(parts.size() == 2) {
        return QDateTime();
    }
    const QDate date = QDate::fromString(parts[0], QLatin1String(kGeneratedTimestampDateFormat));
    VERIFY_OR_DEBUG_ASSERT(date.isValid()) {
        return QDateTime();
    }
    const QTime time = QTime::fromString(parts[1], QLatin1String(kGeneratedTimestampTimeFormat));
    VERIFY_OR_DEBUG_ASSERT(time.isValid()) {
        return QDateTime();
    }
    return QDateTime(date, time, Qt::UTC);
}

QVariant writeGeneratedTimestamp(const QDateTime& value) {
    return value.toUTC().toString(QLatin1String(kGeneratedTimestampFormat));
}

} // namespace kwelo::sqlite
