#include "library/librarydatabaseupgrade.h"

#include "database/kwelodb.h"
#include "database/scopedtransaction.h"
#include "library/dao/directorydao.h"
#include "util/assert.h"
#include "util/db/dbconnectionpooled.h"
#include "util/db/dbconnectionpooler.h"
#include "util/fileinfo.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("LibraryDatabaseUpgrade");

bool addDirectoryInTransaction(const QSqlDatabase& database, const QString& directory) {
    DirectoryDAO directoryDao;
    directoryDao.initialize(database);
    ScopedTransaction transaction(database);
    const DirectoryDAO::AddResult result =
            directoryDao.addDirectory(kwelo::FileInfo(directory));
    const bool added = result == DirectoryDAO::AddResult::Ok && transaction.commit();
    directoryDao.disconnectDatabase();
    if (!added) {
        kLogger.warning() << "Failed to add the music directory" << directory
                          << "of the former settings:" << static_cast<int>(result);
    }
    return added;
}

} // namespace

bool LibraryDatabaseUpgrade::addLegacyMusicDirectory(
        const UserSettingsPointer& pConfig, const QString& directory) {
    const kwelo::DbConnectionPoolPtr pPool = KweloDb(pConfig).connectionPool();
    const kwelo::DbConnectionPooler pooler(pPool);
    if (!pooler) {
        return false;
    }
    const QSqlDatabase database = kwelo::DbConnectionPooled(pPool);
    VERIFY_OR_DEBUG_ASSERT(database.isOpen()) {
        return false;
    }
    if (!KweloDb::initDatabaseSchema(database)) {
        return false;
    }
    return addDirectoryInTransaction(database, directory);
}

// static
std::shared_ptr<UpgradeLibraryDatabase> UpgradeLibraryDatabase::createDefault() {
    return std::make_shared<LibraryDatabaseUpgrade>();
}
