#pragma once

#include <QSet>
#include <QString>
#include <memory>
#include <vector>

#include "audio/types.h"
#include "effects/defs.h"
#include "engine/effects/channelstatetable.h"
#include "engine/effects/effectsrequesthandler.h"
#include "engine/effects/engineeffectsdelay.h"
#include "engine/effects/groupfeaturestate.h"
#include "util/samplebuffer.h"
#include "util/types.h"

class EngineEffect;

// The engine-side twin of one effect chain: its effects in slot order, its
// switch, mix mode and mix, and per pair of input and output channel whether
// it is audible. It runs the effects one after another, delays the dry
// signal by the frames the effects delay the wet one, and mixes dry and wet,
// ramping every change over one buffer.
//
// Threads: construction, initializeInputChannel and destruction on the GUI
// thread (they allocate and free); processEffectsRequest and process on the
// engine thread (never block, allocate or free).
class EngineEffectChain final : public EffectsRequestHandler {
  public:
    // The most slots a chain holds; a higher slot index is refused.
    static constexpr int kMaxSlots = 256;

    struct ChannelStatus {
        float lastMix = 0.0f;
        EffectEnableState enableState = EffectEnableState::Disabled;
    };

    EngineEffectChain(const QString& group,
            const QSet<ChannelHandleAndGroup>& registeredInputChannels,
            const QSet<ChannelHandleAndGroup>& registeredOutputChannels);
    ~EngineEffectChain() override;

    // Before ENABLE_CHAIN_FOR_INPUT of an input registered after the chain
    // was built: creates its states. A handle of 256 or more is refused.
    bool initializeInputChannel(const ChannelHandle& inputHandle);

    bool processEffectsRequest(
            const EffectsRequest& message, EffectsResponsePipe* pResponsePipe) override;

    // True when it wrote pOutput; false leaves pOutput untouched and the
    // caller goes on with its input. pInput may change either way (the dry
    // delay works on it in place). pInput and pOutput may be the same.
    // More than kMaxEngineSamples samples are clamped to that many.
    bool process(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            CSAMPLE* pInput,
            CSAMPLE* pOutput,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate,
            const GroupFeatureState& groupFeatures,
            bool fadeout);

    // "EngineEffectChain(group)".
    QString debugString() const;

    // Engine thread, or tests while the engine does not run.
    bool enabled() const {
        return m_enabled;
    }
    float mix() const {
        return m_mix;
    }
    EffectChainMixMode::Type mixMode() const {
        return m_mixMode;
    }
    const std::vector<EngineEffect*>& effects() const {
        return m_effects;
    }
    // Disabled for a pair without state.
    ChannelStatus status(const ChannelHandle& inputHandle, const ChannelHandle& outputHandle);
    // True when any slot holds the effect.
    bool holds(const EngineEffect* pEffect) const;

  private:
    bool addEffect(EngineEffect* pEffect, int slotIndex);
    bool removeEffect(EngineEffect* pEffect, int slotIndex);
    bool enableForInputChannel(const ChannelHandle& inputHandle);
    void disableForInputChannel(const ChannelHandle& inputHandle);

    const QString m_group;
    bool m_enabled = true;
    EffectChainMixMode::Type m_mixMode = EffectChainMixMode::Type::DrySlashWet;
    float m_mix = 0.0f;
    std::vector<EngineEffect*> m_effects;
    kwelo::SampleBuffer m_buffer1;
    kwelo::SampleBuffer m_buffer2;
    ChannelStateTable<ChannelStatus> m_statuses;
    EngineEffectsDelay m_effectsDelay;
};
