#pragma once

#include <QList>
#include <memory>

#include "library/dao/connectionstatement.h"
#include "library/dao/dao.h"
#include "track/cue.h"
#include "track/trackid.h"

// The cue points of tracks (table "cues"). Opens no transaction: a caller
// that needs one holds it around the call. Threads: only the thread that
// owns the connection.
class CueDAO : public DAO {
  public:
    CueDAO();
    ~CueDAO() override = default;

    // Both finalise the kept statements, which belong to the connection:
    // the owner can close it afterwards.
    void initialize(const QSqlDatabase& database) override;
    void disconnectDatabase() override;

    // The usable cues in row order; of several cues with one hot cue
    // number only the last stored one. Empty on failure, with SQLite's
    // error logged.
    QList<CuePointer> getCuesForTrack(TrackId trackId) const;

    bool deleteCuesForTracks(const QList<TrackId>& trackIds) const;

    // Inserts a cue without id (and gives it the new row's id) or updates
    // the row of its id; clears the dirty flag on success. On failure
    // (logged with SQLite's error) the cue stays dirty and keeps its id.
    bool saveCue(TrackId trackId, Cue* pCue) const;

    // Writes the dirty cues and deletes every other row of the track.
    void saveTrackCues(TrackId trackId, const QList<CuePointer>& cueList) const;

  private:
    void resetStatements();
    bool deleteOrphanedCues(TrackId trackId, const QList<CuePointer>& keptCues) const;

    // Every track load and save runs these; see ConnectionStatement.
    mutable kwelo::dao::ConnectionStatement m_loadStatement;
    mutable kwelo::dao::ConnectionStatement m_insertStatement;
    mutable kwelo::dao::ConnectionStatement m_updateStatement;
    mutable kwelo::dao::ConnectionStatement m_trackCueIdsStatement;
    mutable kwelo::dao::ConnectionStatement m_deleteStatement;
};
