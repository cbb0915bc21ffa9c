#pragma once

#include <QDateTime>
#include <QDebug>

// Play statistics of a track.
class PlayCounter final {
  public:
    explicit PlayCounter(int timesPlayed = 0) :
            m_timesPlayed(timesPlayed),
            m_played(false) {
    }

    // A negative count is reported and stored anyway.
    void setTimesPlayed(int timesPlayed);
    int getTimesPlayed() const {
        return m_timesPlayed;
    }

    void setLastPlayedAt(const QDateTime& lastPlayedAt) {
        m_lastPlayedAt = lastPlayedAt;
    }
    const QDateTime& getLastPlayedAt() const {
        return m_lastPlayedAt;
    }

    void setPlayedFlag(bool played) {
        m_played = played;
    }
    bool isPlayed() const {
        return m_played;
    }

    // Playing counts a play and stamps the time; un-playing a played track
    // takes the play back (never below 0).
    void updateLastPlayedNowAndTimesPlayed(bool played = true);

    friend bool operator==(const PlayCounter& lhs, const PlayCounter& rhs) {
        return lhs.m_timesPlayed == rhs.m_timesPlayed && lhs.m_lastPlayedAt == rhs.m_lastPlayedAt &&
               lhs.m_played == rhs.m_played;
    }
    friend bool operator!=(const PlayCounter& lhs, const PlayCounter& rhs) {
        return !(lhs == rhs);
    }

  private:
    int m_timesPlayed;
    QDateTime m_lastPlayedAt;
    bool m_played;
};

QDebug operator<<(QDebug dbg, const PlayCounter& arg);
