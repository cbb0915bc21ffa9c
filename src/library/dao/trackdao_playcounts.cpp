// Play counts of the track table, recomputed from the history playlists.
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVersionNumber>

#include "library/dao/playlistdao.h"
#include "library/dao/trackdao.h"
#include "util/assert.h"
#include "util/db/fwdsqlquery.h"

namespace {

// UPDATE ... FROM needs SQLite 3.33.0.
constexpr int kUpdateFromSqliteVersion = 3033000;
constexpr int kSqliteMajorFactor = 1000000;
constexpr int kSqliteMinorFactor = 1000;

const QString kPlaylistHiddenPlaceholder = QStringLiteral(":playlistHidden");
const int kHistoryHiddenValue = static_cast<int>(PlaylistDAO::History);

const QString kUpdatePlayedSetBasedStatement = QStringLiteral(
        "UPDATE library SET timesplayed=q.timesplayed,last_played_at=q.last_played_at "
        "FROM(SELECT PlaylistTracks.track_id as id,COUNT(PlaylistTracks.track_id) as "
        "timesplayed,MAX(PlaylistTracks.pl_datetime_added) as last_played_at FROM "
        "PlaylistTracks JOIN Playlists ON PlaylistTracks.playlist_id=Playlists.id WHERE "
        "Playlists.hidden=:playlistHidden GROUP BY PlaylistTracks.track_id) q WHERE "
        "library.id=q.id AND library.id IN (%1)");
const QString kUpdateNotPlayedSetBasedStatement = QStringLiteral(
        "UPDATE library SET timesplayed=0 WHERE id NOT IN(SELECT PlaylistTracks.track_id FROM "
        "PlaylistTracks JOIN Playlists ON PlaylistTracks.playlist_id=Playlists.id WHERE "
        "Playlists.hidden=:playlistHidden) AND id IN (%1)");
const QString kPlayCounterStatement = QStringLiteral(
        "SELECT COUNT(PlaylistTracks.track_id),MAX(PlaylistTracks.pl_datetime_added) FROM "
        "PlaylistTracks JOIN Playlists ON PlaylistTracks.playlist_id=Playlists.id WHERE "
        "Playlists.hidden=:playlistHidden AND PlaylistTracks.track_id=:trackId");
const QString kTrackPlayCounterUpdateStatement = QStringLiteral(
        "UPDATE library SET timesplayed=:timesplayed,last_played_at=:last_played_at WHERE "
        "library.id=:trackId");
const QString kLastAddedToHistoryStatement = QStringLiteral(
        "SELECT MAX(PlaylistTracks.pl_datetime_added) FROM PlaylistTracks JOIN Playlists ON "
        "PlaylistTracks.playlist_id = Playlists.id WHERE PlaylistTracks.track_id = :id AND "
        "Playlists.hidden = ");

QString joinIds(const QSet<TrackId>& trackIds) {
    QStringList ids;
    ids.reserve(trackIds.size());
    for (const TrackId& trackId : trackIds) {
        ids.append(trackId.toString());
    }
    return ids.join(QLatin1Char(','));
}

}  // namespace

int TrackDAO::sqliteVersionNumber() const {
    if (m_sqliteVersionNumber > 0) {
        return m_sqliteVersionNumber;
    }
    // The library the driver runs, which is what parses the statements.
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("SELECT sqlite_version()")) || !query.next()) {
        return 0;
    }
    const QVersionNumber version = QVersionNumber::fromString(query.value(0).toString());
    return version.majorVersion() * kSqliteMajorFactor +
           version.minorVersion() * kSqliteMinorFactor + version.microVersion();
}

bool TrackDAO::updatePlayCounterFromPlayedHistory(const QSet<TrackId>& trackIds) const {
    VERIFY_OR_DEBUG_ASSERT(!trackIds.isEmpty()) {
        return false;
    }
    if (sqliteVersionNumber() >= kUpdateFromSqliteVersion) {
        if (!updatePlayCounterSetBased(trackIds)) {
            return false;
        }
    } else {
        updatePlayCounterPerTrack(trackIds);
    }
    // Signals are not const; announcing changes no state of this object.
    emit const_cast<TrackDAO*>(this)->tracksChanged(trackIds);
    return true;
}

bool TrackDAO::updatePlayCounterSetBased(const QSet<TrackId>& trackIds) const {
    const QString ids = joinIds(trackIds);
    FwdSqlQuery updatePlayed(m_database, kUpdatePlayedSetBasedStatement.arg(ids));
    updatePlayed.bindValue(kPlaylistHiddenPlaceholder, kHistoryHiddenValue);
    VERIFY_OR_DEBUG_ASSERT(!updatePlayed.hasError()) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(updatePlayed.execPrepared()) {
        return false;
    }
    FwdSqlQuery updateNotPlayed(m_database, kUpdateNotPlayedSetBasedStatement.arg(ids));
    updateNotPlayed.bindValue(kPlaylistHiddenPlaceholder, kHistoryHiddenValue);
    VERIFY_OR_DEBUG_ASSERT(!updateNotPlayed.hasError()) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(updateNotPlayed.execPrepared()) {
        return false;
    }
    return true;
}

void TrackDAO::updatePlayCounterPerTrack(const QSet<TrackId>& trackIds) const {
    FwdSqlQuery playCounterQuery(m_database, kPlayCounterStatement);
    playCounterQuery.bindValue(kPlaylistHiddenPlaceholder, kHistoryHiddenValue);
    FwdSqlQuery trackUpdateQuery(m_database, kTrackPlayCounterUpdateStatement);
    for (const TrackId& trackId : trackIds) {
        playCounterQuery.bindValue(QStringLiteral(":trackId"), trackId.toVariant());
        VERIFY_OR_DEBUG_ASSERT(!playCounterQuery.hasError()) {
            continue;
        }
        VERIFY_OR_DEBUG_ASSERT(playCounterQuery.execPrepared()) {
            continue;
        }
        QVariant timesplayed;
        QVariant lastPlayedAt;
        if (playCounterQuery.next()) {
            timesplayed = playCounterQuery.fieldValue(DbFieldIndex(0));
            lastPlayedAt = playCounterQuery.fieldValue(DbFieldIndex(1));
            DEBUG_ASSERT(!playCounterQuery.next());
        }
        if (timesplayed.isNull()) {
            DEBUG_ASSERT(lastPlayedAt.isNull());
            timesplayed = 0;
            const QString lastAdded = findLastTimeAddedToHistory(trackId);
            if (!lastAdded.isEmpty()) {
                lastPlayedAt = lastAdded;
            }
        }
        trackUpdateQuery.bindValue(QStringLiteral(":trackId"), trackId.toVariant());
        trackUpdateQuery.bindValue(QStringLiteral(":timesplayed"), timesplayed);
        trackUpdateQuery.bindValue(QStringLiteral(":last_played_at"), lastPlayedAt);
        VERIFY_OR_DEBUG_ASSERT(!trackUpdateQuery.hasError()) {
            continue;
        }
        // Keyed by the primary key: at most one row changes.
        VERIFY_OR_DEBUG_ASSERT(trackUpdateQuery.execPrepared()) {
            continue;
        }
    }
}

QString TrackDAO::findLastTimeAddedToHistory(TrackId trackId) const {
    if (!trackId.isValid()) {
        return QString();
    }
    if (m_lastAddedToHistoryQuery.lastQuery().isEmpty()) {
        m_lastAddedToHistoryQuery = QSqlQuery(m_database);
        m_lastAddedToHistoryQuery.prepare(
                kLastAddedToHistoryStatement + QString::number(kHistoryHiddenValue));
    }
    m_lastAddedToHistoryQuery.bindValue(QStringLiteral(":id"), trackId.toVariant());
    if (!m_lastAddedToHistoryQuery.exec()) {
        KWELO_LOG_FAILED_QUERY(m_lastAddedToHistoryQuery,
                QStringLiteral("Failed to find last time added to history for track ") +
                        trackId.toString());
        return QString();
    }
    if (m_lastAddedToHistoryQuery.next()) {
        return m_lastAddedToHistoryQuery.value(0).toString();
    }
    return QString();
}
