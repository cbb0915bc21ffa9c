#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <memory>
#include <type_traits>
#include <vector>

#include "effects/defs.h"
#include "engine/channelhandle.h"
#include "engine/channelhandlemap.h"
#include "engine/effects/engineeffectparameter.h"
#include "engine/effects/groupfeaturestate.h"
#include "engine/engineparameters.h"
#include "util/assert.h"
#include "util/sampleutil.h"
#include "util/types.h"

// The state of one effect for one pair of input and output channel.
class EffectState {
  public:
    virtual ~EffectState() = default;
};

// The DSP instance of one loaded effect.
//
// Threads: loadEngineEffectParameters, initialize and initializeInputChannel
// run on the GUI thread before the engine learns of the effect or of the new
// input channel; they allocate. process runs on the engine thread and never
// blocks, allocates or frees.
class EffectProcessor {
  public:
    virtual ~EffectProcessor() = default;

    virtual void initialize(const QSet<ChannelHandleAndGroup>& activeInputChannels,
            const QSet<ChannelHandleAndGroup>& registeredOutputChannels,
            const kwelo::EngineParameters& engineParameters) = 0;
    virtual void initializeInputChannel(ChannelHandle inputChannel,
            const kwelo::EngineParameters& engineParameters) = 0;
    // Called once, before initialize, with every parameter of the manifest.
    virtual void loadEngineEffectParameters(
            const QMap<QString, EngineEffectParameterPointer>& parameters) = 0;
    virtual bool hasStatesForInputChannel(ChannelHandle inputChannel) const = 0;
    virtual void process(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            const kwelo::EngineParameters& engineParameters,
            const EffectEnableState enableState,
            const GroupFeatureState& groupFeatures) = 0;
    // How many frames the processor delays its output.
    virtual SINT getGroupDelayFrames() = 0;
};

// The processor pattern every effect follows: one EffectSpecificState per
// pair of input and output channel; the effect implements
// loadEngineEffectParameters and processChannel.
template <typename EffectSpecificState>
class EffectProcessorImpl : public EffectProcessor {
  public:
    ~EffectProcessorImpl() override {
        destroyStates(m_channelStateMatrix.spare());
        for (std::size_t i = 0; i < m_channelStateMatrix.size(); ++i) {
            destroyStates(m_channelStateMatrix.entry(i));
        }
        m_registeredOutputChannels.clear();
    }

    void initialize(const QSet<ChannelHandleAndGroup>& activeInputChannels,
            const QSet<ChannelHandleAndGroup>& registeredOutputChannels,
            const kwelo::EngineParameters& engineParameters) final {
        m_registeredOutputChannels = registeredOutputChannels;
        for (const ChannelHandleAndGroup& inputChannel : activeInputChannels) {
            initializeInputChannel(inputChannel.handle(), engineParameters);
        }
    }

    void initializeInputChannel(ChannelHandle inputChannel,
            const kwelo::EngineParameters& engineParameters) final {
        int requiredVectorSize = 0;
        for (const ChannelHandleAndGroup& outputChannel : std::as_const(m_registeredOutputChannels)) {
            requiredVectorSize = std::max(requiredVectorSize, outputChannel.handle().handle() + 1);
        }
        DEBUG_ASSERT(requiredVectorSize > 0);

        // The engine thread may be running other inputs: their entries never
        // move (handles stay below the inline size), and the new input's
        // states are built aside and put in place whole.
        VERIFY_OR_DEBUG_ASSERT(isUsable(inputChannel)) {
            return;
        }
        StateList newStates;
        newStates.resize(std::max(requiredVectorSize, 0));
        for (const ChannelHandleAndGroup& outputChannel : std::as_const(m_registeredOutputChannels)) {
            const auto slot = static_cast<std::size_t>(outputChannel.handle().handle());
            newStates[slot].reset(createSpecificState(engineParameters));
        }
        StateList& outputChannelStates = m_channelStateMatrix[inputChannel];
        DEBUG_ASSERT(outputChannelStates.size() == 0);
        destroyStates(outputChannelStates);
        outputChannelStates = std::move(newStates);
    }

    bool hasStatesForInputChannel(ChannelHandle inputChannel) const final {
        if (!m_channelStateMatrix.contains(inputChannel)) {
            return false;
        }
        for (const auto& pState : m_channelStateMatrix.at(inputChannel)) {
            if (pState) {
                return true;
            }
        }
        return false;
    }

    void process(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            const kwelo::EngineParameters& engineParameters,
            const EffectEnableState enableState,
            const GroupFeatureState& groupFeatures) final {
        EffectSpecificState* pState = stateFor(inputHandle, outputHandle);
        VERIFY_OR_DEBUG_ASSERT(pState != nullptr) {
            SampleUtil::copy(pOutput, pInput, engineParameters.samplesPerBuffer());
            return;
        }
        processChannel(pState, pInput, pOutput, engineParameters, enableState, groupFeatures);
    }

    SINT getGroupDelayFrames() override {
        return 0;
    }

    // The effect's DSP for one callback of one channel pair.
    virtual void processChannel(EffectSpecificState* pState,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            const kwelo::EngineParameters& engineParameters,
            const EffectEnableState enableState,
            const GroupFeatureState& groupFeatures) = 0;

    // A new state for one channel pair; the default constructs it from the
    // engine parameters. A state that needs more must be made by an override.
    virtual EffectSpecificState* createSpecificState(
            const kwelo::EngineParameters& engineParameters) {
        if constexpr (std::is_constructible_v<EffectSpecificState,
                              const kwelo::EngineParameters&>) {
            return new EffectSpecificState(engineParameters);
        } else {
            constexpr bool kOverridden = false;
            DEBUG_ASSERT(kOverridden);
            return nullptr;
        }
    }

  private:
    typedef std::vector<std::unique_ptr<EffectSpecificState>> StateList;

    EffectSpecificState* stateFor(
            const ChannelHandle& inputHandle, const ChannelHandle& outputHandle) const {
        // The inline entries only: reading the map's size would race with
        // a new input set up on the GUI thread.
        if (!isUsable(inputHandle) || !outputHandle.valid()) {
            return nullptr;
        }
        const StateList& states = inputHandle.valid()
                ? m_channelStateMatrix.entry(static_cast<std::size_t>(inputHandle.handle()))
                : m_channelStateMatrix.at(inputHandle);
        const auto slot = static_cast<std::size_t>(outputHandle.handle());
        return slot < states.size() ? states[slot].get() : nullptr;
    }

    // Input handles whose states live inline in the matrix (an invalid
    // handle has the spare entry); larger handles are refused.
    static bool isUsable(const ChannelHandle& handle) {
        return !handle.valid() || handle.handle() < static_cast<int>(kMaxInputChannels);
    }

    // Last slot first.
    static void destroyStates(StateList& states) {
        while (!states.empty()) {
            states.pop_back();
        }
    }

    static constexpr std::size_t kMaxInputChannels = 256;

    QSet<ChannelHandleAndGroup> m_registeredOutputChannels;
    ChannelHandleMap<StateList, kMaxInputChannels> m_channelStateMatrix;
};
