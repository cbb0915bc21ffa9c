#pragma once

#include <QDir>
#include <QFlags>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

#include "library/dao/connectionstatement.h"
#include "library/dao/dao.h"
#include "library/relocatedtrack.h"
#include "preferences/usersettings.h"
#include "track/globaltrackcache.h"
#include "track/track_decl.h"
#include "track/trackid.h"
#include "track/trackref.h"
#include "util/fileaccess.h"
#include "util/fileinfo.h"

class AnalysisDao;
class CueDAO;
class LibraryHashDAO;
class PlaylistDAO;
class SqlTransaction;

// The tables "library" and "track_locations": tracks enter memory through
// getTrackById() or the insertion batch and return through saveTrack(),
// always under the global track cache. The collection and the scanner each
// own one object on their own connection; every call runs on the thread of
// that connection. Failures are logged and answered with neutral results.
class TrackDAO : public QObject, public virtual DAO, public GlobalTrackCacheRelocator {
    Q_OBJECT
  public:
    enum class ResolveTrackIdFlag : int {
        // The caller un-hides the resolved tracks afterwards.
        UnhideResolved = 1,
        // Files of the list that the library does not know are added first.
        InsertMissingFiles = 2,
    };
    Q_DECLARE_FLAGS(ResolveTrackIdFlags, ResolveTrackIdFlag)

    TrackDAO(CueDAO& cueDao,
            PlaylistDAO& playlistDao,
            AnalysisDao& analysisDao,
            LibraryHashDAO& libraryHashDao,
            UserSettingsPointer pConfig);
    ~TrackDAO() override;

    // Both drop the prepared statements, which belong to the connection;
    // disconnecting also rolls an open insertion batch back.
    void initialize(const QSqlDatabase& database) override;
    void disconnectDatabase() override;

    // End of the program's run: clears the played flags and marks the
    // locations of deleted directories.
    void finish();

    // ---- locations and ids ----

    // Invalid for an empty location or one without a library row.
    TrackId getTrackIdByLocation(const QString& location) const;
    // The ids of the known tracks in list order; unknown locations are left
    // out, a location listed twice yields its id twice.
    QList<TrackId> resolveTrackIds(const QList<QUrl>& urls, ResolveTrackIdFlags flags);
    QList<TrackId> resolveTrackIds(
            const QList<kwelo::FileInfo>& fileInfos, ResolveTrackIdFlags flags);
    QSet<QString> getAllTrackLocations() const;
    QSet<QString> getAllExistingTrackLocations() const;
    QSet<QString> getAllMissingTrackLocations() const;
    // Empty when the id has no row.
    QString getTrackLocation(TrackId trackId) const;

    // ---- loading ----

    TrackPointer getTrackById(TrackId trackId) const;
    TrackPointer getTrackByRef(const TrackRef& trackRef) const;
    // Adds the file when the library does not know it yet; *pAlreadyInLibrary
    // tells which happened.
    TrackPointer getOrAddTrack(const TrackRef& trackRef, bool* pAlreadyInLibrary = nullptr);

    // Called by the cache with its lock held: must not lock the cache.
    kwelo::FileAccess relocateCachedTrack(TrackId trackId) override;

    // ---- the insertion batch ----

    // Opens a batch (one transaction); a batch still open is rolled back.
    void addTracksPrepare();
    // Null when the file is unsupported, conflicts with a cached track or
    // cannot be written.
    TrackPointer addTracksAddFile(const QString& filePath, bool unremove);
    // Writes the rows of a track without id, or finds the rows of its file.
    TrackId addTracksAddTrack(const TrackPointer& pTrack, bool unremove);
    // Commits (or rolls back) and announces the new ids with tracksAdded.
    // A rollback or a failed commit takes the new ids back from the cache
    // and from the tracks, and announces an empty set.
    void addTracksFinish(bool rollback = false);

    // ---- saving ----

    // True when the row was updated; the track is then clean. On failure it
    // stays dirty.
    bool saveTrack(Track* pTrack) const;

    // ---- play counts from the history ----

    // Recomputes times played and last played of the tracks from all history
    // playlists and announces them with tracksChanged. False when a statement
    // of the set-based form failed (nothing is announced then). Connected to
    // the playlists' history removals in the constructor.
    bool updatePlayCounterFromPlayedHistory(const QSet<TrackId>& trackIds) const;

    // The latest time the track was appended to a history playlist; empty
    // when never, for an invalid id or on failure.
    QString findLastTimeAddedToHistory(TrackId trackId) const;

    // Which form of the play-count update runs: SQLite 3.33.0 (3033000) and
    // later update from a joined sub-select, older ones track by track. 0
    // (the default) asks the connection's SQLite library.
    void setSqliteVersionNumber(int versionNumber) {
        m_sqliteVersionNumber = versionNumber;
    }

    // ---- hiding, unhiding and purging ----
    // The first halves change only the database, inside the caller's
    // transaction; the after-halves only announce, after the commit.

    bool hideTracks(const QList<TrackId>& trackIds) const;
    void afterHidingTracks(const QList<TrackId>& trackIds);
    bool unhideTracks(const QList<TrackId>& trackIds) const;
    void afterUnhidingTracks(const QList<TrackId>& trackIds);
    // Takes the ids from the track cache, deletes the rows of both tables
    // and makes the scanner look at the tracks' folders again. False at the
    // first failing step or when no id has a location; the caller then does
    // not commit.
    bool onPurgingTracks(const QList<TrackId>& trackIds) const;
    void afterPurgingTracks(const QList<TrackId>& trackIds);
    // Every track under the folder, hidden and missing ones included.
    QList<TrackRef> getAllTrackRefs(const QDir& rootDir) const;
    // Hides every track under the folder; announces nothing.
    void hideAllTracks(const QDir& rootDir) const;

    // ---- library scan support ----
    // The scanner's object, on the scanner's thread. pCancel is set by
    // another thread and read between rows.

    // Repairs rows whose directory holds the whole location.
    void cleanupTrackLocationsDirectory() const;
    void invalidateTrackLocationsInLibrary() const;
    void markTrackLocationsAsVerified(const QStringList& locations) const;
    // Announces the still unverified tracks with tracksRemoved and marks
    // them missing.
    void markUnverifiedTracksAsDeleted();
    // Pairs missing tracks with files this scan added (same file name, about
    // the same duration, longest common path ending); the missing track keeps
    // its id and takes the new location, the added row goes. False when
    // cancelled or a step failed: the caller must not commit.
    bool detectMovedTracks(QList<RelocatedTrack>* pRelocatedTracks,
            const QStringList& addedTracks,
            volatile const bool* pCancel) const;
    // Settles the locations the scan did not account for: under a root they
    // are missing, elsewhere the disk decides. False when cancelled or the
    // locations could not be read.
    bool verifyRemainingTracks(
            const QList<kwelo::FileInfo>& rootDirs, volatile const bool* pCancel);
    // Guesses and stores covers of tracks that have none; the ids written go
    // to *pTracksChanged.
    void detectCoverArtForTracksWithoutCover(
            volatile const bool* pCancel, QSet<TrackId>* pTracksChanged);

    // Whether a load by id imports newer tags from the file; the isolated
    // candidate launch turns it off on the collection's object.
    bool m_updateTrackFromSourceOnLoad = true;

  signals:
    void trackDirty(TrackId trackId);
    void trackClean(TrackId trackId);
    void tracksAdded(const QSet<TrackId>& trackIds);
    void tracksChanged(const QSet<TrackId>& trackIds);
    void tracksRemoved(const QSet<TrackId>& trackIds);
    void waveformSummaryUpdated(TrackId trackId);
    void progressVerifyTracksOutside(const QString& path);
    void progressCoverArt(const QString& file);
    void progressLookingForSubstituteTracks(const QString& file);
    void forceModelUpdate();
    void removeTrackRows(const QSet<TrackId>& trackIds);

  public slots:
    void slotDatabaseTracksChanged(const QSet<TrackId>& changedTrackIds);
    void slotDatabaseTracksRelocated(const QList<RelocatedTrack>& relocatedTracks);

  private:
    // ---- loading ----
    TrackPointer loadTrackRow(TrackId trackId) const;
    void connectLoadedTrack(const TrackPointer& pTrack) const;
    void updateLoadedTrackFromSource(const TrackPointer& pTrack) const;

    // ---- locations ----
    // Each tuple is "(" + an SQL text literal + ")".
    QList<TrackId> resolveTrackIds(const QStringList& valueTuples, ResolveTrackIdFlags flags);
    void insertMissingFilesOfImport();

    // ---- the insertion batch ----
    bool isAddBatchOpen() const;
    TrackId addNewTrackRows(Track* pTrack, DbId trackLocationId, const kwelo::FileInfo& fileInfo);
    TrackId findExistingTrackRows(Track* pTrack, const kwelo::FileInfo& fileInfo, bool unremove);
    bool deleteLocationRow(DbId locationId);
    // Ids handed out by a batch that did not commit: SQLite hands them out
    // again, so no track and no cache entry may keep them.
    void revokeAddedTrackIds();
    void releaseAddBatch();

    // ---- saving ----
    bool updateTrack(const Track& track) const;

    CueDAO& m_cueDao;
    PlaylistDAO& m_playlistDao;
    AnalysisDao& m_analysisDao;
    LibraryHashDAO& m_libraryHashDao;
    UserSettingsPointer m_pConfig;

    std::unique_ptr<QSqlQuery> m_pSelectLocationIdQuery;
    std::unique_ptr<QSqlQuery> m_pUnhideTrackQuery;
    std::unique_ptr<QSqlQuery> m_pSelectLibraryByLocationQuery;
    std::unique_ptr<SqlTransaction> m_pAddTransaction;
    // -2: not looked up yet (-1 is the driver's answer for no such column).
    int m_locationIdColumn = -2;
    int m_libraryIdColumn = -2;
    int m_libraryDeletedColumn = -2;
    QSet<TrackId> m_tracksAddedSet;
    // The track objects that received the batch's new ids, so that a batch
    // that does not commit can take the ids back.
    QList<TrackWeakPointer> m_tracksAddedObjects;
    // Prepared on first use by the history look-up; replaced by an empty
    // query when the connection is given back.
    mutable QSqlQuery m_lastAddedToHistoryQuery;
    // Preparing the joined 44-column statement costs more than running it,
    // and the driver's result set costs as much again.
    mutable kwelo::dao::ConnectionStatement m_loadTrackStatement;
    // The rows of the insertion batch, kept for the batches to come.
    kwelo::dao::ConnectionStatement m_insertLocationStatement;
    kwelo::dao::ConnectionStatement m_insertLibraryStatement;
    void resetStatements();
    int m_sqliteVersionNumber = 0;

    bool updatePlayCounterSetBased(const QSet<TrackId>& trackIds) const;
    void updatePlayCounterPerTrack(const QSet<TrackId>& trackIds) const;
    int sqliteVersionNumber() const;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TrackDAO::ResolveTrackIdFlags)
