// What the library scanner asks of the track tables: the verification flags
// of the locations, moved-file detection and covers for tracks without one.
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <cmath>

#include "library/coverartutils.h"
#include "library/dao/trackdao.h"
#include "util/assert.h"
#include "util/db/fwdsqlquery.h"
#include "util/db/sqlstringformatter.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("TrackDAO");

const QString kTrackIdAlias = QStringLiteral("track_id");
const QString kLocationIdAlias = QStringLiteral("location_id");

const QString kCleanupDirectoryStatement = QStringLiteral(
        "UPDATE track_locations SET directory=rtrim(rtrim(directory, filename),'/') "
        "WHERE directory == location");
const QString kInvalidateLocationsStatement =
        QStringLiteral("UPDATE track_locations SET needs_verification = 1");
const QString kMarkVerifiedStatement = QStringLiteral(
        "UPDATE track_locations SET needs_verification=0, fs_deleted=0 WHERE location IN (%1)");
const QString kUnverifiedTrackIdsStatement = QStringLiteral(
        "SELECT library.id as id FROM library INNER JOIN track_locations ON "
        "track_locations.id=library.location WHERE track_locations.needs_verification=1");
const QString kMarkUnverifiedDeletedStatement = QStringLiteral(
        "UPDATE track_locations SET fs_deleted=1, needs_verification=0 WHERE "
        "needs_verification=1");
const QString kMovedCandidatesStatement = QStringLiteral(
        "SELECT library.id as %1, track_locations.id as %2, track_locations.location FROM "
        "library INNER JOIN track_locations ON library.location=track_locations.id WHERE "
        "track_locations.location IN (%3) AND filename=:filename AND ABS(duration - :duration) "
        "< 1 AND fs_deleted=0");
const QString kMissingTracksStatement = QStringLiteral(
        "SELECT library.id as %1, track_locations.id as %2, track_locations.location, "
        "filename, duration FROM library INNER JOIN track_locations ON "
        "library.location=track_locations.id WHERE fs_deleted=1");
const QString kDeleteAddedLibraryRowStatement =
        QStringLiteral("DELETE FROM library WHERE id=:newid");
const QString kRepointLibraryRowStatement =
        QStringLiteral("UPDATE library SET location=:newloc WHERE id=:oldid");
const QString kDeleteOldLocationStatement =
        QStringLiteral("DELETE FROM track_locations WHERE id=:id");
const QString kUnverifiedLocationsStatement = QStringLiteral(
        "SELECT location, fs_deleted FROM track_locations WHERE needs_verification = 1");
const QString kSettleLocationStatement = QStringLiteral(
        "UPDATE track_locations SET fs_deleted=:fs_deleted, needs_verification=0 WHERE "
        "location=:location");
const QString kTracksWithoutCoverStatement = QStringLiteral(
        "SELECT  library.id,  track_locations.location,  track_locations.directory,  album,  "
        "coverart_source FROM library INNER JOIN track_locations ON library.location = "
        "track_locations.id WHERE coverart_source IS NULL or coverart_source = 0 ORDER BY "
        "track_locations.directory");
const QString kUpdateCoverStatement = QStringLiteral(
        "UPDATE library SET coverart_type=:coverart_type,coverart_source=:coverart_source,"
        "coverart_location=:coverart_location,coverart_color=:coverart_color,"
        "coverart_digest=:coverart_digest,coverart_hash=:coverart_hash WHERE id=:track_id");

bool isCancelled(volatile const bool* pCancel) {
    return pCancel && *pCancel;
}

// Length of the longest common ending of two locations.
int suffixMatchLength(const QString& lhs, const QString& rhs) {
    int matched = 0;
    auto l = lhs.crbegin();
    auto r = rhs.crbegin();
    while (l != lhs.crend() && r != rhs.crend() && *l == *r) {
        ++matched;
        ++l;
        ++r;
    }
    return matched;
}

// Equal to a root, or continuing it after "/": /music2/a.mp3 is not under
// /music.
bool isUnderRootDir(const QString& location, const QList<kwelo::FileInfo>& rootDirs) {
    for (const kwelo::FileInfo& rootDir : rootDirs) {
        QString prefix = rootDir.location();
        if (location == prefix) {
            return true;
        }
        if (!prefix.endsWith(QLatin1Char('/'))) {
            prefix.append(QLatin1Char('/'));
        }
        if (location.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

struct MissingTrack {
    TrackId trackId;
    DbId locationId;
    QString location;
    QString fileName;
    int durationSeconds;
};

struct MovedCandidate {
    TrackId trackId;
    DbId locationId;
    QString location;
};

struct TrackWithoutCover {
    TrackId trackId;
    QString trackLocation;
    QString directoryPath;
    QString trackAlbum;
};

}  // namespace

void TrackDAO::cleanupTrackLocationsDirectory() const {
    kLogger.debug() << "cleanupTrackLocationsDirectory" << QThread::currentThread()
                    << m_database.connectionName();
    QSqlQuery query(m_database);
    query.prepare(kCleanupDirectoryStatement);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("Couldn't clean up track directories."));
        DEBUG_ASSERT(!"Failed query");
    }
}

void TrackDAO::invalidateTrackLocationsInLibrary() const {
    QSqlQuery query(m_database);
    query.prepare(kInvalidateLocationsStatement);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(
                query, QStringLiteral("Couldn't mark tracks in library as needing verification."));
        DEBUG_ASSERT(!"Failed query");
    }
}

void TrackDAO::markTrackLocationsAsVerified(const QStringList& locations) const {
    QSqlQuery query(m_database);
    query.prepare(
            kMarkVerifiedStatement.arg(SqlStringFormatter::formatList(m_database, locations)));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("Couldn't mark track locations as verified."));
        DEBUG_ASSERT(!"Failed query");
    }
}

void TrackDAO::markUnverifiedTracksAsDeleted() {
    QSqlQuery query(m_database);
    query.prepare(kUnverifiedTrackIdsStatement);
    QSet<TrackId> trackIds;
    if (query.exec()) {
        const int idColumn = query.record().indexOf(QStringLiteral("id"));
        while (query.next()) {
            trackIds.insert(TrackId::fromVariant(query.value(idColumn)));
        }
    } else {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("Couldn't find unverified tracks"));
        DEBUG_ASSERT(!"Failed query");
    }
    emit tracksRemoved(trackIds);
    query.prepare(kMarkUnverifiedDeletedStatement);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(
                query, QStringLiteral("Couldn't mark unverified tracks as deleted."));
        DEBUG_ASSERT(!"Failed query");
    }
}

bool TrackDAO::detectMovedTracks(QList<RelocatedTrack>* pRelocatedTracks,
        const QStringList& addedTracks,
        volatile const bool* pCancel) const {
    if (addedTracks.isEmpty()) {
        return true;
    }
    QSqlQuery candidates(m_database);
    candidates.prepare(kMovedCandidatesStatement.arg(kTrackIdAlias, kLocationIdAlias,
            SqlStringFormatter::formatList(m_database, addedTracks)));

    // Read in full before the loop deletes rows the reading would step on.
    QList<MissingTrack> missingTracks;
    {
        QSqlQuery missing(m_database);
        missing.prepare(kMissingTracksStatement.arg(kTrackIdAlias, kLocationIdAlias));
        if (!missing.exec()) {
            KWELO_LOG_FAILED_QUERY(missing, QString());
            DEBUG_ASSERT(!"Failed query");
            return false;
        }
        const QSqlRecord record = missing.record();
        const int trackIdColumn = record.indexOf(kTrackIdAlias);
        const int locationIdColumn = record.indexOf(kLocationIdAlias);
        const int locationColumn = record.indexOf(QStringLiteral("location"));
        const int fileNameColumn = record.indexOf(QStringLiteral("filename"));
        const int durationColumn = record.indexOf(QStringLiteral("duration"));
        while (missing.next()) {
            missingTracks.append(MissingTrack{TrackId::fromVariant(missing.value(trackIdColumn)),
                    DbId::fromVariant(missing.value(locationIdColumn)),
                    missing.value(locationColumn).toString(),
                    missing.value(fileNameColumn).toString(),
                    static_cast<int>(std::lround(missing.value(durationColumn).toDouble()))});
        }
    }

    // A location taken by an earlier relocation now joins with the relocated
    // track's row: taking it again would delete that track.
    QSet<QString> consumedLocations;
    for (const MissingTrack& missingTrack : std::as_const(missingTracks)) {
        if (isCancelled(pCancel)) {
            return false;
        }
        kLogger.info() << "Looking for substitute of missing track location"
                       << missingTrack.location;
        emit const_cast<TrackDAO*>(this)->progressLookingForSubstituteTracks(missingTrack.location);

        candidates.bindValue(QStringLiteral(":filename"), missingTrack.fileName);
        candidates.bindValue(QStringLiteral(":duration"), missingTrack.durationSeconds);
        if (!candidates.exec()) {
            KWELO_LOG_FAILED_QUERY(candidates, QString());
            DEBUG_ASSERT(!"Failed query");
            continue;
        }
        const QSqlRecord record = candidates.record();
        const int trackIdColumn = record.indexOf(kTrackIdAlias);
        const int locationIdColumn = record.indexOf(kLocationIdAlias);
        const int locationColumn = record.indexOf(QStringLiteral("location"));
        int bestSuffixMatch = 0;
        MovedCandidate chosen;
        while (candidates.next()) {
            const QString location = candidates.value(locationColumn).toString();
            VERIFY_OR_DEBUG_ASSERT(location != missingTrack.location) {
                continue;
            }
            if (consumedLocations.contains(location)) {
                continue;
            }
            kLogger.info() << "Found potential moved track location:" << location;
            const int suffixMatch = suffixMatchLength(location, missingTrack.location);
            DEBUG_ASSERT(suffixMatch >= missingTrack.fileName.size());
            if (suffixMatch > bestSuffixMatch) {
                bestSuffixMatch = suffixMatch;
                chosen = MovedCandidate{TrackId::fromVariant(candidates.value(trackIdColumn)),
                        DbId::fromVariant(candidates.value(locationIdColumn)), location};
            }
        }
        if (chosen.location.isEmpty()) {
            kLogger.info() << "Found no substitute for missing track location"
                           << missingTrack.location;
            continue;
        }
        DEBUG_ASSERT(chosen.trackId.isValid());
        DEBUG_ASSERT(chosen.locationId.isValid());
        kLogger.info() << "Found moved track location:" << missingTrack.location << "->"
                       << chosen.location;
        DEBUG_ASSERT(missingTrack.trackId.isValid());
        DEBUG_ASSERT(missingTrack.locationId.isValid());
        DEBUG_ASSERT(missingTrack.trackId != chosen.trackId);
        DEBUG_ASSERT(missingTrack.locationId != chosen.locationId);
        const RelocatedTrack relocatedTrack(
                TrackRef::fromFileInfo(
                        kwelo::FileInfo(missingTrack.location), missingTrack.trackId),
                TrackRef::fromFileInfo(kwelo::FileInfo(chosen.location), chosen.trackId));

        QSqlQuery deleteAdded(m_database);
        deleteAdded.prepare(kDeleteAddedLibraryRowStatement);
        deleteAdded.bindValue(
                QStringLiteral(":newid"), relocatedTrack.addedTrackRef().getId().toVariant());
        if (!deleteAdded.exec()) {
            KWELO_LOG_FAILED_QUERY(deleteAdded, QString());
            DEBUG_ASSERT(!"Failed query");
            continue;
        }
        consumedLocations.insert(chosen.location);

        QSqlQuery repoint(m_database);
        repoint.prepare(kRepointLibraryRowStatement);
        repoint.bindValue(QStringLiteral(":newloc"), chosen.locationId.toVariant());
        repoint.bindValue(
                QStringLiteral(":oldid"), relocatedTrack.updatedTrackRef().getId().toVariant());
        if (!repoint.exec()) {
            // The added row is gone and the missing track still needs its old
            // location: only a rollback leaves consistent rows.
            KWELO_LOG_FAILED_QUERY(repoint, QString());
            DEBUG_ASSERT(!"Failed query");
            return false;
        }

        QSqlQuery deleteOld(m_database);
        deleteOld.prepare(kDeleteOldLocationStatement);
        deleteOld.bindValue(QStringLiteral(":id"), missingTrack.locationId.toVariant());
        if (!deleteOld.exec()) {
            KWELO_LOG_FAILED_QUERY(deleteOld, QString());
            DEBUG_ASSERT(!"Failed query");
        }
        if (pRelocatedTracks) {
            pRelocatedTracks->append(relocatedTrack);
        }
    }
    return true;
}

bool TrackDAO::verifyRemainingTracks(
        const QList<kwelo::FileInfo>& rootDirs, volatile const bool* pCancel) {
    // Read in full: the updates below change the very rows selected.
    QList<std::pair<QString, int>> unverified;
    {
        FwdSqlQuery query(m_database, kUnverifiedLocationsStatement);
        if (query.hasError() || !query.execPrepared()) {
            DEBUG_ASSERT(!"Failed query");
            return false;
        }
        const DbFieldIndex locationColumn = query.fieldIndex(QStringLiteral("location"));
        const DbFieldIndex deletedColumn = query.fieldIndex(QStringLiteral("fs_deleted"));
        while (query.next()) {
            unverified.append({query.fieldValue(locationColumn).toString(),
                    query.fieldValue(deletedColumn).toInt()});
        }
    }
    QSqlQuery update(m_database);
    update.prepare(kSettleLocationStatement);
    for (qsizetype i = 0; i < unverified.size(); ++i) {
        if (i > 0 && isCancelled(pCancel)) {
            return false;
        }
        const auto& [location, storedDeleted] = unverified.at(i);
        const int deleted =
                (isUnderRootDir(location, rootDirs) || !QFileInfo::exists(location)) ? 1 : 0;
        update.bindValue(QStringLiteral(":fs_deleted"), deleted);
        update.bindValue(QStringLiteral(":location"), location);
        if (!update.exec()) {
            KWELO_LOG_FAILED_QUERY(update, QString());
        }
        emit progressVerifyTracksOutside(location);
        if (deleted != storedDeleted) {
            const TrackId trackId = getTrackIdByLocation(location);
            if (trackId.isValid()) {
                emit tracksChanged(QSet<TrackId>{trackId});
            }
        }
    }
    return true;
}

void TrackDAO::detectCoverArtForTracksWithoutCover(
        volatile const bool* pCancel, QSet<TrackId>* pTracksChanged) {
    QList<TrackWithoutCover> tracksWithoutCover;
    {
        FwdSqlQuery query(m_database, kTracksWithoutCoverStatement);
        if (query.hasError() || !query.execPrepared()) {
            kLogger.warning() << "failed looking for tracks with unknown cover art";
            DEBUG_ASSERT(!"Failed query");
            return;
        }
        while (query.next()) {
            if (isCancelled(pCancel)) {
                return;
            }
            tracksWithoutCover.append(
                    TrackWithoutCover{TrackId::fromVariant(query.fieldValue(DbFieldIndex(0))),
                            query.fieldValue(DbFieldIndex(1)).toString(),
                            query.fieldValue(DbFieldIndex(2)).toString(),
                            query.fieldValue(DbFieldIndex(3)).toString()});
        }
    }
    QSqlQuery update(m_database);
    update.prepare(kUpdateCoverStatement);
    // One guesser for the run: tracks come ordered by folder, so each folder
    // is listed once.
    CoverInfoGuesser guesser;
    for (const TrackWithoutCover& track : std::as_const(tracksWithoutCover)) {
        if (isCancelled(pCancel)) {
            return;
        }
        emit progressCoverArt(track.trackLocation);
        const kwelo::FileInfo fileInfo(track.trackLocation);
        if (!fileInfo.exists()) {
            continue;
        }
        const QImage embeddedCover =
                CoverArtUtils::extractEmbeddedCover(kwelo::FileAccess(fileInfo));
        const CoverInfoRelative coverInfo =
                guesser.guessCoverInfo(fileInfo, track.trackAlbum, embeddedCover);
        DEBUG_ASSERT(coverInfo.source != CoverInfo::UNKNOWN);
        update.bindValue(QStringLiteral(":track_id"), track.trackId.toVariant());
        update.bindValue(QStringLiteral(":coverart_type"), static_cast<int>(coverInfo.type));
        update.bindValue(QStringLiteral(":coverart_source"), static_cast<int>(coverInfo.source));
        update.bindValue(QStringLiteral(":coverart_location"), coverInfo.coverLocation);
        update.bindValue(QStringLiteral(":coverart_color"),
                coverInfo.color ? QVariant(static_cast<uint>(coverInfo.color->code()))
                                : QVariant());
        update.bindValue(QStringLiteral(":coverart_digest"), coverInfo.imageDigest);
        update.bindValue(QStringLiteral(":coverart_hash"), static_cast<int>(coverInfo.legacyHash));
        if (update.exec()) {
            pTracksChanged->insert(track.trackId);
        } else {
            KWELO_LOG_FAILED_QUERY(update, QStringLiteral("failed to write file or none cover"));
        }
    }
}
