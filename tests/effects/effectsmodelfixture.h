#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QSet>
#include <memory>
#include <vector>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/effectsmessenger.h"
#include "effects/effectsmodelservices.h"
#include "effects/presets/effectchainpreset.h"
#include "engine/channelhandle.h"
#include "engine/scopedcontrolsettings.h"
#include "support/fakeeffects/fakeeffects.h"

namespace kwelo::test::effects {

// The effects manager's part that chains and slots see, filled by the test.
class FakeEffectsModelServices : public EffectsModelServices {
  public:
    const QSet<ChannelHandleAndGroup>& registeredInputChannels() const override {
        return inputs;
    }
    const QSet<ChannelHandleAndGroup>& registeredOutputChannels() const override {
        return outputs;
    }
    // Built on first use: the manager owns a control only one may hold.
    EffectsBackendManagerPointer backendManager() const override {
        if (!pBackends) {
            pBackends = EffectsBackendManagerPointer::create(
                    QList<EffectsBackendPointer>{pBackend});
        }
        return pBackends;
    }
    EffectsModelSignals* modelSignals() override {
        return &modelSignalsObject;
    }
    QList<EffectManifestPointer> visibleEffects() const override {
        return visible;
    }
    EffectPresetPointer defaultEffectPreset(const EffectManifestPointer& pManifest) override {
        return pManifest ? EffectPresetPointer::create(pManifest) : EffectPresetPointer();
    }
    bool isAdoptMetaknobSettingEnabled() const override {
        return adoptMetaknob;
    }
    int numChainPresets(bool quick) const override {
        return static_cast<int>(list(quick).size());
    }
    int chainPresetIndex(const QString& name, bool quick) const override {
        const auto& presets = list(quick);
        for (int i = 0; i < presets.size(); ++i) {
            if (presets[i]->name() == name) {
                return i;
            }
        }
        return -1;
    }
    EffectChainPresetPointer chainPresetAtIndex(int index, bool quick) const override {
        const auto& presets = list(quick);
        if (presets.isEmpty()) {
            return EffectChainPresetPointer();
        }
        if (index < 0) {
            return presets.last();
        }
        return index >= presets.size() ? presets.first() : presets[index];
    }
    EffectChainPresetPointer createEmptyNamelessChainPreset() const override {
        return EffectChainPresetPointer::create();
    }

    QSet<ChannelHandleAndGroup> inputs;
    QSet<ChannelHandleAndGroup> outputs;
    QSharedPointer<FakeEffectsBackend> pBackend = QSharedPointer<FakeEffectsBackend>::create();
    mutable EffectsBackendManagerPointer pBackends;
    EffectsModelSignals modelSignalsObject;
    QList<EffectManifestPointer> visible;
    bool adoptMetaknob = false;
    QList<EffectChainPresetPointer> chainPresets;
    QList<EffectChainPresetPointer> quickPresets;

  private:
    const QList<EffectChainPresetPointer>& list(bool quick) const {
        return quick ? quickPresets : chainPresets;
    }
};

// What the engine received, as far as the model's order is concerned.
struct SeenRequest {
    EffectsRequest::MessageType type;
    const void* pTarget;
    const void* pCarried;
    bool enabled;
    double mix;
    int parameterIndex;
    double value;
    int channel;
    SignalProcessingStage stage;
};

// A pipe whose engine end the test reads and answers, so that removed
// engine objects are freed as in the running program.
class EffectsModelFixture : public testing::Test {
  protected:
    EffectsModelFixture() :
            m_pipe(kEffectsPipeCapacity),
            m_engineEnd(m_pipe.engineEnd),
            m_pMessenger(EffectsMessengerPointer::create(m_pipe.userEnd)) {
        // Effects keep a state per input and output pair: one output.
        const QString main = QStringLiteral("[Master]");
        m_services.outputs.insert(ChannelHandleAndGroup(m_handles.getOrCreateHandle(main), main));
    }

    // Before the first load: the backend manager is built then.
    EffectManifestPointer addEffect(const EffectManifestPointer& pManifest) {
        EXPECT_FALSE(m_services.pBackends) << "effects are added before the first load";
        m_services.pBackend->addPassThroughEffect(pManifest);
        return pManifest;
    }

    ChannelHandleAndGroup registerInput(const QString& group) {
        const ChannelHandleAndGroup channel(m_handles.getOrCreateHandle(group), group);
        m_services.inputs.insert(channel);
        return channel;
    }

    // Takes what reached the engine since the last call and answers it.
    std::vector<SeenRequest> take() {
        std::vector<SeenRequest> seen;
        while (const std::optional<EffectsRequest*> request = m_engineEnd.readMessage()) {
            const EffectsRequest& r = **request;
            const bool chainCarried = r.type == EffectsRequest::ADD_EFFECT_CHAIN ||
                    r.type == EffectsRequest::REMOVE_EFFECT_CHAIN;
            seen.push_back(SeenRequest{r.type,
                    chainCarried ? nullptr : static_cast<const void*>(r.pTargetChain),
                    chainCarried ? static_cast<const void*>(r.pChain)
                                 : static_cast<const void*>(r.pEffect),
                    r.enabled,
                    r.mix,
                    r.parameterIndex,
                    r.value,
                    r.channel.handle(),
                    r.stage});
            EffectsResponse response(r, true);
            response.status = EffectsResponse::HANDLED;
            EXPECT_TRUE(m_engineEnd.writeMessage(response));
        }
        m_pMessenger->processEffectsResponses();
        return seen;
    }

    static std::vector<EffectsRequest::MessageType> types(const std::vector<SeenRequest>& seen) {
        std::vector<EffectsRequest::MessageType> result;
        for (const auto& request : seen) {
            result.push_back(request.type);
        }
        return result;
    }

    ScopedControlSettings m_settings;
    EffectsPipePair m_pipe;
    EffectsResponsePipe m_engineEnd;
    EffectsMessengerPointer m_pMessenger;
    FakeEffectsModelServices m_services;
    ChannelHandleFactory m_handles;
};

} // namespace kwelo::test::effects
