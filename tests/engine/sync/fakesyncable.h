#pragma once

#include <QString>
#include <atomic>

#include "engine/channels/enginechannel.h"
#include "engine/sync/syncable.h"

namespace kwelo::test {

// A primary deck's channel that renders nothing. Needs the engine's
// "[App]" "samplerate" control.
class SilentDeckChannel : public EngineChannel {
  public:
    explicit SilentDeckChannel(const ChannelHandleAndGroup& handleGroup) :
            EngineChannel(handleGroup, EngineChannel::CENTER, nullptr, false, true) {
    }
    void process(CSAMPLE*, const std::size_t) override {
    }
    ActiveState updateActiveState() override {
        return ActiveState::Active;
    }
};

// A sync participant whose state a test sets by hand; it records what the
// coordinator tells it.
class FakeSyncable : public Syncable {
  public:
    explicit FakeSyncable(const QString& group, EngineChannel* pChannel = nullptr) :
            m_group(group),
            m_pChannel(pChannel) {
    }

    const QString& getGroup() const override {
        return m_group;
    }
    EngineChannel* getChannel() const override {
        return m_pChannel;
    }
    void setSyncMode(SyncMode mode) override {
        m_mode = mode;
        ++setModeCalls;
    }
    void notifyUniquePlaying() override {
        ++uniquePlayingCalls;
    }
    void requestSync() override {
        ++requestSyncCalls;
    }
    SyncMode getSyncMode() const override {
        return m_mode;
    }
    bool isPlaying() const override {
        return playing;
    }
    bool isAudible() const override {
        return audible;
    }
    bool isQuantized() const override {
        return quantized;
    }
    kwelo::Bpm getBpm() const override {
        return kwelo::Bpm(bpm);
    }
    double getBeatDistance() const override {
        return beatDistance;
    }
    kwelo::Bpm getBaseBpm() const override {
        return kwelo::Bpm(baseBpm);
    }
    void updateLeaderBeatDistance(double distance) override {
        leaderBeatDistance = distance;
    }
    void updateLeaderBpm(kwelo::Bpm leaderBpm) override {
        this->leaderBpm = leaderBpm.isValid() ? leaderBpm.value() : 0.0;
    }
    void notifyLeaderParamSource() override {
        ++paramSourceCalls;
    }
    void reinitLeaderParams(double distance, kwelo::Bpm, kwelo::Bpm leaderBpm) override {
        ++reinitCalls;
        leaderBeatDistance = distance;
        this->leaderBpm = leaderBpm.isValid() ? leaderBpm.value() : 0.0;
    }
    void updateInstantaneousBpm(kwelo::Bpm) override {
    }

    // Sets the mode without telling anybody, as a participant's own state.
    void forceMode(SyncMode mode) {
        m_mode = mode;
    }

    bool playing = false;
    bool audible = false;
    bool quantized = false;
    double bpm = 0.0;
    double baseBpm = 0.0;
    double beatDistance = 0.0;

    double leaderBpm = 0.0;
    double leaderBeatDistance = 0.0;
    int setModeCalls = 0;
    int uniquePlayingCalls = 0;
    int requestSyncCalls = 0;
    int paramSourceCalls = 0;
    int reinitCalls = 0;

  private:
    const QString m_group;
    EngineChannel* const m_pChannel;
    std::atomic<SyncMode> m_mode{SyncMode::None};
};

} // namespace kwelo::test
