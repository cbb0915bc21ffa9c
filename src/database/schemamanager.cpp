#include "database/schemamanager.h"

#include <QDomNode>
#include <QSqlError>
#include <QStringList>
#include <map>
#include <optional>

#include "util/assert.h"
#include "util/db/fwdsqlquery.h"
#include "util/db/sqltransaction.h"
#include "util/logger.h"
#include "util/xml.h"

const QString SchemaManager::SETTINGS_VERSION_KEY = QStringLiteral("kwelo.schema.version");
const QString SchemaManager::SETTINGS_LASTUSED_VERSION_KEY =
        QStringLiteral("kwelo.schema.last_used_version");
const QString SchemaManager::SETTINGS_MINCOMPATIBLE_KEY =
        QStringLiteral("kwelo.schema.min_compatible_version");

namespace {

const kwelo::Logger kLogger("SchemaManager");

// Revisions up to this one are not safe to run a second time.
constexpr int kLastNonReappliableVersion = 34;

// Without a stored minimum, revisions 3 to 7 were usable by programs of
// revision 3 on.
constexpr int kLegacyMinCompatibleFrom = 3;
constexpr int kLegacyMinCompatibleUpTo = 7;

// A settings value as read: `ok` is false when the database could not be
// asked (busy, not a database, I/O); an absent value means a new database.
struct StoredValue {
    bool ok = false;
    std::optional<QString> value;
    QString error;
};

StoredValue failedRead(const FwdSqlQuery& query) {
    return StoredValue{false, std::nullopt, query.lastError().text()};
}

bool settingsTableExists(const QSqlDatabase& database, StoredValue* pRead) {
    FwdSqlQuery query(database,
            QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' "
                           "AND name='settings' COLLATE NOCASE"));
    if (query.hasError() || !query.execPrepared()) {
        *pRead = failedRead(query);
        return false;
    }
    pRead->ok = true;
    return query.next();
}

StoredValue readSetting(const QSqlDatabase& database, const QString& name) {
    StoredValue read;
    if (!settingsTableExists(database, &read)) {
        return read;
    }
    FwdSqlQuery query(database, QStringLiteral("SELECT value FROM settings WHERE name=:name"));
    if (query.hasError()) {
        return failedRead(query);
    }
    query.bindValue(QStringLiteral(":name"), name);
    if (!query.execPrepared()) {
        return failedRead(query);
    }
    if (query.next()) {
        read.value = query.fieldValue(query.fieldIndex(QStringLiteral("value"))).toString();
    }
    return read;
}

bool writeSetting(const QSqlDatabase& database,
        const QString& name,
        const QString& value,
        QString* pError = nullptr) {
    FwdSqlQuery query(database,
            QStringLiteral("INSERT OR REPLACE INTO settings (name, value) "
                           "VALUES (:name, :value)"));
    if (!query.hasError()) {
        query.bindValue(QStringLiteral(":name"), name);
        query.bindValue(QStringLiteral(":value"), value);
        if (query.execPrepared()) {
            return true;
        }
    }
    if (pError) {
        *pError = query.lastError().text();
    }
    return false;
}

// A version as read: `ok` as above; an unreadable or negative text counts as
// absent.
struct StoredVersion {
    bool ok = false;
    std::optional<int> version;
    QString error;
};

StoredVersion readSchemaVersion(const QSqlDatabase& database, const QString& name) {
    const StoredValue read = readSetting(database, name);
    if (!read.ok) {
        return StoredVersion{false, std::nullopt, read.error};
    }
    if (!read.value) {
        return StoredVersion{true, std::nullopt, {}};
    }
    bool parsed = false;
    const int version = read.value->toInt(&parsed);
    VERIFY_OR_DEBUG_ASSERT(parsed && version >= SchemaManager::INITIAL_VERSION) {
        kLogger.critical() << "Invalid database schema version" << *read.value;
        return StoredVersion{true, std::nullopt, {}};
    }
    return StoredVersion{true, version, {}};
}

int derivedMinCompatibleVersion(int currentVersion) {
    if (currentVersion >= kLegacyMinCompatibleFrom &&
            currentVersion <= kLegacyMinCompatibleUpTo) {
        return kLegacyMinCompatibleFrom;
    }
    return currentVersion;
}

QStringList splitStatements(const QString& sql) {
    QStringList statements;
    const QStringList pieces = sql.split(QChar(';'));
    for (const QString& piece : pieces) {
        const QString statement = piece.trimmed();
        if (!statement.isEmpty()) {
            statements.append(statement);
        }
    }
    return statements;
}

// SQLite rewrites references to a renamed table in other tables unless the
// legacy behaviour is on; the document's rebuild of `library` relies on the
// references staying as written. The switch is a property of the connection,
// so it is turned off again whatever the revision's outcome.
class LegacyAlterTableScope final {
  public:
    explicit LegacyAlterTableScope(const QSqlDatabase& database)
            : m_database(database),
              m_on(setLegacyAlterTable(true)) {
    }
    ~LegacyAlterTableScope() {
        if (!setLegacyAlterTable(false)) {
            kLogger.warning() << "Failed to switch off legacy_alter_table on"
                              << m_database.connectionName();
        }
    }
    LegacyAlterTableScope(const LegacyAlterTableScope&) = delete;
    LegacyAlterTableScope& operator=(const LegacyAlterTableScope&) = delete;

    bool isOn() const {
        return m_on;
    }
    QString error() const {
        return m_error;
    }

  private:
    bool setLegacyAlterTable(bool on) {
        FwdSqlQuery query(m_database,
                on ? QStringLiteral("PRAGMA legacy_alter_table=ON")
                   : QStringLiteral("PRAGMA legacy_alter_table=OFF"));
        if (query.hasError() || !query.execPrepared()) {
            m_error = query.lastError().text();
            return false;
        }
        return true;
    }

    QSqlDatabase m_database;
    QString m_error;
    bool m_on;
};

} // namespace

SchemaManager::SchemaManager(const QSqlDatabase& database)
        : m_database(database) {
}

SchemaManager::Result SchemaManager::fail(int nextVersion, const QString& error) {
    m_lastError = error;
    kLogger.critical() << "Failed to upgrade database schema from version" << m_currentVersion
                       << "to version" << nextVersion << ":" << error;
    return MigrationFailed;
}

SchemaManager::Result SchemaManager::upgradeToSchemaVersion(
        int targetVersion, const QString& schemaFilename) {
    m_lastError.clear();
    const StoredVersion current = readSchemaVersion(m_database, SETTINGS_VERSION_KEY);
    if (!current.ok) {
        return fail(INITIAL_VERSION, current.error);
    }
    m_currentVersion = current.version.value_or(INITIAL_VERSION);

    const StoredVersion lastUsed = readSchemaVersion(m_database, SETTINGS_LASTUSED_VERSION_KEY);
    if (!lastUsed.ok) {
        return fail(m_currentVersion, lastUsed.error);
    }
    int lastUsedVersion = lastUsed.version.value_or(m_currentVersion);
    VERIFY_OR_DEBUG_ASSERT(lastUsedVersion <= m_currentVersion) {
        writeSetting(m_database, SETTINGS_LASTUSED_VERSION_KEY, QString::number(m_currentVersion));
        lastUsedVersion = m_currentVersion;
    }

    if (m_currentVersion == targetVersion && lastUsedVersion == targetVersion) {
        kLogger.info() << "Database schema is up-to-date"
                       << "at version" << m_currentVersion;
        return UpToDate;
    }
    if (m_currentVersion > targetVersion) {
        const StoredVersion minCompatible =
                readSchemaVersion(m_database, SETTINGS_MINCOMPATIBLE_KEY);
        if (!minCompatible.ok) {
            return fail(m_currentVersion, minCompatible.error);
        }
        const int minCompatibleVersion = minCompatible.version.value_or(
                derivedMinCompatibleVersion(m_currentVersion));
        if (targetVersion < minCompatibleVersion) {
            kLogger.warning() << "Current database schema is newer"
                              << "at version" << m_currentVersion << "and incompatible"
                              << "with version" << targetVersion;
            return NewerIncompatible;
        }
    }

    kLogger.debug() << "Loading database schema migrations from" << schemaFilename;
    const QDomElement schemaRoot = XmlParse::openXMLFile(schemaFilename, QStringLiteral("schema"));
    if (schemaRoot.isNull()) {
        kLogger.critical() << "Failed to load database schema migrations from" << schemaFilename;
        return SchemaInvalid;
    }

    std::map<int, QDomElement> revisionMap;
    for (QDomNode node = schemaRoot.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement revision = node.toElement();
        VERIFY_OR_DEBUG_ASSERT(revision.hasAttribute(QStringLiteral("version"))) {
            kLogger.critical() << "Failed to parse database schema migrations from"
                               << schemaFilename;
            return SchemaInvalid;
        }
        // Text that is not a number counts as 0.
        const int version = revision.attribute(QStringLiteral("version")).toInt();
        revisionMap[version] = revision;
    }

    if (m_currentVersion < targetVersion) {
        kLogger.info() << "Upgrading database schema"
                       << "from version" << m_currentVersion << "to version" << targetVersion;
    }

    for (int nextVersion = lastUsedVersion + 1; nextVersion <= targetVersion; ++nextVersion) {
        const auto found = revisionMap.find(nextVersion);
        VERIFY_OR_DEBUG_ASSERT(found != revisionMap.end()) {
            kLogger.critical() << "Migration path for upgrading database schema"
                               << "from version" << m_currentVersion << "to version"
                               << nextVersion << "is missing";
            return SchemaInvalid;
        }
        switch (applyRevision(found->second, nextVersion, schemaFilename)) {
        case RevisionOutcome::Done:
        case RevisionOutcome::Skipped:
            break;
        case RevisionOutcome::Invalid:
            return SchemaInvalid;
        case RevisionOutcome::Failed:
            return MigrationFailed;
        }
    }

    if (targetVersion != lastUsedVersion &&
            !writeSetting(m_database,
                    SETTINGS_LASTUSED_VERSION_KEY,
                    QString::number(targetVersion))) {
        kLogger.warning() << "Failed to store the last used database schema version"
                          << targetVersion;
    }

    if (targetVersion < m_currentVersion) {
        kLogger.info() << "Current database schema is newer"
                       << "at version" << m_currentVersion << "and backwards compatible"
                       << "with version" << targetVersion;
        return NewerCompatible;
    }
    DEBUG_ASSERT(m_currentVersion == targetVersion);
    return Upgraded;
}

SchemaManager::RevisionOutcome SchemaManager::applyRevision(
        const QDomElement& revision, int nextVersion, const QString& schemaFilename) {
    if (nextVersion < m_currentVersion) {
        if (nextVersion <= kLastNonReappliableVersion) {
            kLogger.debug() << "Migration to version" << nextVersion << "cannot be reapplied";
            return RevisionOutcome::Skipped;
        }
        kLogger.info() << "Reapplying database schema migration"
                       << "to version" << nextVersion;
    }

    const QString description =
            revision.firstChildElement(QStringLiteral("description")).text().trimmed();
    const QDomElement sql = revision.firstChildElement(QStringLiteral("sql"));
    const QString minCompatible =
            revision.attribute(QStringLiteral("min_compatible"), QString::number(nextVersion));
    VERIFY_OR_DEBUG_ASSERT(!sql.isNull()) {
        kLogger.critical() << "Failed to parse database schema migrations from" << schemaFilename;
        return RevisionOutcome::Invalid;
    }
    kLogger.info() << "Upgrading database schema to version" << nextVersion << ":"
                   << description;

    const LegacyAlterTableScope legacyAlterTable(m_database);
    if (!legacyAlterTable.isOn()) {
        fail(nextVersion, legacyAlterTable.error());
        return RevisionOutcome::Failed;
    }
    SqlTransaction transaction(m_database);
    if (!transaction.isActive()) {
        fail(nextVersion, m_database.lastError().text());
        return RevisionOutcome::Failed;
    }
    if (!runStatements(sql.text(), nextVersion)) {
        transaction.rollback();
        return RevisionOutcome::Failed;
    }
    if (nextVersion > m_currentVersion) {
        if (!writeVersionRows(nextVersion, minCompatible)) {
            transaction.rollback();
            return RevisionOutcome::Failed;
        }
    } else {
        kLogger.info() << "Reapplied database schema migration"
                       << "to version" << nextVersion;
    }
    if (!transaction.commit()) {
        const QString error = m_database.lastError().text();
        // A refused COMMIT leaves the transaction open; end it here so that
        // nothing of the revision stays half applied on this connection.
        transaction.rollback();
        fail(nextVersion, error);
        return RevisionOutcome::Failed;
    }
    if (nextVersion > m_currentVersion) {
        m_currentVersion = nextVersion;
        kLogger.info() << "Upgraded database schema"
                       << "to version" << nextVersion;
    }
    return RevisionOutcome::Done;
}

bool SchemaManager::runStatements(const QString& sql, int nextVersion) {
    const QStringList statements = splitStatements(sql);
    for (const QString& statement : statements) {
        FwdSqlQuery query(m_database, statement);
        const bool done = !query.hasError() && query.execPrepared();
        if (done) {
            continue;
        }
        if (query.hasDuplicateColumnNameError()) {
            kLogger.info() << "Safely ignoring failed statement" << statement
                           << "while re-applying a schema migration";
            continue;
        }
        fail(nextVersion, query.lastError().text());
        return false;
    }
    return true;
}

bool SchemaManager::writeVersionRows(int nextVersion, const QString& minCompatible) {
    const QString version = QString::number(nextVersion);
    QString error;
    if (writeSetting(m_database, SETTINGS_VERSION_KEY, version, &error) &&
            writeSetting(m_database, SETTINGS_LASTUSED_VERSION_KEY, version, &error) &&
            writeSetting(m_database, SETTINGS_MINCOMPATIBLE_KEY, minCompatible, &error)) {
        return true;
    }
    fail(nextVersion, error);
    return false;
}
