#include "library/dao/directorydao.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <cmath>

#include "util/capturerevision.h"
#include "util/db/fwdsqlquery.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("DirectoryDAO");

const QString kTable = QStringLiteral("directories");
const QString kLocationColumn = QStringLiteral("directory");

const QString kTracksBelowStatement = QStringLiteral(
        "SELECT library.id,track_locations.id,track_locations.location FROM library "
        "INNER JOIN track_locations ON track_locations.id=library.location "
        "WHERE INSTR(track_locations.location,:oldDirectoryPrefix)=1");
const QString kMoveTrackStatement = QStringLiteral(
        "UPDATE track_locations SET location=:newloc, directory=:newdir WHERE id=:id");
const QString kRepairStatement = QStringLiteral(
        "WITH RECURSIVE dir_path_finder AS ("
        "    SELECT id, location, length(location) AS idx "
        "    FROM track_locations "
        "    UNION ALL "
        "    SELECT id, location, idx - 1 FROM dir_path_finder "
        "    WHERE idx > 1 AND substr(location, idx, 1) != '/') "
        "UPDATE track_locations SET directory = substr(dpf.location, 1, dpf.idx - 1) "
        "FROM dir_path_finder dpf "
        "WHERE track_locations.id = dpf.id "
        "  AND substr(dpf.location, dpf.idx, 1) = '/' "
        "  AND track_locations.directory "
        "      IS NOT substr(dpf.location, 1, dpf.idx - 1);");
const QString kRootDirectoriesStatement = QStringLiteral(
        "SELECT d.directory AS directory, COUNT(t.id) AS total_track, "
        "SUM(l.duration) AS total_runtime "
        "FROM directories d "
        "LEFT JOIN track_locations t ON t.directory=d.directory "
        "LEFT JOIN library l ON l.location=t.id "
        "GROUP BY d.directory");

const QString kSavepointName = QStringLiteral("kwelo_relocate_directory");

// A savepoint around one relocation: whatever the caller's transaction
// does afterwards, a failed relocation leaves nothing half done. It counts
// as a library writer while it lives, like every transaction.
class RelocateSavepoint final {
  public:
    explicit RelocateSavepoint(const QSqlDatabase& database) :
            m_database(database) {
        kwelo::ProjectPlaylistCaptureRevision::enterWriter();
        m_open = run(QStringLiteral("SAVEPOINT ") + kSavepointName);
    }
    ~RelocateSavepoint() {
        if (m_open) {
            run(QStringLiteral("ROLLBACK TO ") + kSavepointName);
            run(QStringLiteral("RELEASE ") + kSavepointName);
        }
        kwelo::ProjectPlaylistCaptureRevision::leaveWriter();
    }
    RelocateSavepoint(const RelocateSavepoint&) = delete;
    RelocateSavepoint& operator=(const RelocateSavepoint&) = delete;

    bool isOpen() const {
        return m_open;
    }
    bool release() {
        m_open = !run(QStringLiteral("RELEASE ") + kSavepointName);
        return !m_open;
    }

  private:
    bool run(const QString& statement) {
        QSqlQuery query(m_database);
        if (query.exec(statement)) {
            return true;
        }
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("could not relocate directory"));
        return false;
    }

    QSqlDatabase m_database;
    bool m_open;
};

// The text before the last "/", the whole text when there is none.
QString parentLocation(const QString& location) {
    const qsizetype slash = location.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? location : location.left(slash);
}

quint32 wholeSeconds(const QVariant& seconds) {
    if (seconds.isNull()) {
        return 0;
    }
    return static_cast<quint32>(std::llround(seconds.toDouble()));
}

}  // namespace

void DirectoryDAO::repairDatabase(const QSqlDatabase& database) {
    FwdSqlQuery query(database, kRepairStatement);
    if (query.isPrepared() && query.execPrepared()) {
        return;
    }
    qWarning().noquote() << QStringLiteral("%1:%2").arg(QString::fromUtf8(__FILE__)).arg(__LINE__)
                         << "FAILED QUERY [" << query.lastQuery() << "]" << query.lastError().text()
                         << "Failed to execute track_locations directory path repair";
}

QList<kwelo::FileInfo> DirectoryDAO::loadAllDirectories(bool skipInvalidOrMissing) const {
    DEBUG_ASSERT(m_database.isOpen());
    QList<kwelo::FileInfo> directories;
    FwdSqlQuery query(m_database, QStringLiteral("SELECT %1 FROM %2").arg(kLocationColumn, kTable));
    VERIFY_OR_DEBUG_ASSERT(query.isPrepared() && query.execPrepared()) {
        return directories;
    }
    const DbFieldIndex locationColumn = query.fieldIndex(kLocationColumn);
    while (query.next()) {
        kwelo::FileInfo directory(query.fieldValue(locationColumn).toString());
        if (skipInvalidOrMissing && (!directory.exists() || !directory.isDir())) {
            kLogger.debug() << "Skipping to load invalid or missing directory" << directory;
            continue;
        }
        directories.append(std::move(directory));
    }
    return directories;
}

QList<DirectoryDAO::RootDirectoryInfo> DirectoryDAO::getRootDirectories() const {
    DEBUG_ASSERT(m_database.isOpen());
    QList<RootDirectoryInfo> roots;
    FwdSqlQuery query(m_database, kRootDirectoriesStatement);
    VERIFY_OR_DEBUG_ASSERT(query.isPrepared() && query.execPrepared()) {
        return roots;
    }
    const DbFieldIndex directoryColumn = query.fieldIndex(QStringLiteral("directory"));
    const DbFieldIndex countColumn = query.fieldIndex(QStringLiteral("total_track"));
    const DbFieldIndex runtimeColumn = query.fieldIndex(QStringLiteral("total_runtime"));
    while (query.next()) {
        roots.append(RootDirectoryInfo{
                query.fieldValue(directoryColumn).toString(),
                query.fieldValue(countColumn).toUInt(),
                wholeSeconds(query.fieldValue(runtimeColumn)),
        });
    }
    return roots;
}

DirectoryDAO::AddResult DirectoryDAO::addDirectory(const kwelo::FileInfo& newDir) const {
    DEBUG_ASSERT(m_database.isOpen());
    if (!newDir.exists() || !newDir.isDir()) {
        kLogger.warning() << "Failed to add" << newDir.location()
                          << ": Directory does not exist or is inaccessible";
        return AddResult::InvalidOrMissingDirectory;
    }
    if (!newDir.isReadable()) {
        kLogger.warning() << "Aborting to to add" << newDir.location()
                          << ": Directory can not be read";
        return AddResult::UnreadableDirectory;
    }
    const QString newCanonical = newDir.canonicalLocation();
    DEBUG_ASSERT(!newCanonical.isEmpty());
    QList<kwelo::FileInfo> obsoleteChildren;
    for (const kwelo::FileInfo& root : loadAllDirectories(true)) {
        const QString rootCanonical = root.canonicalLocation();
        DEBUG_ASSERT(!rootCanonical.isEmpty());
        if (kwelo::FileInfo::isRootSubCanonicalLocation(rootCanonical, newCanonical)) {
            return AddResult::AlreadyWatching;
        }
        if (kwelo::FileInfo::isRootSubCanonicalLocation(newCanonical, rootCanonical)) {
            obsoleteChildren.append(root);
        }
    }
    QSqlQuery query(m_database);
    query.prepare(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (:location)").arg(kTable, kLocationColumn));
    query.bindValue(QStringLiteral(":location"), newDir.location());
    VERIFY_OR_DEBUG_ASSERT(query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return AddResult::SqlError;
    }
    for (const kwelo::FileInfo& child : obsoleteChildren) {
        if (removeDirectory(child) != RemoveResult::Ok) {
            kLogger.warning() << "Failed to remove obsolete child directory" << child.location();
            DEBUG_ASSERT(!"removeDirectory failed");
        }
    }
    return AddResult::Ok;
}

DirectoryDAO::RemoveResult DirectoryDAO::removeDirectory(const kwelo::FileInfo& oldDir) const {
    DEBUG_ASSERT(m_database.isOpen());
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=:location").arg(kTable, kLocationColumn));
    query.bindValue(QStringLiteral(":location"), oldDir.location());
    VERIFY_OR_DEBUG_ASSERT(query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return RemoveResult::SqlError;
    }
    const int deleted = query.numRowsAffected();
    if (deleted < 1) {
        return RemoveResult::NotFound;
    }
    DEBUG_ASSERT(deleted == 1);
    return RemoveResult::Ok;
}

bool DirectoryDAO::isInsideExistingRoot(const QString& canonicalLocation) const {
    for (const kwelo::FileInfo& root : loadAllDirectories(true)) {
        const QString rootCanonical = root.canonicalLocation();
        DEBUG_ASSERT(!rootCanonical.isEmpty());
        if (kwelo::FileInfo::isRootSubCanonicalLocation(rootCanonical, canonicalLocation)) {
            return true;
        }
    }
    return false;
}

bool DirectoryDAO::renameRoot(const QString& oldDirectory, const QString& newDirectory) const {
    const QString failure =
            QStringLiteral("could not relocate directory %1 to %2").arg(oldDirectory, newDirectory);
    if (isInsideExistingRoot(kwelo::FileInfo(newDirectory).canonicalLocation())) {
        // Already covered: drop the old root instead of renaming it.
        if (removeDirectory(kwelo::FileInfo(oldDirectory)) == RemoveResult::Ok) {
            return true;
        }
        kLogger.warning() << failure;
        return false;
    }
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("UPDATE %1 SET %2=:newDirectory WHERE %2=:oldDirectory")
                          .arg(kTable, kLocationColumn));
    query.bindValue(QStringLiteral(":newDirectory"), newDirectory);
    query.bindValue(QStringLiteral(":oldDirectory"), oldDirectory);
    if (query.exec()) {
        return true;
    }
    KWELO_LOG_FAILED_QUERY(query, failure);
    return false;
}

std::optional<QList<RelocatedTrack>> DirectoryDAO::moveTracks(
        const QString& oldDirectory, const QString& newDirectory) const {
    const QString prefix = oldDirectory + QLatin1Char('/');
    QSqlQuery select(m_database);
    select.setForwardOnly(true);
    select.prepare(kTracksBelowStatement);
    // INSTR(...)=1 is a case-sensitive begins-with test: "%" and "_" are
    // plain characters here.
    select.bindValue(QStringLiteral(":oldDirectoryPrefix"), prefix);
    if (!select.exec()) {
        KWELO_LOG_FAILED_QUERY(select, QStringLiteral("could not relocate path of tracks"));
        return std::nullopt;
    }
    QList<RelocatedTrack> relocated;
    QList<int> locationIds;
    while (select.next()) {
        const QString oldLocation = select.value(2).toString();
        DEBUG_ASSERT(oldLocation.startsWith(prefix));
        const QString newLocation = newDirectory + oldLocation.mid(oldDirectory.size());
        locationIds.append(select.value(1).toInt());
        relocated.append(RelocatedTrack(TrackRef::fromFileInfo(kwelo::FileInfo(oldLocation),
                                                TrackId::fromVariant(select.value(0))),
                TrackRef::fromFileInfo(kwelo::FileInfo(newLocation))));
    }
    QSqlQuery update(m_database);
    update.prepare(kMoveTrackStatement);
    for (qsizetype i = 0; i < locationIds.size(); ++i) {
        const QString newLocation = relocated.at(i).updatedTrackRef().getLocation();
        update.bindValue(QStringLiteral(":newloc"), newLocation);
        update.bindValue(QStringLiteral(":newdir"), parentLocation(newLocation));
        update.bindValue(QStringLiteral(":id"), locationIds.at(i));
        if (!update.exec()) {
            KWELO_LOG_FAILED_QUERY(update, QStringLiteral("could not relocate path of track"));
            return std::nullopt;
        }
    }
    return relocated;
}

std::pair<DirectoryDAO::RelocateResult, QList<RelocatedTrack>> DirectoryDAO::relocateDirectory(
        const QString& oldDirectory, const QString& newDirectory) const {
    const kwelo::FileInfo newDir(newDirectory);
    DEBUG_ASSERT(newDirectory == newDir.location());
    DEBUG_ASSERT(!oldDirectory.endsWith(QLatin1Char('/')));
    if (!newDir.exists() || !newDir.isDir()) {
        kLogger.warning() << "Aborting to relocate" << oldDirectory << ": " << newDirectory
                          << "does not exist or is inaccessible";
        return {RelocateResult::InvalidOrMissingDirectory, {}};
    }
    if (!newDir.isReadable()) {
        kLogger.warning() << "Aborting to relocate" << oldDirectory << ": " << newDirectory
                          << "can not be read";
        return {RelocateResult::UnreadableDirectory, {}};
    }
    RelocateSavepoint savepoint(m_database);
    if (!savepoint.isOpen() || !renameRoot(oldDirectory, newDirectory)) {
        return {RelocateResult::SqlError, {}};
    }
    std::optional<QList<RelocatedTrack>> relocated = moveTracks(oldDirectory, newDirectory);
    if (!relocated || !savepoint.release()) {
        return {RelocateResult::SqlError, {}};
    }
    qDebug() << "Relocated tracks:" << relocated->size();
    return {RelocateResult::Ok, std::move(*relocated)};
}
