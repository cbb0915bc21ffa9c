#pragma once

#include <array>
#include <vector>

#include "audio/types.h"
#include "effects/defs.h"
#include "effects/effectsmessenger.h"
#include "engine/channelhandle.h"
#include "engine/effects/effectsrequesthandler.h"
#include "engine/effects/groupfeaturestate.h"
#include "util/samplebuffer.h"
#include "util/types.h"

class EngineEffect;
class EngineEffectChain;

// The root of the engine side of the effects. At the start of every callback
// it applies and answers every request waiting in the pipe; then the
// channels and the mixer run the chains of a stage on their buffers through
// the three processing entries.
//
// Chains and effects are created and deleted on the user side; the manager
// only points at them while they are registered. A removed chain leaves no
// stage list, and a removed effect no slot of its chain, holding it once the
// removal is answered.
//
// Threads: construction and destruction on the GUI thread (allocate and
// free); every other call on the engine thread: never blocks, allocates,
// frees or logs above debug (a failed consistency check is logged).
class EngineEffectsManager final : public EffectsRequestHandler {
  public:
    // Chains a stage can hold without allocating; more are refused.
    static constexpr std::size_t kMaxChainsPerStage = 512;
    // Effects the manager registers without allocating; more are refused.
    static constexpr std::size_t kMaxEffects = 1024;

    // Both queues must exist; the process stops otherwise.
    explicit EngineEffectsManager(EffectsResponsePipe pipe);
    ~EngineEffectsManager() override;

    // Applies and answers every waiting request, in order, as long as the
    // response queue has room for the answer; the rest wait for the next
    // callback.
    void onCallbackStart();

    // The Prefader chains on the buffer in place.
    void processPreFaderInPlace(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            CSAMPLE* pInOut,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate);
    // The gain ramp, then the Postfader chains, on the buffer in place.
    void processPostFaderInPlace(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            CSAMPLE* pInOut,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate,
            const GroupFeatureState& groupFeatures,
            CSAMPLE_GAIN oldGain = 1.0f,
            CSAMPLE_GAIN newGain = 1.0f,
            bool fadeOut = false);
    // The gain ramp and the Postfader chains in scratch buffers, the result
    // added to pOut; pIn is not changed.
    void processPostFaderAndMix(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            const CSAMPLE* pIn,
            CSAMPLE* pOut,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate,
            const GroupFeatureState& groupFeatures,
            CSAMPLE_GAIN oldGain = 1.0f,
            CSAMPLE_GAIN newGain = 1.0f,
            bool fadeOut = false);

    bool addEffectChain(EngineEffectChain* pChain, SignalProcessingStage stage);
    // Takes the chain out of every stage list; true when the given stage
    // held it.
    bool removeEffectChain(EngineEffectChain* pChain, SignalProcessingStage stage);

    bool processEffectsRequest(
            const EffectsRequest& message, EffectsResponsePipe* pResponsePipe) override;

    // Engine thread, or tests while the engine does not run.
    const std::vector<EngineEffectChain*>& chains(SignalProcessingStage stage) const {
        return m_chainsByStage[stageIndex(stage)];
    }
    bool isRegistered(const EngineEffect* pEffect) const;

  private:
    static constexpr std::size_t kStageCount = 2;
    static std::size_t stageIndex(SignalProcessingStage stage) {
        return stage == SignalProcessingStage::Prefader ? 0 : 1;
    }

    void handleRequest(const EffectsRequest& request);
    void handleChainRequest(const EffectsRequest& request);
    void handleEffectRequest(const EffectsRequest& request);
    void answer(const EffectsRequest& request, bool success, EffectsResponse::StatusCode status);
    bool chainExists(const EngineEffectChain* pChain) const;
    void registerEffect(EngineEffect* pEffect);
    void unregisterEffect(EngineEffect* pEffect);
    void processInPlace(SignalProcessingStage stage,
            const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            CSAMPLE* pInOut,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate,
            const GroupFeatureState& groupFeatures,
            CSAMPLE_GAIN oldGain,
            CSAMPLE_GAIN newGain,
            bool fadeOut);

    // The effects added to chains, with room reserved at construction.
    struct RegisteredEffects {
        bool contains(const EngineEffect* pEffect) const;
        std::vector<EngineEffect*> list;
    };

    EffectsResponsePipe m_pipe;
    std::array<std::vector<EngineEffectChain*>, kStageCount> m_chainsByStage;
    RegisteredEffects m_effects;
    kwelo::SampleBuffer m_buffer1;
    kwelo::SampleBuffer m_buffer2;
};
