#pragma once

#include <QList>
#include <memory>

#include "library/dao/dao.h"
#include "track/cue.h"
#include "track/trackid.h"

struct sqlite3_stmt;

// The cue points of tracks (table "cues"). Opens no transaction: a caller
// that needs one holds it around the call. Threads: only the thread that
// owns the connection.
class CueDAO : public DAO {
  public:
    ~CueDAO() override = default;

    // Both finalise the prepared load statement, which belongs to the
    // connection: the owner can close it afterwards.
    void initialize(const QSqlDatabase& database) override;
    void disconnectDatabase() override;

    // The usable cues in row order; of several cues with one hot cue
    // number only the last stored one. Empty on failure, with SQLite's
    // error logged.
    QList<CuePointer> getCuesForTrack(TrackId trackId) const;

    bool deleteCuesForTracks(const QList<TrackId>& trackIds) const;

    // Inserts a cue without id (and gives it the new row's id) or updates
    // the row of its id; clears the dirty flag on success.
    bool saveCue(TrackId trackId, Cue* pCue) const;

    // Writes the dirty cues and deletes every other row of the track.
    void saveTrackCues(TrackId trackId, const QList<CuePointer>& cueList) const;

    struct StatementFinalizer {
        void operator()(sqlite3_stmt* pStatement) const;
    };

  private:
    // The kept statement on the connection's current SQLite handle,
    // prepared on first use; null (logged) on failure.
    sqlite3_stmt* loadStatement() const;

    // Every track load runs this statement. Qt's SQL layer costs about as
    // much as the read itself, so the rows are read through the SQLite
    // handle of the connection, with the statement kept prepared while the
    // connection is held.
    mutable std::unique_ptr<sqlite3_stmt, StatementFinalizer> m_pLoadStatement;
};
