#pragma once

#include <QMutex>
#include <QMutexLocker>

#include "track/replaygain.h"
#include "track/track_decl.h"

// The track object shared by the library, the decks and the analysis.
class Track {
  public:
    Track() = default;
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    kwelo::ReplayGain getReplayGain() const {
        const QMutexLocker lock(&m_qMutex);
        return m_replayGain;
    }
    void setReplayGain(const kwelo::ReplayGain& replayGain) {
        const QMutexLocker lock(&m_qMutex);
        m_replayGain = replayGain;
    }

  private:
    mutable QMutex m_qMutex;
    kwelo::ReplayGain m_replayGain;
};
