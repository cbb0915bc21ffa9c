#include "database/kwelodb.h"

#include <QDir>
#include <QMessageBox>

#include "database/schemamanager.h"
#include "util/assert.h"
#include "util/db/fwdsqlquery.h"
#include "util/dialogpresenter.h"
#include "util/logger.h"

const QString KweloDb::kDefaultSchemaFile = QStringLiteral(":/schema.xml");

namespace {

const kwelo::Logger kLogger("KweloDb");

const QString kDatabaseFileName = QStringLiteral("kwelodb.sqlite");
const QString kConnectionName = QStringLiteral("KWELO");
const QString kInMemorySuffix = QStringLiteral("?mode=memory&cache=shared");
const QString kSupportUrl = QStringLiteral("https://kwelo.org/support/library-database");

// Look-ups by track that the layout leaves unindexed. Created beside the
// revisions, so the recorded version stays the same and older programs
// reading the file see the tables they know.
const char* const kTrackLookupIndexes[] = {
        "CREATE INDEX IF NOT EXISTS idx_cues_track_id ON cues (track_id)",
};

// "%", "?" and "#" would end the path of an SQLite URI or start an escape;
// blanks are taken as they are.
QString encodeUriPath(const QString& path) {
    QString encoded;
    encoded.reserve(path.size());
    for (const QChar c : path) {
        if (c == QChar('%')) {
            encoded += QStringLiteral("%25");
        } else if (c == QChar('?')) {
            encoded += QStringLiteral("%3F");
        } else if (c == QChar('#')) {
            encoded += QStringLiteral("%23");
        } else {
            encoded += c;
        }
    }
    return encoded;
}

kwelo::DbConnection::Params connectionParams(const QString& databaseUri) {
    kwelo::DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.connectOptions = QStringLiteral("QSQLITE_OPEN_URI");
    params.filePath = databaseUri;
    // SQLite has no users: nothing to keep secret here.
    return params;
}

bool createTrackLookupIndexes(const QSqlDatabase& database) {
    bool created = true;
    for (const char* statement : kTrackLookupIndexes) {
        FwdSqlQuery query(database, QString::fromLatin1(statement));
        if (query.hasError() || !query.execPrepared()) {
            kLogger.warning() << "Failed to create a track look-up index:"
                              << query.lastError().text();
            created = false;
        }
    }
    return created;
}

void showUpgradeFailure(const QString& text, const QString& sqliteError) {
    kwelo::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.title = KweloDb::tr("Cannot upgrade database schema");
    request.text = text;
    if (!sqliteError.isEmpty()) {
        request.infoText = QStringLiteral("SQLite: ") + sqliteError;
    }
    request.buttons = {QMessageBox::Ok};
    request.defaultButton = QMessageBox::Ok;
    kwelo::DialogPresenter::instance().showMessageBox(request);
}

} // namespace

KweloDb::KweloDb(const UserSettingsPointer& pConfig, bool inMemoryConnection)
        : m_pDbConnectionPool(std::make_shared<kwelo::DbConnectionPool>(
                  connectionParams(databaseUri(pConfig->settingsPath(), inMemoryConnection)),
                  kConnectionName)) {
}

KweloDb::~KweloDb() = default;

// static
QString KweloDb::databaseUri(const QString& settingsPath, bool inMemoryConnection) {
    const QString filePath = QDir(settingsPath).absoluteFilePath(kDatabaseFileName);
    QString uri = QStringLiteral("file://");
    if (!filePath.startsWith(QChar('/'))) {
        uri += QChar('/');
    }
    uri += encodeUriPath(filePath);
    if (inMemoryConnection) {
        uri += kInMemorySuffix;
    }
    return uri;
}

// static
bool KweloDb::initDatabaseSchema(
        const QSqlDatabase& database, int schemaVersion, const QString& schemaFile) {
    const QString firstLine =
            tr("Unable to upgrade your database schema to version %1").arg(schemaVersion);
    const QString helpLines =
            tr("For help with database issues consult:") + QStringLiteral("\n") + kSupportUrl;
    const QString lastLine = tr("Click OK to exit.");

    SchemaManager schemaManager(database);
    const SchemaManager::Result result =
            schemaManager.upgradeToSchemaVersion(schemaVersion, schemaFile);
    switch (result) {
    case SchemaManager::UpToDate:
    case SchemaManager::NewerCompatible:
    case SchemaManager::Upgraded:
        createTrackLookupIndexes(database);
        return true;
    case SchemaManager::NewerIncompatible:
        showUpgradeFailure(firstLine + QStringLiteral("\n") +
                        tr("Your kwelodb.sqlite file was created by a newer version of "
                           "Kwelo and is incompatible.") +
                        QStringLiteral("\n\n") + lastLine,
                {});
        return false;
    case SchemaManager::MigrationFailed:
        kLogger.warning() << "The library database cannot be used:" << schemaManager.lastError();
        showUpgradeFailure(firstLine + QStringLiteral("\n") +
                        tr("Your kwelodb.sqlite file may be corrupt.") + QStringLiteral("\n") +
                        tr("Try renaming it and restarting Kwelo.") + QStringLiteral("\n") +
                        helpLines + QStringLiteral("\n\n") + lastLine,
                schemaManager.lastError());
        return false;
    case SchemaManager::SchemaInvalid:
        showUpgradeFailure(firstLine + QStringLiteral("\n") +
                        tr("The database schema file is invalid.") + QStringLiteral("\n") +
                        helpLines + QStringLiteral("\n\n") + lastLine,
                {});
        return false;
    }
    DEBUG_ASSERT(!"unhandled schema manager result");
    return false;
}
