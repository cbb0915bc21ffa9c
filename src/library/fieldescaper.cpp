#include "library/fieldescaper.h"

#include <QSqlDriver>

FieldEscaper::FieldEscaper(const QSqlDatabase& database)
        : m_database(database),
          m_stringField(QStringLiteral("string"), QMetaType(QMetaType::QString)) {
}

QString FieldEscaper::escapeString(const QString& text) const {
    m_stringField.setValue(text);
    return m_database.driver()->formatValue(m_stringField);
}

void FieldEscaper::escapeStringsInPlace(QStringList* pStrings) const {
    for (QString& text : *pStrings) {
        text = escapeString(text);
    }
}
