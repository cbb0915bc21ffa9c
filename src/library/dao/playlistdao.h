#pragma once

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <utility>

#include "library/dao/dao.h"
#include "track/trackid.h"

class AutoDJProcessor;
class QRandomGenerator64;

// The tables "Playlists" and "PlaylistTracks": the user's playlists, the
// Auto DJ queue (the playlist named "Auto DJ") and the history playlists.
// Used only on the thread that owns its connection. Every writing operation
// counts as a library writer for the project capture while it runs, and
// emits its signals while it still counts.
class PlaylistDAO : public QObject, public virtual DAO {
    Q_OBJECT
  public:
    enum HiddenType {
        Unknown = -1,
        Ordinary = 0,
        AutoDJQueue = 1,
        History = 2,
    };

    // Where tracks sent to the Auto DJ queue go.
    enum AutoDJSendLoc {
        Top = 0,
        Bottom = 1,
        Replace = 2,
    };

    PlaylistDAO();
    ~PlaylistDAO() override = default;

    void initialize(const QSqlDatabase& database) override;
    void populatePlaylistMembershipCache();

    void setCurrentHistoryPlaylistId(int playlistId) {
        m_currentHistoryPlaylistId = playlistId;
    }

    // The new id, -1 on failure. Names are stored as given, also twice.
    int createPlaylist(const QString& name, HiddenType type = Ordinary);
    // Appends "(2)", "(3)", ... to a name already in use; the name used is
    // written back.
    int createUniquePlaylist(QString* pName, HiddenType type = Ordinary);

    int getPlaylistIdFromName(const QString& name) const;
    QString getPlaylistName(int playlistId) const;
    QList<TrackId> getTrackIds(int playlistId) const;
    QList<TrackId> getTrackIdsInPlaylistOrder(int playlistId) const;
    QList<TrackId> getAutoDJTrackIds() const;
    HiddenType getHiddenType(int playlistId) const;
    bool isHidden(int playlistId) const;
    bool isPlaylistLocked(int playlistId) const;
    bool playlistExists(int playlistId) const;
    // In the locale's name order.
    QList<std::pair<int, QString>> getPlaylists(HiddenType type) const;
    QList<std::pair<int, QString>> getUnlockedPlaylists(HiddenType type) const;
    // From the membership cache; no query.
    void getPlaylistsTrackIsIn(TrackId trackId, QSet<int>* pPlaylistIds) const;

    void deletePlaylist(int playlistId);
    // Ids in decimal; each must read as an integer or it is left out.
    bool deletePlaylists(const QList<QString>& playlistIds);
    bool deleteUnlockedPlaylists(QList<QString>&& playlistIds);
    bool deleteAllUnlockedPlaylistsWithFewerTracks(
            HiddenType type, int minNumberOfTracks, bool spareCurrentHistoryPlaylist);

    void renamePlaylist(int playlistId, const QString& newName);
    bool setPlaylistLocked(int playlistId, bool locked);
    // The number of ids, 0 for an empty set, -1 on failure.
    int setPlaylistsLocked(const QSet<int>& playlistIds, bool locked);
    int setPlaylistsLockedByType(HiddenType type, bool locked);

    // Entries. Positions run 1..n without gaps. A writing operation that
    // fails (or whose own commit fails) leaves the cache as it was and
    // emits nothing.

    // 0 for an empty playlist and on failure.
    int getMaxPosition(int playlistId) const;
    // -1 on failure.
    int tracksInPlaylist(int playlistId) const;

    // All or nothing, behind the last entry.
    bool appendTracksToPlaylist(const QList<TrackId>& trackIds, int playlistId);
    bool appendTrackToPlaylist(TrackId trackId, int playlistId);
    // Inserts at a position (past the end: appends), skipping invalid ids
    // and ids whose entry cannot be written; the number written.
    int insertTracksIntoPlaylist(const QList<TrackId>& trackIds, int playlistId, int position);

    // Each removal closes the gaps it leaves; all or nothing.
    void removeTrackFromPlaylist(int playlistId, int position);
    void removeTracksFromPlaylist(int playlistId, const QList<int>& positions);
    // Every entry from a position on; nothing moves.
    bool removeTracksFromPlaylist(int playlistId, int firstPosition);
    void removeTracksFromPlaylistById(int playlistId, TrackId trackId);
    // The entries whose track is hidden or not in the library.
    void removeHiddenTracks(int playlistId);
    // From every playlist; history playlists only when purging. Unlocked
    // history playlists left empty are deleted, except the current one.
    void removeTracksFromPlaylists(const QList<TrackId>& trackIds, bool purge);

    // Appends copies of the source's entries (with their add times).
    bool copyPlaylistTracks(int sourcePlaylistId, int targetPlaylistId);

    // The nearest smaller id of the kind, and the largest greater one;
    // -1 for none and on failure.
    int getPreviousPlaylist(int playlistId, HiddenType type) const;
    int getNextPlaylist(int playlistId, HiddenType type) const;

    // The Auto DJ queue. Not owned; null allowed. While it reports the
    // next track loaded, the queue's first entry stays untouched.
    void setAutoDJProcessor(AutoDJProcessor* pAutoDJProcessor) {
        m_pAutoDJProcessor = pAutoDJProcessor;
    }
    void clearAutoDJQueue();
    void addTracksToAutoDJQueue(const QList<TrackId>& trackIds, AutoDJSendLoc loc);
    void addPlaylistToAutoDJQueue(int playlistId, AutoDJSendLoc loc);

    // Reordering: all or nothing, announced by tracksMoved.
    void moveTrack(int playlistId, int oldPosition, int newPosition);
    // The entries in their new order, each as (track, current position);
    // nothing happens unless the list names every entry of an unlocked
    // playlist once.
    void orderTracksByCurrPos(int playlistId, QList<std::pair<TrackId, int>>& entries);
    // Exchanges the entries at the given positions pairwise, keeping
    // entries of one track apart where it can; trackAtPosition holds the
    // track at every position of the playlist.
    void shuffleTracks(int playlistId,
            const QList<int>& positions,
            const QHash<int, TrackId>& trackAtPosition);
    // The shuffle's random source; null for the process-wide one.
    void setShuffleRandomGenerator(QRandomGenerator64* pGenerator) {
        m_pShuffleRandom = pGenerator;
    }

  signals:
    void added(int playlistId);
    void deleted(int playlistId);
    void renamed(int playlistId, const QString& newName);
    void lockChanged(const QSet<int>& playlistIds);
    void trackAdded(int playlistId, TrackId trackId, int position);
    void trackRemoved(int playlistId, TrackId trackId, int position);
    void playlistContentChanged(const QSet<int>& playlistIds);
    void tracksAdded(const QSet<int>& playlistIds);
    void tracksMoved(const QSet<int>& playlistIds);
    void tracksRemoved(const QSet<int>& playlistIds);
    void tracksRemovedFromPlayedHistory(const QSet<TrackId>& playedTrackIds);

  private:
    struct Entry {
        TrackId trackId;
        int position;
    };

    // The steps of the removals, inside the caller's transaction: false
    // when a statement failed; the removed entries are appended.
    bool removeTracksFromPlaylistInner(int playlistId, int position, QList<Entry>* pRemoved);
    bool removeTracksFromPlaylistByIdInner(int playlistId, TrackId trackId, QList<Entry>* pRemoved);
    bool removePositionsFromHighest(int playlistId, QList<int> positions, QList<Entry>* pRemoved);
    // After the commit: the cache loses one pair per entry, and each entry
    // is announced (history entries as played tracks too).
    void announceRemovedEntries(int playlistId, const QList<Entry>& removed);
    void announceAddedEntries(int playlistId, const QList<Entry>& added);
    // Runs a removal step in a transaction of its own and announces it.
    void removeEntries(int playlistId, const std::function<bool(QList<Entry>*)>& removeStep);
    // Asks the processor, which may itself change the queue.
    int autoDJQueueStartPosition();
    // False (logged) when it cannot be read; an empty playlist gives 0.
    bool readMaxPosition(int playlistId, int* pMaxPosition) const;
    // Shifts the entries at and after the position up and writes the entry
    // there; on failure neither step remains.
    bool insertEntry(int playlistId, TrackId trackId, int position);
    int neighbourPlaylist(const QString& statement, int playlistId, HiddenType type) const;
    bool swapEntries(int playlistId, int firstPosition, int secondPosition);

    QList<TrackId> selectTrackIds(const QString& statement, int playlistId) const;
    QList<std::pair<int, QString>> selectPlaylists(const QString& statement) const;
    void removePlaylistsFromCache(const QSet<int>& playlistIds);

    QMultiHash<TrackId, int> m_playlistsTrackIsIn;
    int m_currentHistoryPlaylistId;
    AutoDJProcessor* m_pAutoDJProcessor;
    QRandomGenerator64* m_pShuffleRandom;
};

