#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>

#include "preferences/usersettings.h"
#include "util/db/dbconnectionpool.h"

// The entry to the library's SQLite file "kwelodb.sqlite" in the settings
// folder: the parameters that reach it, the pool of per-thread connections
// built from them, and bringing a connection's schema to the version this
// program needs.
class KweloDb : public QObject {
    Q_OBJECT
  public:
    static constexpr int kRequiredSchemaVersion = 40;
    static const QString kDefaultSchemaFile;

    // Nothing is opened here; a connection opens when a thread asks the pool.
    explicit KweloDb(const UserSettingsPointer& pConfig, bool inMemoryConnection = false);
    ~KweloDb() override;

    const kwelo::DbConnectionPoolPtr& connectionPool() const {
        return m_pDbConnectionPool;
    }

    // The SQLite URI of the database file in the settings folder.
    static QString databaseUri(const QString& settingsPath, bool inMemoryConnection);

    // GUI thread, before other threads use the database: brings the schema
    // to the version and adds the per-track lookup indexes. False after the
    // user was told why the database cannot be used (a modal box).
    static bool initDatabaseSchema(const QSqlDatabase& database,
            int schemaVersion = kRequiredSchemaVersion,
            const QString& schemaFile = kDefaultSchemaFile);

  private:
    kwelo::DbConnectionPoolPtr m_pDbConnectionPool;
};
