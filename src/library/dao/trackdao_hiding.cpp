// Hiding, unhiding and purging tracks, by list and by root folder.
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include "library/dao/trackdao.h"
#include "track/globaltrackcache.h"
#include "util/assert.h"
#include "util/db/fwdsqlquery.h"
#include "util/db/sqlstringformatter.h"

namespace {

const QString kHideTracksStatement =
        QStringLiteral("UPDATE library SET kwelo_deleted=1 WHERE id in (%1)");
const QString kUnhideTracksStatement =
        QStringLiteral("UPDATE library SET kwelo_deleted=0 WHERE kwelo_deleted!=0 AND id in (");
const QString kPurgedLocationsStatement = QStringLiteral(
        "SELECT track_locations.location, track_locations.directory FROM track_locations "
        "INNER JOIN library ON library.location = track_locations.id WHERE library.id in (%1)");
const QString kDeleteLocationsStatement =
        QStringLiteral("DELETE FROM track_locations WHERE location in (%1)");
const QString kDeleteLibraryRowsStatement = QStringLiteral("DELETE FROM library WHERE id in (%1)");
// A hash no directory can have: the next scan looks at the folder again.
const QString kSpoilDirectoryHashesStatement =
        QStringLiteral("UPDATE LibraryHashes SET hash=-2 WHERE directory_path in (%1)");
const QString kTrackRefsUnderDirStatement = QStringLiteral(
        "SELECT library.id,track_locations.location FROM library INNER JOIN track_locations ON "
        "library.location=track_locations.id WHERE "
        "INSTR(track_locations.location,:locationPathPrefix)=1");
const QString kTrackIdsUnderDirStatement = QStringLiteral(
        "SELECT library.id FROM library INNER JOIN track_locations ON "
        "library.location=track_locations.id WHERE "
        "INSTR(track_locations.location,:locationPathPrefix)=1");
const QString kLocationPathPrefixPlaceholder = QStringLiteral(":locationPathPrefix");
const QString kCouldNotGetTracksWithin = QStringLiteral("could not get tracks within directory:");

// The folder's location with one "/": INSTR compares plain characters, so
// neither "/music2" nor "/Music" falls under "/music", and "%" or "_" in a
// folder name match only themselves.
QString locationPathPrefixFromRootDir(const QDir& rootDir) {
    const QString location = kwelo::FileInfo(QFileInfo(rootDir, QString())).location();
    DEBUG_ASSERT(!location.endsWith(QLatin1Char('/')));
    return location + QLatin1Char('/');
}

bool execListStatement(const QSqlDatabase& database, const QString& statement) {
    FwdSqlQuery query(database, statement);
    return !query.hasError() && query.execPrepared();
}

QSet<TrackId> toSet(const QList<TrackId>& trackIds) {
    return QSet<TrackId>(trackIds.begin(), trackIds.end());
}

}  // namespace

bool TrackDAO::hideTracks(const QList<TrackId>& trackIds) const {
    return execListStatement(
            m_database, kHideTracksStatement.arg(kwelo::dao::joinTrackIds(trackIds)));
}

void TrackDAO::afterHidingTracks(const QList<TrackId>& trackIds) {
    emit tracksRemoved(toSet(trackIds));
}

bool TrackDAO::unhideTracks(const QList<TrackId>& trackIds) const {
    return execListStatement(m_database,
            kUnhideTracksStatement + kwelo::dao::joinTrackIds(trackIds) + QLatin1Char(')'));
}

void TrackDAO::afterUnhidingTracks(const QList<TrackId>& trackIds) {
    emit tracksAdded(toSet(trackIds));
}

bool TrackDAO::onPurgingTracks(const QList<TrackId>& trackIds) const {
    if (trackIds.isEmpty()) {
        return true;
    }
    // A loaded track loses its id first, for good: its id is never reused.
    for (const TrackId& trackId : trackIds) {
        GlobalTrackCacheLocker().purgeTrackId(trackId);
    }
    const QString ids = kwelo::dao::joinTrackIds(trackIds);
    FwdSqlQuery selectLocations(m_database, kPurgedLocationsStatement.arg(ids));
    if (selectLocations.hasError() || !selectLocations.execPrepared()) {
        return false;
    }
    QStringList locations;
    QSet<QString> directories;
    const DbFieldIndex locationColumn = selectLocations.fieldIndex(QStringLiteral("location"));
    const DbFieldIndex directoryColumn = selectLocations.fieldIndex(QStringLiteral("directory"));
    while (selectLocations.next()) {
        locations.append(selectLocations.fieldValue(locationColumn).toString());
        directories.insert(selectLocations.fieldValue(directoryColumn).toString());
    }
    if (locations.isEmpty()) {
        return false;
    }
    return execListStatement(
                   m_database, kDeleteLocationsStatement.arg(
                                       SqlStringFormatter::formatList(m_database, locations))) &&
           execListStatement(m_database, kDeleteLibraryRowsStatement.arg(ids)) &&
           execListStatement(
                   m_database, kSpoilDirectoryHashesStatement.arg(
                                       SqlStringFormatter::formatList(m_database, directories)));
}

void TrackDAO::afterPurgingTracks(const QList<TrackId>& trackIds) {
    emit tracksRemoved(toSet(trackIds));
}

QList<TrackRef> TrackDAO::getAllTrackRefs(const QDir& rootDir) const {
    const QString locationPathPrefix = locationPathPrefixFromRootDir(rootDir);
    QSqlQuery query(m_database);
    query.prepare(kTrackRefsUnderDirStatement);
    query.bindValue(kLocationPathPrefixPlaceholder, locationPathPrefix);
    QList<TrackRef> trackRefs;
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(
                query, kCouldNotGetTracksWithin + QLatin1Char(' ') + locationPathPrefix);
        DEBUG_ASSERT(!"Failed query");
        return trackRefs;
    }
    const int idColumn = query.record().indexOf(QStringLiteral("id"));
    const int locationColumn = query.record().indexOf(QStringLiteral("location"));
    while (query.next()) {
        trackRefs.append(
                TrackRef::fromFileInfo(kwelo::FileInfo(query.value(locationColumn).toString()),
                        TrackId::fromVariant(query.value(idColumn))));
    }
    return trackRefs;
}

void TrackDAO::hideAllTracks(const QDir& rootDir) const {
    QSqlQuery query(m_database);
    query.prepare(kTrackIdsUnderDirStatement);
    query.bindValue(kLocationPathPrefixPlaceholder, locationPathPrefixFromRootDir(rootDir));
    QList<TrackId> trackIds;
    if (query.exec()) {
        const int idColumn = query.record().indexOf(QStringLiteral("id"));
        while (query.next()) {
            trackIds.append(TrackId::fromVariant(query.value(idColumn)));
        }
    } else {
        KWELO_LOG_FAILED_QUERY(query, kCouldNotGetTracksWithin + QLatin1Char(' ') + rootDir.path());
        DEBUG_ASSERT(!"Failed query");
    }
    query.prepare(kHideTracksStatement.arg(kwelo::dao::joinTrackIds(trackIds)));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        DEBUG_ASSERT(!"Failed query");
    }
}
