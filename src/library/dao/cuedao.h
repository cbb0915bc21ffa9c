#pragma once

#include <QList>

#include "library/dao/dao.h"
#include "track/cue.h"
#include "track/trackid.h"

// The cue points of tracks (table "cues"). Opens no transaction: a caller
// that needs one holds it around the call. Threads: only the thread that
// owns the connection.
class CueDAO : public DAO {
  public:
    ~CueDAO() override = default;

    // The usable cues in row order; of several cues with one hot cue
    // number only the last stored one. Empty on failure.
    QList<CuePointer> getCuesForTrack(TrackId trackId) const;

    bool deleteCuesForTracks(const QList<TrackId>& trackIds) const;

    // Inserts a cue without id (and gives it the new row's id) or updates
    // the row of its id; clears the dirty flag on success.
    bool saveCue(TrackId trackId, Cue* pCue) const;

    // Writes the dirty cues and deletes every other row of the track.
    void saveTrackCues(TrackId trackId, const QList<CuePointer>& cueList) const;
};
