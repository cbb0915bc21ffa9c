#pragma once

#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Text values as SQL string literals, formatted by the connection's driver.
class SqlStringFormatter final {
  public:
    SqlStringFormatter() = delete;

    static QString format(const QSqlDatabase& database, const QString& value);

    // The formatted elements joined with "," (for IN conditions).
    static QString formatList(const QSqlDatabase& database, const QStringList& values);
    static QString formatList(const QSqlDatabase& database, const QSet<QString>& values);
};
