#include "library/fieldescaper.h"

#include "util/db/sqlstringformatter.h"

FieldEscaper::FieldEscaper(const QSqlDatabase& database)
        : m_database(database) {
}

QString FieldEscaper::escapeString(const QString& text) const {
    return SqlStringFormatter::format(m_database, text);
}

void FieldEscaper::escapeStringsInPlace(QStringList* pStrings) const {
    for (QString& text : *pStrings) {
        text = escapeString(text);
    }
}
