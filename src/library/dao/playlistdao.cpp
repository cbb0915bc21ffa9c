#include "library/dao/playlistdao.h"

#include <QRandomGenerator64>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <algorithm>
#include <functional>

#include "database/scopedtransaction.h"
#include "library/autodj/autodjprocessor.h"
#include "library/trackschema.h"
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

using Bindings = std::initializer_list<std::pair<QString, QVariant>>;

// Prepares a statement, binds its named values and runs it; logs a failure.
bool execStatement(QSqlQuery* pQuery, const QString& statement, Bindings bindings) {
    if (pQuery->prepare(statement)) {
        for (const auto& [name, value] : bindings) {
            pQuery->bindValue(name, value);
        }
        if (pQuery->exec()) {
            return true;
        }
    }
    KWELO_LOG_FAILED_QUERY(*pQuery, QString());
    return false;
}

QVariant firstValue(QSqlQuery* pQuery, const QVariant& none) {
    if (!pQuery->exec()) {
        KWELO_LOG_FAILED_QUERY(*pQuery, QString());
        return none;
    }
    return pQuery->next() ? pQuery->value(0) : none;
}

} // namespace

PlaylistDAO::PlaylistDAO() :
        m_currentHistoryPlaylistId(-1),
        m_pAutoDJProcessor(nullptr),
        m_pShuffleRandom(nullptr) {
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

namespace {

// Where the reordering operations hold an entry between two statements.
constexpr int kParkingPosition = -1;
// Shuffle: draws of a partner per entry, and the share of the playlist
// within which entries of one track count as close.
constexpr int kShuffleDraws = 10;
constexpr int kSearchDistanceDivisor = 4;
constexpr int kNoConflict = -1;

const QString kEntryInsertStatement = QStringLiteral(
        "INSERT INTO PlaylistTracks (playlist_id, track_id, position)"
        "VALUES (:playlist_id, :track_id, :position)");
const QString kSetPositionStatement = QStringLiteral(
        "UPDATE PlaylistTracks SET position=:new_position "
        "WHERE position=:old_position AND playlist_id=:id");

// The track at a position; invalid where there is none.
int trackValueAt(const QHash<int, TrackId>& trackAtPosition, int position) {
    return trackAtPosition.value(position, TrackId()).value();
}

// The smallest squared distance from `at` to another entry of `track`
// near it (ranges past either end wrap around, the distance does not);
// kNoConflict when there is none.
qint64 conflictScore(const QHash<int, TrackId>& trackAtPosition,
        int entries,
        int searchDistance,
        int track,
        int at,
        int skipped) {
    qint64 score = kNoConflict;
    const auto check = [&](int j) {
        if (j == skipped || trackValueAt(trackAtPosition, j) != track) {
            return;
        }
        const qint64 square = static_cast<qint64>(at - j) * (at - j);
        if (score == kNoConflict || square < score) {
            score = square;
        }
    };
    const int low = at - searchDistance;
    const int high = at + searchDistance;
    for (int j = std::clamp(low, 0, entries); j <= std::clamp(high, 0, entries); ++j) {
        check(j);
    }
    if (low < 1) {
        for (int j = entries + low; j <= entries; ++j) {
            check(j);
        }
    }
    if (high > entries) {
        for (int j = 1; j <= high - entries; ++j) {
            check(j);
        }
    }
    return score;
}

qint64 combinedScore(qint64 first, qint64 second) {
    if (first == kNoConflict) {
        return second;
    }
    if (second == kNoConflict) {
        return first;
    }
    return std::min(first, second);
}

// Uniform in [0, 1) from the top 53 bits of one draw.
double unitDraw(QRandomGenerator64* pRandom) {
    constexpr int kMantissaBits = 53;
    constexpr double kScale = 1.0 / static_cast<double>(quint64{1} << kMantissaBits);
    return static_cast<double>(pRandom->generate64() >> (64 - kMantissaBits)) * kScale;
}

}  // namespace

bool PlaylistDAO::readMaxPosition(int playlistId, int* pMaxPosition) const {
    QSqlQuery query(m_database);
    if (!execStatement(&query,
                QStringLiteral("SELECT max(position) as position FROM PlaylistTracks "
                               "WHERE playlist_id = :id"),
                {{QStringLiteral(":id"), playlistId}})) {
        return false;
    }
    // An empty playlist gives NULL, which reads as 0.
    *pMaxPosition = query.next() ? query.value(QStringLiteral("position")).toInt() : 0;
    return true;
}

int PlaylistDAO::getMaxPosition(int playlistId) const {
    int maxPosition = 0;
    return readMaxPosition(playlistId, &maxPosition) ? maxPosition : 0;
}

int PlaylistDAO::tracksInPlaylist(int playlistId) const {
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral(
            "SELECT COUNT(id) AS count FROM PlaylistTracks WHERE playlist_id = :playlist_id"));
    query.bindValue(QStringLiteral(":playlist_id"), playlistId);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query,
                QStringLiteral("Couldn't get the number of tracks in playlist %1").arg(playlistId));
        return -1;
    }
    int count = -1;
    while (query.next()) {
        count = query.value(QStringLiteral("count")).toInt();
    }
    return count;
}

void PlaylistDAO::announceAddedEntries(int playlistId, const QList<Entry>& added) {
    for (const Entry& entry : added) {
        m_playlistsTrackIsIn.insert(entry.trackId, playlistId);
        emit trackAdded(playlistId, entry.trackId, entry.position);
    }
    emit tracksAdded({playlistId});
    emit playlistContentChanged({playlistId});
}

bool PlaylistDAO::appendTracksToPlaylist(const QList<TrackId>& trackIds, int playlistId) {
    PlaylistCaptureWriterScope writer;
    DEBUG_ASSERT(playlistExists(playlistId));
    ScopedTransaction transaction(m_database);
    int maxPosition = 0;
    if (!readMaxPosition(playlistId, &maxPosition)) {
        return false;
    }
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral(
            "INSERT INTO PlaylistTracks (playlist_id, track_id, position, pl_datetime_added)"
            "VALUES (:playlist_id, :track_id, :position, CURRENT_TIMESTAMP)"));
    query.bindValue(QStringLiteral(":playlist_id"), playlistId);
    QList<Entry> added;
    added.reserve(trackIds.size());
    for (const TrackId& trackId : trackIds) {
        const int position = maxPosition + 1 + static_cast<int>(added.size());
        query.bindValue(QStringLiteral(":track_id"), trackId.toVariant());
        query.bindValue(QStringLiteral(":position"), position);
        if (!query.exec()) {
            KWELO_LOG_FAILED_QUERY(query, QString());
            return false;
        }
        added.append({trackId, position});
    }
    if (!commitIfOwn(&transaction)) {
        return false;
    }
    announceAddedEntries(playlistId, added);
    return true;
}

bool PlaylistDAO::appendTrackToPlaylist(TrackId trackId, int playlistId) {
    PlaylistCaptureWriterScope writer;
    return appendTracksToPlaylist({trackId}, playlistId);
}

bool PlaylistDAO::insertEntry(int playlistId, TrackId trackId, int position) {
    QSqlQuery query(m_database);
    if (!query.exec(QStringLiteral("SAVEPOINT playlist_entry"))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        return false;
    }
    const bool written = execStatement(&query,
                                 QStringLiteral("UPDATE PlaylistTracks SET position=position+1 "
                                                "WHERE position>=:position AND playlist_id=:id"),
                                 {{QStringLiteral(":position"), position},
                                         {QStringLiteral(":id"), playlistId}}) &&
                         execStatement(&query, kEntryInsertStatement,
                                 {{QStringLiteral(":playlist_id"), playlistId},
                                         {QStringLiteral(":track_id"), trackId.toVariant()},
                                         {QStringLiteral(":position"), position}});
    // A shift without its entry would leave a gap.
    if (!written && !query.exec(QStringLiteral("ROLLBACK TO playlist_entry"))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
    }
    if (!query.exec(QStringLiteral("RELEASE playlist_entry"))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
    }
    return written;
}

int PlaylistDAO::insertTracksIntoPlaylist(
        const QList<TrackId>& trackIds, int playlistId, int position) {
    PlaylistCaptureWriterScope writer;
    if (playlistId < 0 || position < 0) {
        return 0;
    }
    ScopedTransaction transaction(m_database);
    int maxPosition = 0;
    if (!readMaxPosition(playlistId, &maxPosition)) {
        return 0;
    }
    // Positions count from 1; past the end is an append.
    int next = std::clamp(position, 1, maxPosition + 1);
    QList<Entry> added;
    for (const TrackId& trackId : trackIds) {
        if (trackId.isValid() && insertEntry(playlistId, trackId, next)) {
            added.append({trackId, next++});
        }
    }
    if (!commitIfOwn(&transaction)) {
        return 0;
    }
    announceAddedEntries(playlistId, added);
    return static_cast<int>(added.size());
}

bool PlaylistDAO::removeTracksFromPlaylistInner(
        int playlistId, int position, QList<Entry>* pRemoved) {
    PlaylistCaptureWriterScope writer;
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!execStatement(&query,
                QStringLiteral("SELECT %1 FROM PlaylistTracks "
                               "WHERE playlist_id=:id AND position=:position")
                        .arg(PLAYLISTTRACKSTABLE_TRACKID),
                {{QStringLiteral(":id"), playlistId}, {QStringLiteral(":position"), position}})) {
        return false;
    }
    // Nothing keeps positions unique: every entry at the position goes.
    QList<Entry> atPosition;
    while (query.next()) {
        atPosition.append({TrackId::fromVariant(query.value(0)), position});
    }
    query.finish();
    if (atPosition.isEmpty()) {
        kLogger.debug() << "removeTrackFromPlaylist no track exists at position:" << position
                        << "in playlist:" << playlistId;
        return true;
    }
    const Bindings bindings = {
            {QStringLiteral(":id"), playlistId}, {QStringLiteral(":position"), position}};
    if (!execStatement(&query,
                QStringLiteral("DELETE FROM PlaylistTracks "
                               "WHERE playlist_id=:id AND position=:position"),
                bindings) ||
            !execStatement(&query,
                    QStringLiteral("UPDATE PlaylistTracks SET position=position-1 "
                                   "WHERE position>=:position AND playlist_id=:id"),
                    bindings)) {
        return false;
    }
    pRemoved->append(atPosition);
    return true;
}

bool PlaylistDAO::removePositionsFromHighest(
        int playlistId, QList<int> positions, QList<Entry>* pRemoved) {
    // From the highest down each removal moves only entries already
    // removed, so the positions read stay true; a position given twice
    // would remove its successor the second time.
    std::sort(positions.begin(), positions.end(), std::greater<>());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    for (int position : std::as_const(positions)) {
        if (!removeTracksFromPlaylistInner(playlistId, position, pRemoved)) {
            return false;
        }
    }
    return true;
}

bool PlaylistDAO::removeTracksFromPlaylistByIdInner(
        int playlistId, TrackId trackId, QList<Entry>* pRemoved) {
    PlaylistCaptureWriterScope writer;
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!execStatement(&query,
                QStringLiteral("SELECT position FROM PlaylistTracks "
                               "WHERE playlist_id=:id AND track_id=:track_id"),
                {{QStringLiteral(":id"), playlistId},
                        {QStringLiteral(":track_id"), trackId.toVariant()}})) {
        return false;
    }
    // Every position is read before the first removal: what a pending
    // read sees of its own connection's changes is not defined.
    QList<int> positions;
    while (query.next()) {
        positions.append(query.value(0).toInt());
    }
    query.finish();
    return removePositionsFromHighest(playlistId, positions, pRemoved);
}

void PlaylistDAO::announceRemovedEntries(int playlistId, const QList<Entry>& removed) {
    const bool history = !removed.isEmpty() && getHiddenType(playlistId) == History;
    for (const Entry& entry : removed) {
        // One pair per entry: another entry of the track may stay.
        const auto pair = m_playlistsTrackIsIn.find(entry.trackId, playlistId);
        if (pair != m_playlistsTrackIsIn.end()) {
            m_playlistsTrackIsIn.erase(pair);
        }
        emit trackRemoved(playlistId, entry.trackId, entry.position);
        if (history) {
            emit tracksRemovedFromPlayedHistory({entry.trackId});
        }
    }
}

void PlaylistDAO::removeEntries(
        int playlistId, const std::function<bool(QList<Entry>*)>& removeStep) {
    ScopedTransaction transaction(m_database);
    QList<Entry> removed;
    if (!removeStep(&removed) || !commitIfOwn(&transaction)) {
        return;
    }
    announceRemovedEntries(playlistId, removed);
    emit playlistContentChanged({playlistId});
    emit tracksRemoved({playlistId});
}

void PlaylistDAO::removeTrackFromPlaylist(int playlistId, int position) {
    PlaylistCaptureWriterScope writer;
    removeEntries(playlistId, [&](QList<Entry>* pRemoved) {
        return removeTracksFromPlaylistInner(playlistId, position, pRemoved);
    });
}

void PlaylistDAO::removeTracksFromPlaylist(int playlistId, const QList<int>& positions) {
    PlaylistCaptureWriterScope writer;
    removeEntries(playlistId, [&](QList<Entry>* pRemoved) {
        return removePositionsFromHighest(playlistId, positions, pRemoved);
    });
}

void PlaylistDAO::removeTracksFromPlaylistById(int playlistId, TrackId trackId) {
    PlaylistCaptureWriterScope writer;
    removeEntries(playlistId, [&](QList<Entry>* pRemoved) {
        return removeTracksFromPlaylistByIdInner(playlistId, trackId, pRemoved);
    });
}

bool PlaylistDAO::removeTracksFromPlaylist(int playlistId, int firstPosition) {
    PlaylistCaptureWriterScope writer;
    ScopedTransaction transaction(m_database);
    const Bindings bindings = {
            {QStringLiteral(":id"), playlistId}, {QStringLiteral(":pos"), firstPosition}};
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!execStatement(&query,
                QStringLiteral("SELECT track_id FROM PlaylistTracks "
                               "WHERE playlist_id=:id AND position>=:pos"),
                bindings)) {
        return false;
    }
    QList<TrackId> removed;
    while (query.next()) {
        removed.append(TrackId::fromVariant(query.value(0)));
    }
    query.finish();
    if (!execStatement(&query,
                QStringLiteral("DELETE FROM PlaylistTracks "
                               "WHERE playlist_id=:id AND position>=:pos"),
                bindings) ||
            !commitIfOwn(&transaction)) {
        return false;
    }
    for (const TrackId& trackId : std::as_const(removed)) {
        const auto pair = m_playlistsTrackIsIn.find(trackId, playlistId);
        if (pair != m_playlistsTrackIsIn.end()) {
            m_playlistsTrackIsIn.erase(pair);
        }
    }
    emit playlistContentChanged({playlistId});
    emit tracksRemoved({playlistId});
    return true;
}

void PlaylistDAO::removeHiddenTracks(int playlistId) {
    PlaylistCaptureWriterScope writer;
    ScopedTransaction transaction(m_database);
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!execStatement(&query,
                QStringLiteral("SELECT p1.position FROM PlaylistTracks AS p1 WHERE p1.id NOT IN "
                               "(SELECT p2.id FROM PlaylistTracks AS p2 INNER JOIN library ON "
                               "library.id=p2.track_id WHERE p2.playlist_id=:id AND "
                               "library.kwelo_deleted=0) AND p1.playlist_id=:id"),
                {{QStringLiteral(":id"), playlistId}})) {
        return;
    }
    QList<int> positions;
    while (query.next()) {
        positions.append(query.value(0).toInt());
    }
    query.finish();
    if (positions.isEmpty()) {
        return;
    }
    QList<Entry> removed;
    if (!removePositionsFromHighest(playlistId, positions, &removed) ||
            !commitIfOwn(&transaction)) {
        return;
    }
    announceRemovedEntries(playlistId, removed);
    emit playlistContentChanged({playlistId});
    emit tracksRemoved({playlistId});
}

void PlaylistDAO::removeTracksFromPlaylists(const QList<TrackId>& trackIds, bool purge) {
    PlaylistCaptureWriterScope writer;
    const QMultiHash<TrackId, int> membership = m_playlistsTrackIsIn;
    QSet<int> touched;
    QList<std::pair<int, QList<Entry>>> removedByVisit;
    ScopedTransaction transaction(m_database);
    for (const TrackId& trackId : trackIds) {
        for (auto it = membership.constFind(trackId);
                it != membership.constEnd() && it.key() == trackId; ++it) {
            const int playlistId = it.value();
            if (!purge && getHiddenType(playlistId) == History) {
                continue;
            }
            QList<Entry> removed;
            if (!removeTracksFromPlaylistByIdInner(playlistId, trackId, &removed)) {
                return;
            }
            removedByVisit.append({playlistId, removed});
            touched.insert(playlistId);
        }
    }
    if (!commitIfOwn(&transaction)) {
        return;
    }
    for (const auto& [playlistId, removed] : std::as_const(removedByVisit)) {
        announceRemovedEntries(playlistId, removed);
    }
    deleteAllUnlockedPlaylistsWithFewerTracks(History, 1, true);
    emit playlistContentChanged(touched);
    if (!purge) {
        emit tracksRemoved(touched);
    }
}

bool PlaylistDAO::copyPlaylistTracks(int sourcePlaylistId, int targetPlaylistId) {
    PlaylistCaptureWriterScope writer;
    ScopedTransaction transaction(m_database);
    int offset = 0;
    if (!readMaxPosition(targetPlaylistId, &offset)) {
        return false;
    }
    QSqlQuery query(m_database);
    if (!execStatement(&query,
                QStringLiteral("INSERT INTO PlaylistTracks (%1, %2, %3, %4) "
                               "SELECT :target_plid, %2, %3 + :position_offset, %4 "
                               "FROM PlaylistTracks WHERE %1 = :source_plid")
                        .arg(PLAYLISTTRACKSTABLE_PLAYLISTID, PLAYLISTTRACKSTABLE_TRACKID,
                                PLAYLISTTRACKSTABLE_POSITION, PLAYLISTTRACKSTABLE_DATETIMEADDED),
                {{QStringLiteral(":target_plid"), targetPlaylistId},
                        {QStringLiteral(":position_offset"), offset},
                        {QStringLiteral(":source_plid"), sourcePlaylistId}})) {
        return false;
    }
    query.setForwardOnly(true);
    if (!execStatement(&query,
                QStringLiteral("SELECT %1, %2 FROM PlaylistTracks "
                               "WHERE %3 = :target_plid AND %2 > :position_offset ORDER BY %2")
                        .arg(PLAYLISTTRACKSTABLE_TRACKID, PLAYLISTTRACKSTABLE_POSITION,
                                PLAYLISTTRACKSTABLE_PLAYLISTID),
                {{QStringLiteral(":target_plid"), targetPlaylistId},
                        {QStringLiteral(":position_offset"), offset}})) {
        return false;
    }
    QList<Entry> added;
    while (query.next()) {
        added.append({TrackId::fromVariant(query.value(0)), query.value(1).toInt()});
    }
    query.finish();
    if (!commitIfOwn(&transaction)) {
        return false;
    }
    announceAddedEntries(targetPlaylistId, added);
    return true;
}

int PlaylistDAO::neighbourPlaylist(
        const QString& statement, int playlistId, HiddenType type) const {
    QSqlQuery query(m_database);
    if (!execStatement(&query, statement,
                {{QStringLiteral(":id"), playlistId},
                        {QStringLiteral(":hidden"), static_cast<int>(type)}}) ||
            !query.next()) {
        return -1;
    }
    // The maximum over no rows is NULL: no such playlist.
    const QVariant id = query.value(QStringLiteral("id"));
    return id.isNull() ? -1 : id.toInt();
}

int PlaylistDAO::getPreviousPlaylist(int playlistId, HiddenType type) const {
    return neighbourPlaylist(QStringLiteral("SELECT max(id) as id FROM Playlists "
                                            "WHERE id < :id AND hidden = :hidden"),
            playlistId, type);
}

int PlaylistDAO::getNextPlaylist(int playlistId, HiddenType type) const {
    return neighbourPlaylist(QStringLiteral("SELECT max(id) as id FROM Playlists "
                                            "WHERE id > :id AND hidden = :hidden"),
            playlistId, type);
}

int PlaylistDAO::autoDJQueueStartPosition() {
    // The first entry stays while the deck that plays next holds it.
    return m_pAutoDJProcessor && m_pAutoDJProcessor->nextTrackLoaded() ? 2 : 1;
}

void PlaylistDAO::clearAutoDJQueue() {
    PlaylistCaptureWriterScope writer;
    const int queueId = getPlaylistIdFromName(kAutoDJPlaylistName);
    removeTracksFromPlaylist(queueId, autoDJQueueStartPosition());
}

void PlaylistDAO::addTracksToAutoDJQueue(const QList<TrackId>& trackIds, AutoDJSendLoc loc) {
    PlaylistCaptureWriterScope writer;
    const int queueId = getPlaylistIdFromName(kAutoDJPlaylistName);
    if (queueId == -1) {
        return;
    }
    switch (loc) {
        case Top:
            insertTracksIntoPlaylist(trackIds, queueId, autoDJQueueStartPosition());
            return;
        case Bottom:
            appendTracksToPlaylist(trackIds, queueId);
            return;
        case Replace:
            if (removeTracksFromPlaylist(queueId, autoDJQueueStartPosition())) {
                appendTracksToPlaylist(trackIds, queueId);
            }
            return;
    }
}

void PlaylistDAO::addPlaylistToAutoDJQueue(int playlistId, AutoDJSendLoc loc) {
    PlaylistCaptureWriterScope writer;
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!execStatement(&query,
                QStringLiteral("SELECT track_id FROM PlaylistTracks "
                               "WHERE playlist_id = :plid ORDER BY position ASC"),
                {{QStringLiteral(":plid"), playlistId}})) {
        return;
    }
    QList<TrackId> trackIds;
    while (query.next()) {
        trackIds.append(TrackId::fromVariant(query.value(0)));
    }
    query.finish();
    addTracksToAutoDJQueue(trackIds, loc);
}

void PlaylistDAO::moveTrack(int playlistId, int oldPosition, int newPosition) {
    PlaylistCaptureWriterScope writer;
    ScopedTransaction transaction(m_database);
    const Bindings bindings = {{QStringLiteral(":id"), playlistId},
            {QStringLiteral(":old_position"), oldPosition},
            {QStringLiteral(":new_position"), newPosition}};
    QSqlQuery query(m_database);
    if (!execStatement(&query,
                QStringLiteral("UPDATE PlaylistTracks SET position=%1 "
                               "WHERE position=:old_position AND playlist_id=:id")
                        .arg(kParkingPosition),
                bindings)) {
        return;
    }
    // Without an entry to park, making room would leave a gap.
    if (query.numRowsAffected() < 1) {
        kLogger.warning() << "No entry to move at position" << oldPosition << "of playlist"
                          << playlistId;
        return;
    }
    const QString makeRoom =
            newPosition < oldPosition
                    ? QStringLiteral(
                              "UPDATE PlaylistTracks SET position=position+1 "
                              "WHERE position >= :new_position AND position < :old_position "
                              "AND playlist_id=:id")
                    : QStringLiteral(
                              "UPDATE PlaylistTracks SET position=position-1 "
                              "WHERE position > :old_position AND position <= :new_position "
                              "AND playlist_id=:id");
    if (!execStatement(&query, makeRoom, bindings) ||
            !execStatement(&query,
                    QStringLiteral("UPDATE PlaylistTracks SET position=:new_position "
                                   "WHERE position=%1 AND playlist_id=:id")
                            .arg(kParkingPosition),
                    bindings) ||
            !commitIfOwn(&transaction)) {
        return;
    }
    emit tracksMoved({playlistId});
}

void PlaylistDAO::orderTracksByCurrPos(int playlistId, QList<std::pair<TrackId, int>>& entries) {
    PlaylistCaptureWriterScope writer;
    if (playlistId == -1 || entries.isEmpty() || isPlaylistLocked(playlistId) ||
            entries.size() != tracksInPlaylist(playlistId)) {
        return;
    }
    ScopedTransaction transaction(m_database);
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    if (!execStatement(&query,
                QStringLiteral("SELECT id, position, track_id FROM PlaylistTracks "
                               "WHERE playlist_id=:id"),
                {{QStringLiteral(":id"), playlistId}})) {
        return;
    }
    // Updated by row id: matching by position and track could hit an entry
    // of the same track that this call has already moved there.
    QHash<std::pair<int, int>, QList<int>> rowIds;
    while (query.next()) {
        rowIds[{query.value(1).toInt(), query.value(2).toInt()}].append(query.value(0).toInt());
    }
    query.finish();
    int newPosition = 0;
    for (const auto& [trackId, currentPosition] : std::as_const(entries)) {
        ++newPosition;
        VERIFY_OR_DEBUG_ASSERT(trackId.isValid()) {
            return;
        }
        QList<int>& candidates = rowIds[{currentPosition, trackId.value()}];
        if (candidates.isEmpty()) {
            kLogger.warning() << "No entry of track" << trackId << "at position" << currentPosition
                              << "of playlist" << playlistId;
            return;
        }
        if (!execStatement(&query,
                    QStringLiteral("UPDATE PlaylistTracks SET position=:new_pos "
                                   "WHERE id=:entry_id"),
                    {{QStringLiteral(":new_pos"), newPosition},
                            {QStringLiteral(":entry_id"), candidates.takeFirst()}})) {
            return;
        }
    }
    if (!commitIfOwn(&transaction)) {
        return;
    }
    emit tracksMoved({playlistId});
}

bool PlaylistDAO::swapEntries(int playlistId, int firstPosition, int secondPosition) {
    QSqlQuery query(m_database);
    const auto setPosition = [&](int oldPosition, int newPosition) {
        return execStatement(&query, kSetPositionStatement,
                {{QStringLiteral(":new_position"), newPosition},
                        {QStringLiteral(":old_position"), oldPosition},
                        {QStringLiteral(":id"), playlistId}});
    };
    return setPosition(firstPosition, kParkingPosition) &&
           setPosition(secondPosition, firstPosition) &&
           setPosition(kParkingPosition, secondPosition);
}

void PlaylistDAO::shuffleTracks(
        int playlistId, const QList<int>& positions, const QHash<int, TrackId>& trackAtPosition) {
    PlaylistCaptureWriterScope writer;
    ScopedTransaction transaction(m_database);
    QHash<int, TrackId> tracks = trackAtPosition;
    QList<int> order = positions;
    const int entries = static_cast<int>(tracks.size());
    const int searchDistance = std::max(1, entries / kSearchDistanceDivisor);
    kLogger.debug() << "Shuffling tracks of playlist" << playlistId << getPlaylistName(playlistId);
    kLogger.debug() << "*** Search Distance: " << searchDistance;
    QRandomGenerator64* const pRandom =
            m_pShuffleRandom ? m_pShuffleRandom : QRandomGenerator64::global();
    for (qsizetype k = 0; k < order.size(); ++k) {
        const int first = order.at(k);
        const int firstTrack = trackValueAt(tracks, first);
        int best = -1;
        qint64 bestScore = kNoConflict;
        int second = first;
        qint64 score = kNoConflict;
        for (int draw = 0; draw < kShuffleDraws; ++draw) {
            const auto index = static_cast<qsizetype>(
                    static_cast<double>(positions.size()) * unitDraw(pRandom));
            second = positions.at(index);
            const int secondTrack = trackValueAt(tracks, second);
            score = combinedScore(
                    conflictScore(tracks, entries, searchDistance, firstTrack, second, first),
                    conflictScore(tracks, entries, searchDistance, secondTrack, first, second));
            if (score > bestScore) {
                best = second;
                bestScore = score;
            }
            if (score == kNoConflict) {
                break;
            }
        }
        if (score != kNoConflict && best >= 0) {
            second = best;
        }
        const TrackId secondTrackId = tracks.value(second, TrackId());
        tracks.insert(second, TrackId(firstTrack));
        tracks.insert(first, secondTrackId);
        order.swapItemsAt(order.indexOf(first), order.indexOf(second));
        if (!swapEntries(playlistId, first, second)) {
            return;
        }
    }
    if (!commitIfOwn(&transaction)) {
        return;
    }
    emit tracksMoved({playlistId});
}
