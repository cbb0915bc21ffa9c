#pragma once

#include <atomic>
#include <cstddef>

#include "audio/types.h"
#include "preferences/usersettings.h"

class EngineChannel;

// The sync coordinator as far as the mixer drives it: told when the channel
// processing of a callback starts and ends, and asked which channel leads,
// so that the leader renders first. This one elects no leader: the leader is
// whatever was last set, none at first.
//
// Threads: construction and destruction off the engine thread.
// onCallbackStart, onCallbackEnd and getLeaderChannel run on the engine
// thread; setLeaderChannel on any thread. None of them blocks, allocates,
// frees or emits.
class EngineSync {
  public:
    explicit EngineSync(UserSettingsPointer pConfig);
    virtual ~EngineSync();

    EngineSync(const EngineSync&) = delete;
    EngineSync& operator=(const EngineSync&) = delete;

    // Before and after every channel of a callback renders.
    virtual void onCallbackStart(kwelo::audio::SampleRate sampleRate, std::size_t bufferSize);
    virtual void onCallbackEnd(kwelo::audio::SampleRate sampleRate, std::size_t bufferSize);

    // The channel of the current sync leader; null when none leads.
    EngineChannel* getLeaderChannel() const {
        return m_pLeaderChannel.load(std::memory_order_acquire);
    }
    // Makes the channel (owned by the mixer, or null) the leader from the
    // next callback on.
    void setLeaderChannel(EngineChannel* pChannel) {
        m_pLeaderChannel.store(pChannel, std::memory_order_release);
    }

  private:
    UserSettingsPointer m_pConfig;
    std::atomic<EngineChannel*> m_pLeaderChannel{nullptr};
};
