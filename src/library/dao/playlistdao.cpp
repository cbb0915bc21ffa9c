#include "library/dao/playlistdao.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

#include "database/scopedtransaction.h"
#include "util/assert.h"
#include "util/capturerevision.h"
#include "util/db/dbconnection.h"
#include "util/db/fwdsqlquery.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("PlaylistDAO");

const QString kAutoDJPlaylistName = QStringLiteral("Auto DJ");

// Counts as a library writer for the project capture from its creation to
// the end of the scope, on every way out.
class PlaylistCaptureWriterScope final {
  public:
    PlaylistCaptureWriterScope() {
        kwelo::ProjectPlaylistCaptureRevision::enterWriter();
    }
    ~PlaylistCaptureWriterScope() {
        kwelo::ProjectPlaylistCaptureRevision::leaveWriter();
    }
    PlaylistCaptureWriterScope(const PlaylistCaptureWriterScope&) = delete;
    PlaylistCaptureWriterScope& operator=(const PlaylistCaptureWriterScope&) = delete;
};

// A transaction this operation began must commit; inside a caller's
// transaction (ours could not begin) the caller decides.
bool commitIfOwn(ScopedTransaction* pTransaction) {
    return !pTransaction->isActive() || pTransaction->commit();
}

// Only integers reach the IN lists: an entry that does not read as one is
// left out, so no text of a caller ever becomes SQL.
QList<int> toPlaylistIds(const QList<QString>& entries) {
    QList<int> ids;
    ids.reserve(entries.size());
    for (const QString& entry : entries) {
        bool ok = false;
        const int id = entry.toInt(&ok);
        if (ok) {
            ids.append(id);
        } else {
            kLogger.warning() << "Ignoring playlist id that is not an integer:" << entry;
        }
    }
    return ids;
}

QList<QString> toDecimalTexts(const QList<int>& ids) {
    QList<QString> texts;
    texts.reserve(ids.size());
    for (int id : ids) {
        texts.append(QString::number(id));
    }
    return texts;
}

QString joinIds(const QList<int>& ids) {
    return toDecimalTexts(ids).join(QLatin1Char(','));
}

QVariant firstValue(QSqlQuery* pQuery, const QVariant& none) {
    if (!pQuery->exec()) {
        KWELO_LOG_FAILED_QUERY(*pQuery, QString());
        return none;
    }
    return pQuery->next() ? pQuery->value(0) : none;
}

} // namespace

PlaylistDAO::PlaylistDAO()
        : m_currentHistoryPlaylistId(-1),
          m_pAutoDJProcessor(nullptr) {
    qRegisterMetaType<QSet<int>>();
    qRegisterMetaType<TrackId>();
    qRegisterMetaType<QSet<TrackId>>();
}

void PlaylistDAO::initialize(const QSqlDatabase& database) {
    PlaylistCaptureWriterScope writer;
    DAO::initialize(database);
    populatePlaylistMembershipCache();
}

void PlaylistDAO::populatePlaylistMembershipCache() {
    PlaylistCaptureWriterScope writer;
    QSqlQuery query(m_database);
    // Read once from start to end: a scrollable result would keep a copy of
    // every row until the query ends.
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("SELECT COUNT(*) from PlaylistTracks"))) {
        if (query.next()) {
            m_playlistsTrackIsIn.reserve(query.value(0).toInt());
        }
    } else {
        KWELO_LOG_FAILED_QUERY(query, QString());
    }
    if (!query.exec(QStringLiteral("SELECT track_id, playlist_id from PlaylistTracks"))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return;
    }
    const int trackIdColumn = query.record().indexOf(QStringLiteral("track_id"));
    const int playlistIdColumn = query.record().indexOf(QStringLiteral("playlist_id"));
    while (query.next()) {
        m_playlistsTrackIsIn.insert(TrackId::fromVariant(query.value(trackIdColumn)),
                query.value(playlistIdColumn).toInt());
    }
}

int PlaylistDAO::createPlaylist(const QString& name, HiddenType type) {
    PlaylistCaptureWriterScope writer;
    ScopedTransaction transaction(m_database);
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("SELECT max(position) as posmax FROM Playlists"))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return -1;
    }
    // An empty table gives NULL, which reads as 0: the first position is 1.
    const int position = query.next() ? query.value(QStringLiteral("posmax")).toInt() + 1 : 0;

    query.prepare(QStringLiteral(
            "INSERT INTO Playlists (name, position, hidden, date_created, date_modified) "
            "VALUES (:name, :position, :hidden,  CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)"));
    query.bindValue(QStringLiteral(":name"), name);
    query.bindValue(QStringLiteral(":position"), position);
    query.bindValue(QStringLiteral(":hidden"), static_cast<int>(type));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return -1;
    }
    const int playlistId = query.lastInsertId().toInt();
    // Announcing a playlist whose commit failed would name one that
    // does not exist.
    if (!commitIfOwn(&transaction)) {
        return -1;
    }
    emit added(playlistId);
    return playlistId;
}

int PlaylistDAO::createUniquePlaylist(QString* pName, HiddenType type) {
    PlaylistCaptureWriterScope writer;
    if (getPlaylistIdFromName(*pName) != -1) {
        // Appended as text: a name holding "%1" stays as it is.
        const QString base = *pName;
        for (int n = 2;; ++n) {
            const QString candidate = base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')');
            if (getPlaylistIdFromName(candidate) == -1) {
                *pName = candidate;
                break;
            }
        }
    }
    return createPlaylist(*pName, type);
}

int PlaylistDAO::getPlaylistIdFromName(const QString& name) const {
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT id FROM Playlists WHERE name = :name"));
    query.bindValue(QStringLiteral(":name"), name);
    return firstValue(&query, -1).toInt();
}

QString PlaylistDAO::getPlaylistName(int playlistId) const {
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT name FROM Playlists WHERE id= :id"));
    query.bindValue(QStringLiteral(":id"), playlistId);
    return firstValue(&query, QString()).toString();
}

QList<TrackId> PlaylistDAO::selectTrackIds(const QString& statement, int playlistId) const {
    QSqlQuery query(m_database);
    query.prepare(statement);
    query.bindValue(QStringLiteral(":id"), playlistId);
    QList<TrackId> trackIds;
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return trackIds;
    }
    while (query.next()) {
        trackIds.append(TrackId::fromVariant(query.value(0)));
    }
    return trackIds;
}

QList<TrackId> PlaylistDAO::getTrackIds(int playlistId) const {
    return selectTrackIds(QStringLiteral(
                                  "SELECT DISTINCT track_id FROM PlaylistTracks "
                                  "WHERE playlist_id = :id"),
            playlistId);
}

QList<TrackId> PlaylistDAO::getTrackIdsInPlaylistOrder(int playlistId) const {
    return selectTrackIds(QStringLiteral(
                                  "SELECT track_id FROM PlaylistTracks "
                                  "WHERE playlist_id = :id ORDER BY position ASC"),
            playlistId);
}

QList<TrackId> PlaylistDAO::getAutoDJTrackIds() const {
    return getTrackIds(getPlaylistIdFromName(kAutoDJPlaylistName));
}

PlaylistDAO::HiddenType PlaylistDAO::getHiddenType(int playlistId) const {
    if (playlistId == -1) {
        return Unknown;
    }
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT hidden FROM Playlists WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), playlistId);
    return static_cast<HiddenType>(firstValue(&query, static_cast<int>(Unknown)).toInt());
}

bool PlaylistDAO::isHidden(int playlistId) const {
    return getHiddenType(playlistId) != Ordinary;
}

bool PlaylistDAO::isPlaylistLocked(int playlistId) const {
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT locked FROM Playlists WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), playlistId);
    const QVariant locked = firstValue(&query, QVariant());
    bool isInt = false;
    return locked.toInt(&isInt) == 1 && isInt;
}

bool PlaylistDAO::playlistExists(int playlistId) const {
    // Never committed: it ends with a rollback.
    ScopedTransaction transaction(m_database);
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("SELECT id FROM Playlists WHERE id = :id"));
    query.bindValue(QStringLiteral(":id"), playlistId);
    return firstValue(&query, QVariant()).isValid();
}

QList<std::pair<int, QString>> PlaylistDAO::selectPlaylists(const QString& statement) const {
    QSqlQuery query(m_database);
    QList<std::pair<int, QString>> playlists;
    if (!query.exec(kwelo::DbConnection::collateLexicographically(statement))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return playlists;
    }
    while (query.next()) {
        playlists.append({query.value(0).toInt(), query.value(1).toString()});
    }
    return playlists;
}

QList<std::pair<int, QString>> PlaylistDAO::getPlaylists(HiddenType type) const {
    return selectPlaylists(
            QStringLiteral("SELECT id, name FROM Playlists WHERE hidden = %1 ORDER BY name")
                    .arg(static_cast<int>(type)));
}

QList<std::pair<int, QString>> PlaylistDAO::getUnlockedPlaylists(HiddenType type) const {
    return selectPlaylists(QStringLiteral(
            "SELECT id, name FROM Playlists WHERE hidden = %1 AND locked = 0 ORDER BY name")
                    .arg(static_cast<int>(type)));
}

void PlaylistDAO::getPlaylistsTrackIsIn(TrackId trackId, QSet<int>* pPlaylistIds) const {
    pPlaylistIds->clear();
    for (auto it = m_playlistsTrackIsIn.constFind(trackId);
            it != m_playlistsTrackIsIn.constEnd() && it.key() == trackId;
            ++it) {
        pPlaylistIds->insert(it.value());
    }
}

void PlaylistDAO::removePlaylistsFromCache(const QSet<int>& playlistIds) {
    m_playlistsTrackIsIn.removeIf([&playlistIds](const auto& pair) {
        return playlistIds.contains(pair.value());
    });
}

void PlaylistDAO::deletePlaylist(int playlistId) {
    PlaylistCaptureWriterScope writer;
    ScopedTransaction transaction(m_database);
    QSet<TrackId> playedTrackIds;
    if (getHiddenType(playlistId) == History) {
        const QList<TrackId> trackIds = getTrackIds(playlistId);
        playedTrackIds = QSet<TrackId>(trackIds.begin(), trackIds.end());
    }
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("DELETE FROM Playlists WHERE id= :id"));
    query.bindValue(QStringLiteral(":id"), playlistId);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return;
    }
    query.prepare(QStringLiteral("DELETE FROM PlaylistTracks WHERE playlist_id = :id"));
    query.bindValue(QStringLiteral(":id"), playlistId);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return;
    }
    if (!commitIfOwn(&transaction)) {
        return;
    }
    removePlaylistsFromCache({playlistId});
    emit deleted(playlistId);
    if (!playedTrackIds.isEmpty()) {
        emit tracksRemovedFromPlayedHistory(playedTrackIds);
    }
}

bool PlaylistDAO::deletePlaylists(const QList<QString>& playlistIds) {
    PlaylistCaptureWriterScope writer;
    if (playlistIds.isEmpty()) {
        return false;
    }
    kLogger.info() << "Deleting" << playlistIds.size() << "playlists";
    const QList<int> ids = toPlaylistIds(playlistIds);
    if (ids.isEmpty()) {
        return false;
    }
    const QString idList = joinIds(ids);
    FwdSqlQuery deleteTracks(m_database,
            QStringLiteral("DELETE FROM PlaylistTracks WHERE playlist_id IN (%1)").arg(idList));
    if (!deleteTracks.execPrepared()) {
        return false;
    }
    FwdSqlQuery deletePlaylists(m_database,
            QStringLiteral("DELETE FROM Playlists WHERE id IN (%1)").arg(idList));
    if (!deletePlaylists.execPrepared()) {
        return false;
    }
    removePlaylistsFromCache(QSet<int>(ids.begin(), ids.end()));
    emit deleted(-1);
    return true;
}

bool PlaylistDAO::deleteUnlockedPlaylists(QList<QString>&& playlistIds) {
    PlaylistCaptureWriterScope writer;
    if (playlistIds.isEmpty()) {
        return false;
    }
    QList<int> ids = toPlaylistIds(playlistIds);
    playlistIds.clear();
    // Duplicates go, keeping the first of each.
    QSet<int> seen;
    ids.removeIf([&seen](int id) {
        const bool repeated = seen.contains(id);
        seen.insert(id);
        return repeated;
    });
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("SELECT id FROM Playlists WHERE locked = 1 AND id IN (%1)")
                            .arg(joinIds(ids)))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return false;
    }
    while (query.next()) {
        ids.removeAll(query.value(0).toInt());
    }
    return deletePlaylists(toDecimalTexts(ids));
}

bool PlaylistDAO::deleteAllUnlockedPlaylistsWithFewerTracks(
        HiddenType type, int minNumberOfTracks, bool spareCurrentHistoryPlaylist) {
    PlaylistCaptureWriterScope writer;
    VERIFY_OR_DEBUG_ASSERT(minNumberOfTracks > 0) {
        return false;
    }
    QString statement = QStringLiteral(
            "SELECT id FROM Playlists  WHERE (SELECT count(playlist_id) FROM PlaylistTracks "
            "WHERE Playlists.ID = PlaylistTracks.playlist_id) < :length AND "
            "Playlists.hidden = :hidden AND Playlists.locked = 0");
    if (spareCurrentHistoryPlaylist) {
        statement += QStringLiteral(" AND Playlists.ID != :currHistoryId");
    }
    QSqlQuery query(m_database);
    query.prepare(statement);
    query.bindValue(QStringLiteral(":hidden"), static_cast<int>(type));
    query.bindValue(QStringLiteral(":length"), minNumberOfTracks);
    if (spareCurrentHistoryPlaylist) {
        query.bindValue(QStringLiteral(":currHistoryId"), m_currentHistoryPlaylistId);
    }
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return false;
    }
    QList<QString> ids;
    while (query.next()) {
        ids.append(QString::number(query.value(0).toInt()));
    }
    if (ids.isEmpty()) {
        return false;
    }
    kLogger.info() << "Prepared deletion of" << ids.size() << "playlists of type"
                   << static_cast<int>(type) << "that contain fewer than" << minNumberOfTracks
                   << "tracks";
    return deletePlaylists(ids);
}

void PlaylistDAO::renamePlaylist(int playlistId, const QString& newName) {
    PlaylistCaptureWriterScope writer;
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("UPDATE Playlists SET name = :name WHERE id = :id"));
    query.bindValue(QStringLiteral(":name"), newName);
    query.bindValue(QStringLiteral(":id"), playlistId);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return;
    }
    emit renamed(playlistId, newName);
}

bool PlaylistDAO::setPlaylistLocked(int playlistId, bool locked) {
    PlaylistCaptureWriterScope writer;
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("UPDATE Playlists SET locked = :lock WHERE id = :id"));
    query.bindValue(QStringLiteral(":lock"), static_cast<int>(locked));
    query.bindValue(QStringLiteral(":id"), playlistId);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return false;
    }
    emit lockChanged({playlistId});
    return true;
}

int PlaylistDAO::setPlaylistsLocked(const QSet<int>& playlistIds, bool locked) {
    PlaylistCaptureWriterScope writer;
    if (playlistIds.isEmpty()) {
        return 0;
    }
    kLogger.info() << (locked ? "Locking" : "Unlocking") << playlistIds.size() << "playlists";
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("UPDATE Playlists SET locked = :lock WHERE id IN (%1)")
                          .arg(joinIds(QList<int>(playlistIds.begin(), playlistIds.end()))));
    query.bindValue(QStringLiteral(":lock"), static_cast<int>(locked));
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return -1;
    }
    emit lockChanged(playlistIds);
    return static_cast<int>(playlistIds.size());
}

int PlaylistDAO::setPlaylistsLockedByType(HiddenType type, bool locked) {
    PlaylistCaptureWriterScope writer;
    QSqlQuery query(m_database);
    const QString statement = kwelo::DbConnection::collateLexicographically(
            QStringLiteral("SELECT id, name FROM Playlists WHERE hidden = %1 ORDER BY name")
                    .arg(static_cast<int>(type)));
    if (!query.exec(statement)) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return 0;
    }
    QSet<int> ids;
    while (query.next()) {
        ids.insert(query.value(0).toInt());
    }
    return setPlaylistsLocked(ids, locked);
}
