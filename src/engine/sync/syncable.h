#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>

#include "audio/frame.h"
#include "track/bpm.h"

class EngineChannel;

// How a deck takes part in sync.
enum class SyncMode : int {
    Invalid = -1,
    None = 0,
    Follower = 1,
    LeaderSoft = 2,
    LeaderExplicit = 3,
    NumModes = 4,
};

Q_DECLARE_METATYPE(SyncMode)

// A control value as a mode: cut to an integer; -1 and anything from
// NumModes on read as None.
inline SyncMode syncModeFromDouble(double value) {
    const int mode = static_cast<int>(value);
    if (mode <= static_cast<int>(SyncMode::None) || mode >= static_cast<int>(SyncMode::NumModes)) {
        return SyncMode::None;
    }
    return static_cast<SyncMode>(mode);
}

inline bool isLeader(SyncMode mode) {
    return mode == SyncMode::LeaderSoft || mode == SyncMode::LeaderExplicit;
}

inline bool isFollower(SyncMode mode) {
    return mode == SyncMode::Follower;
}

inline bool toSynchronized(SyncMode mode) {
    return mode > SyncMode::None;
}

// What a "sync_leader" control shows for a mode.
inline double leaderLightValue(SyncMode mode) {
    switch (mode) {
    case SyncMode::Invalid:
    case SyncMode::None:
    case SyncMode::Follower:
        return 0.0;
    case SyncMode::LeaderSoft:
        return 1.0;
    case SyncMode::LeaderExplicit:
        return 2.0;
    default:
        return -1.0;
    }
}

QDebug operator<<(QDebug debug, SyncMode mode);

// A sync participant: a deck's sync control or the internal clock. The
// coordinator tells it its mode and the leader's tempo and phase.
//
// Threads: the coordinator calls every operation on the engine thread; the
// getters may also run on control threads. None blocks or allocates.
class Syncable {
  public:
    virtual ~Syncable() = default;
    virtual const QString& getGroup() const = 0;
    // Null for the internal clock.
    virtual EngineChannel* getChannel() const = 0;

    // The coordinator's decision; the participant only shows it.
    virtual void setSyncMode(SyncMode mode) = 0;
    // The participant is the only synchronised one playing.
    virtual void notifyUniquePlaying() = 0;
    // Align the phase now, if possible.
    virtual void requestSync() = 0;

    virtual SyncMode getSyncMode() const = 0;
    bool isSynchronized() const {
        return toSynchronized(getSyncMode());
    }
    virtual bool isPlaying() const = 0;
    virtual bool isAudible() const = 0;
    virtual bool isQuantized() const = 0;

    // In the leader's beat: the rate-adjusted BPM, the position within the
    // beat (0 to 1) and the BPM at rate 1.
    virtual kwelo::Bpm getBpm() const = 0;
    virtual double getBeatDistance() const = 0;
    virtual kwelo::Bpm getBaseBpm() const = 0;

    virtual void updateLeaderBeatDistance(double beatDistance) = 0;
    virtual void updateLeaderBpm(kwelo::Bpm bpm) = 0;
    // About to serve as the source of the leader parameters.
    virtual void notifyLeaderParamSource() = 0;
    virtual void reinitLeaderParams(double beatDistance, kwelo::Bpm baseBpm, kwelo::Bpm bpm) = 0;
    virtual void updateInstantaneousBpm(kwelo::Bpm bpm) = 0;
};

// A beat clock.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double getBeatDistance() const = 0;
    virtual void updateLeaderBeatDistance(double beatDistance) = 0;
    virtual kwelo::Bpm getBpm() const = 0;
    virtual void updateLeaderBpm(kwelo::Bpm bpm) = 0;
};

// Where participants report. The coordinator carries a report out at once
// on the engine thread and queues one from any other thread for the start
// of the next callback.
class SyncableListener {
  public:
    virtual ~SyncableListener() = default;
    virtual void requestSyncMode(Syncable* pSyncable, SyncMode mode) = 0;
    virtual void notifyBaseBpmChanged(Syncable* pSyncable, kwelo::Bpm bpm) = 0;
    virtual void notifyRateChanged(Syncable* pSyncable, kwelo::Bpm bpm) = 0;
    virtual void requestBpmUpdate(Syncable* pSyncable, kwelo::Bpm bpm) = 0;
    virtual void notifyInstantaneousBpmChanged(Syncable* pSyncable, kwelo::Bpm bpm) = 0;
    // True while scratching.
    virtual void notifyScratching(Syncable* pSyncable, bool scratching) = 0;
    virtual void notifySeek(Syncable* pSyncable, kwelo::audio::FramePos position) = 0;
    virtual void notifyBeatDistanceChanged(Syncable* pSyncable, double beatDistance) = 0;
    // True while playing and audible.
    virtual void notifyPlayingAudible(Syncable* pSyncable, bool playingAudible) = 0;
    virtual Syncable* getLeaderSyncable() = 0;
};
