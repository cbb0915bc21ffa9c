#pragma once

#include <QDomElement>
#include <QSqlDatabase>
#include <QString>

// Brings the library database's layout to the version a program needs by
// running the missing revisions of the schema document, each in its own
// transaction, and records the layout's state in three rows of `settings`.
// Used once per opening, on the thread that owns the connection.
class SchemaManager final {
  public:
    enum Result {
        UpToDate = 0,
        NewerCompatible = 1,
        NewerIncompatible = 2,
        Upgraded = 3,
        MigrationFailed = 4,
        SchemaInvalid = 5,
    };

    static const QString SETTINGS_VERSION_KEY;
    static const QString SETTINGS_LASTUSED_VERSION_KEY;
    static const QString SETTINGS_MINCOMPATIBLE_KEY;

    // No revision applied yet.
    static constexpr int INITIAL_VERSION = 0;

    explicit SchemaManager(const QSqlDatabase& database);

    Result upgradeToSchemaVersion(int targetVersion, const QString& schemaFilename);

    // What SQLite said about the failure that ended the last run with
    // MigrationFailed; empty otherwise.
    QString lastError() const {
        return m_lastError;
    }

  private:
    enum class RevisionOutcome {
        Done,
        Skipped,
        Invalid,
        Failed,
    };

    RevisionOutcome applyRevision(const QDomElement& revision,
            int nextVersion,
            const QString& schemaFilename);
    bool runStatements(const QString& sql, int nextVersion);
    bool writeVersionRows(int nextVersion, const QString& minCompatible);
    Result fail(int nextVersion, const QString& error);

    QSqlDatabase m_database;
    int m_currentVersion = INITIAL_VERSION;
    QString m_lastError;
};
