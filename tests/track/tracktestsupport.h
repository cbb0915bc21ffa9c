#pragma once

#include <QObject>
#include <QStringList>
#include <chrono>

#include "track/track.h"

// Reaches into a track for what a test cannot wait for in real time.
class TrackTestAccess {
  public:
    // As if the last beats change happened that long ago.
    static void ageLastBeatsChange(Track* pTrack, std::chrono::milliseconds age) {
        pTrack->m_lastBeatsChange = std::chrono::steady_clock::now() - age;
    }
    static qsizetype undoStackSize(const Track& track) {
        return track.m_undoingBeatsStack.size();
    }
};

namespace kwelo::test {

// Records every signal of a track, in the order of emission, as
// "name" or "name:argument".
class TrackSignalLog {
  public:
    explicit TrackSignalLog(Track* pTrack);

    QStringList take() {
        QStringList log = m_log;
        m_log.clear();
        return log;
    }
    const QStringList& log() const {
        return m_log;
    }

  private:
    void add(const QString& entry) {
        m_log.append(entry);
    }

    QStringList m_log;
    QObject m_context;
};

}  // namespace kwelo::test
