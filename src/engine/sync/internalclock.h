#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>

#include "audio/types.h"
#include "engine/sync/syncable.h"

class ControlLinPotmeter;
class ControlObject;
class ControlPushButton;

// The free-running beat clock of the sync coordinator, in the group
// "[InternalClock]". It advances by every callback's frames and reports its
// beat distance and BPM to the coordinator, which relays them to the
// synchronised decks. While a deck leads it follows that deck; when no deck
// can lead it is the leader.
//
// Threads: construction and destruction off the engine thread. The
// coordinator's calls (onCallbackStart, onCallbackEnd, the Syncable
// operations) run on the engine thread and never block or allocate. The
// control handlers run on the thread that set the control; what they tell
// the coordinator waits for its next callback. The state both sides touch is
// atomic.
class InternalClock : public QObject, public Clock, public Syncable {
    Q_OBJECT
  public:
    static constexpr double kDefaultBpm = 124.0;
    // Frames per beat when the beat length went wrong: about 124 BPM at
    // 44.1 kHz.
    static constexpr double kFallbackBeatLength = 21338.0;

    InternalClock(const QString& group, SyncableListener* pEngineSync);
    ~InternalClock() override;

    const QString& getGroup() const override {
        return m_group;
    }
    EngineChannel* getChannel() const override {
        return nullptr;
    }
    void setSyncMode(SyncMode mode) override;
    void notifyUniquePlaying() override {
    }
    void requestSync() override {
    }
    SyncMode getSyncMode() const override {
        return m_mode.load(std::memory_order_acquire);
    }
    bool isPlaying() const override {
        return false;
    }
    bool isAudible() const override {
        return false;
    }
    bool isQuantized() const override {
        return true;
    }

    double getBeatDistance() const override;
    void updateLeaderBeatDistance(double beatDistance) override;
    kwelo::Bpm getBaseBpm() const override {
        return kwelo::Bpm(m_baseBpm.load(std::memory_order_acquire));
    }
    void updateLeaderBpm(kwelo::Bpm bpm) override;
    void notifyLeaderParamSource() override {
    }
    kwelo::Bpm getBpm() const override;
    void updateInstantaneousBpm(kwelo::Bpm bpm) override;
    void reinitLeaderParams(double beatDistance, kwelo::Bpm baseBpm, kwelo::Bpm bpm) override;

    // Engine thread, around the channels of every callback; bufferSize is
    // the callback's sample count (two per frame).
    void onCallbackStart(kwelo::audio::SampleRate sampleRate, std::size_t bufferSize);
    void onCallbackEnd(kwelo::audio::SampleRate sampleRate, std::size_t bufferSize);

  private slots:
    void slotBpmChanged(double bpm);
    void slotBeatDistanceChanged(double beatDistance);
    void slotSyncLeaderEnabledChangeRequest(double state);

  private:
    void updateBeatLength(kwelo::audio::SampleRate sampleRate, kwelo::Bpm bpm);

    const QString m_group;
    SyncableListener* const m_pEngineSync;
    std::unique_ptr<ControlLinPotmeter> m_pClockBpm;
    std::unique_ptr<ControlObject> m_pClockBeatDistance;
    std::unique_ptr<ControlPushButton> m_pSyncLeaderEnabled;

    std::atomic<SyncMode> m_mode{SyncMode::None};
    std::atomic<kwelo::audio::SampleRate::value_t> m_sampleRate{44100};
    // kwelo::Bpm values; 0 reads as invalid.
    std::atomic<double> m_lastBpm{kDefaultBpm};
    std::atomic<double> m_baseBpm{kDefaultBpm};
    std::atomic<double> m_beatLength{44100.0 * 60.0 / kDefaultBpm};
    std::atomic<double> m_clockPosition{0.0};
};
