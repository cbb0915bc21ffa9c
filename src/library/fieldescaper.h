#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Texts as SQL string literals, formatted by the connection's own driver
// (quoted, inner quotes doubled), for statements that take lists of texts.
// Threads: only the thread that owns the connection.
class FieldEscaper final {
  public:
    explicit FieldEscaper(const QSqlDatabase& database);

    QString escapeString(const QString& text) const;
    // Replaces every element by its literal; order and length stay.
    void escapeStringsInPlace(QStringList* pStrings) const;

  private:
    QSqlDatabase m_database;
};
