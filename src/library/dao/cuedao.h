#pragma once

#include <QList>
#include <QSqlQuery>
#include <memory>
#include <optional>

#include "library/dao/dao.h"
#include "track/cue.h"
#include "track/trackid.h"

// The cue points of tracks (table "cues"). Opens no transaction: a caller
// that needs one holds it around the call. Threads: only the thread that
// owns the connection.
class CueDAO : public DAO {
  public:
    ~CueDAO() override = default;

    // Both drop the prepared load statement, which belongs to the connection.
    void initialize(const QSqlDatabase& database) override;
    void disconnectDatabase() override;

    // The usable cues in row order; of several cues with one hot cue
    // number only the last stored one. Empty on failure.
    QList<CuePointer> getCuesForTrack(TrackId trackId) const;

    bool deleteCuesForTracks(const QList<TrackId>& trackIds) const;

    // Inserts a cue without id (and gives it the new row's id) or updates
    // the row of its id; clears the dirty flag on success.
    bool saveCue(TrackId trackId, Cue* pCue) const;

    // Writes the dirty cues and deletes every other row of the track.
    void saveTrackCues(TrackId trackId, const QList<CuePointer>& cueList) const;

    struct CueColumns;

  private:
    // Prepared on first use; nothing on failure.
    QSqlQuery* loadQuery() const;

    // Every track load runs this statement, and preparing it costs about a
    // third of a load: it is kept prepared while the connection is held.
    mutable std::optional<QSqlQuery> m_loadQuery;
    mutable std::shared_ptr<const CueColumns> m_loadColumns;
};
