#pragma once

#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <utility>

#include "library/dao/dao.h"
#include "track/trackid.h"

class AutoDJProcessor;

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
    QList<TrackId> selectTrackIds(const QString& statement, int playlistId) const;
    QList<std::pair<int, QString>> selectPlaylists(const QString& statement) const;
    void removePlaylistsFromCache(const QSet<int>& playlistIds);

    QMultiHash<TrackId, int> m_playlistsTrackIsIn;
    int m_currentHistoryPlaylistId;
    AutoDJProcessor* m_pAutoDJProcessor;
};

