#pragma once

#include <memory>

#include "effects/defs.h"
#include "effects/effectsmessenger.h"
#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "engine/effects/engineeffectsmanager.h"

// Requests as the user side of the effects writes them, for tests.
namespace kwelo::test::effects {

inline EffectsRequest* addChain(EngineEffectChain* pChain,
        SignalProcessingStage stage = SignalProcessingStage::Postfader) {
    auto* pRequest = new EffectsRequest(EffectsRequest::ADD_EFFECT_CHAIN);
    pRequest->pChain = pChain;
    pRequest->stage = stage;
    return pRequest;
}

inline EffectsRequest* removeChain(EngineEffectChain* pChain,
        SignalProcessingStage stage = SignalProcessingStage::Postfader) {
    EffectsRequest* pRequest = addChain(pChain, stage);
    pRequest->type = EffectsRequest::REMOVE_EFFECT_CHAIN;
    return pRequest;
}

inline EffectsRequest* chainParameters(EngineEffectChain* pChain,
        bool enabled,
        double mix,
        EffectChainMixMode::Type mode = EffectChainMixMode::Type::DrySlashWet) {
    auto* pRequest = new EffectsRequest(EffectsRequest::SET_CHAIN_PARAMETERS);
    pRequest->pTargetChain = pChain;
    pRequest->enabled = enabled;
    pRequest->mix = mix;
    pRequest->mixMode = mode;
    return pRequest;
}

inline EffectsRequest* addEffect(EngineEffectChain* pChain, EngineEffect* pEffect, int slot) {
    auto* pRequest = new EffectsRequest(EffectsRequest::ADD_EFFECT_TO_CHAIN);
    pRequest->pTargetChain = pChain;
    pRequest->pEffect = pEffect;
    pRequest->effectIndex = slot;
    return pRequest;
}

inline EffectsRequest* removeEffect(EngineEffectChain* pChain, EngineEffect* pEffect, int slot) {
    EffectsRequest* pRequest = addEffect(pChain, pEffect, slot);
    pRequest->type = EffectsRequest::REMOVE_EFFECT_FROM_CHAIN;
    return pRequest;
}

inline EffectsRequest* enableForInput(EngineEffectChain* pChain, const ChannelHandle& input) {
    auto* pRequest = new EffectsRequest(EffectsRequest::ENABLE_CHAIN_FOR_INPUT);
    pRequest->pTargetChain = pChain;
    pRequest->channel = input;
    return pRequest;
}

inline EffectsRequest* disableForInput(EngineEffectChain* pChain, const ChannelHandle& input) {
    EffectsRequest* pRequest = enableForInput(pChain, input);
    pRequest->type = EffectsRequest::DISABLE_CHAIN_FOR_INPUT;
    return pRequest;
}

inline EffectsRequest* effectEnabled(EngineEffect* pEffect, bool enabled) {
    auto* pRequest = new EffectsRequest(EffectsRequest::SET_EFFECT_ENABLED);
    pRequest->pTargetEffect = pEffect;
    pRequest->enabled = enabled;
    return pRequest;
}

inline EffectsRequest* parameterValue(EngineEffect* pEffect, int index, double value) {
    auto* pRequest = new EffectsRequest(EffectsRequest::SET_PARAMETER_VALUE);
    pRequest->pTargetEffect = pEffect;
    pRequest->parameterIndex = index;
    pRequest->value = value;
    return pRequest;
}

} // namespace kwelo::test::effects
