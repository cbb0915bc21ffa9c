#include "track/playcounter.h"

#include "util/assert.h"

void PlayCounter::setTimesPlayed(int timesPlayed) {
    DEBUG_ASSERT(timesPlayed >= 0);
    m_timesPlayed = timesPlayed;
}

void PlayCounter::updateLastPlayedNowAndTimesPlayed(bool played) {
    if (played) {
        DEBUG_ASSERT(m_timesPlayed >= 0);
        ++m_timesPlayed;
        m_lastPlayedAt = QDateTime::currentDateTime();
    } else if (m_played) {
        VERIFY_OR_DEBUG_ASSERT(m_timesPlayed > 0) {
            m_timesPlayed = 0;
        }
        else {
            --m_timesPlayed;
        }
    }
    m_played = played;
}

QDebug operator<<(QDebug dbg, const PlayCounter& arg) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "PlayCounter{timesPlayed: " << arg.getTimesPlayed()
                  << " lastPlayedAt: " << arg.getLastPlayedAt() << " played: " << arg.isPlayed()
                  << '}';
    return dbg;
}
