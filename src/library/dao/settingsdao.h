#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

// Named text values of the library database (table "settings"): schema
// bookkeeping, per-model view settings, importer paths. No cache, no
// signals. Threads: only the thread that owns the connection.
class SettingsDAO final {
  public:
    explicit SettingsDAO(QSqlDatabase database) :
            m_database(std::move(database)) {
    }

    // The stored value, or the default when the name has no row or the
    // read fails. A stored NULL reads as empty text.
    QString getValue(const QString& name, QString defaultValue = QString()) const;

    // Replaces the row of that name (its other columns return to their
    // defaults). False for a value without a text form or a failed write.
    bool setValue(const QString& name, const QVariant& value) const;

  private:
    QSqlDatabase m_database;
};
