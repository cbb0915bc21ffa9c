#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <memory>

#include "audio/types.h"
#include "effects/backends/effectmanifest.h"
#include "effects/backends/effectprocessor.h"
#include "effects/backends/effectsbackendmanager.h"
#include "effects/defs.h"
#include "engine/effects/channelstatetable.h"
#include "engine/effects/effectsrequesthandler.h"
#include "engine/effects/engineeffectparameter.h"
#include "engine/effects/groupfeaturestate.h"
#include "util/types.h"

// The engine-side twin of one effect loaded into a slot: it owns the
// effect's processor, the parameter values the engine reads and the effect's
// own on/off state per pair of input and output channel, and cross-fades
// between dry and wet in the one buffer the effect switches in, unless the
// processor does that itself.
//
// An effect whose backend gave no processor never runs: process returns
// false and the chain goes on with its input.
//
// Threads: construction, initializeInputChannel and destruction on the GUI
// thread (they allocate and free); processEffectsRequest and process on the
// engine thread (never block, allocate or free).
class EngineEffect final : public EffectsRequestHandler {
  public:
    EngineEffect(EffectManifestPointer pManifest,
            const EffectsBackendManagerPointer& pBackendManager,
            const QSet<ChannelHandleAndGroup>& activeInputChannels,
            const QSet<ChannelHandleAndGroup>& registeredInputChannels,
            const QSet<ChannelHandleAndGroup>& registeredOutputChannels);
    ~EngineEffect() override;

    // Before a chain is enabled for the input: creates the processor's and
    // the effect's states for it. A handle of 256 or more is refused.
    void initializeInputChannel(const ChannelHandle& inputHandle);

    bool processEffectsRequest(
            const EffectsRequest& message, EffectsResponsePipe* pResponsePipe) override;

    // True when it ran the processor and wrote pOutput.
    bool process(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle,
            const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate,
            EffectEnableState chainEnableState,
            const GroupFeatureState& groupFeatures);

    const EffectManifestPointer& getManifest() const {
        return m_pManifest;
    }
    // Null when the backend gave none.
    EffectProcessor* getProcessor() const {
        return m_pProcessor.get();
    }
    // The processor's group delay; 0 without a processor.
    SINT getGroupDelayFrames() const;
    // Engine thread, or tests while the engine does not run.
    EngineEffectParameterPointer getParameter(int index) const;
    // The stored state of the pair; Disabled for a pair without state.
    EffectEnableState enableState(const ChannelHandle& inputHandle,
            const ChannelHandle& outputHandle);

    QString name() const;

  private:
    static kwelo::EngineParameters setUpParameters();
    void setEnabled(bool enabled);
    void crossfade(const CSAMPLE* pInput,
            CSAMPLE* pOutput,
            std::size_t numSamples,
            EffectEnableState effectiveState) const;

    EffectManifestPointer m_pManifest;
    std::unique_ptr<EffectProcessor> m_pProcessor;
    ChannelStateTable<EffectEnableState> m_enableStates;
    bool m_effectRampsFromDry;
    QList<EngineEffectParameterPointer> m_parametersByIndex;
    QMap<QString, EngineEffectParameterPointer> m_parametersById;
};
