#include "engine/effects/engineeffectsmanager.h"

#include <algorithm>

#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "engine/engine.h"
#include "util/assert.h"
#include "util/sampleutil.h"

namespace {

std::size_t clampedSamples(std::size_t numSamples) {
    VERIFY_OR_DEBUG_ASSERT(numSamples <= static_cast<std::size_t>(kMaxEngineSamples)) {
        return kMaxEngineSamples;
    }
    return numSamples;
}

template <typename T>
bool contains(const std::vector<T*>& list, const T* pItem) {
    return std::find(list.begin(), list.end(), pItem) != list.end();
}

template <typename T>
void removeAll(std::vector<T*>* pList, const T* pItem) {
    pList->erase(std::remove(pList->begin(), pList->end(), pItem), pList->end());
}

} // namespace

EngineEffectsManager::EngineEffectsManager(EffectsResponsePipe pipe) :
        m_pipe(std::move(pipe)),
        m_buffer1(kMaxEngineSamples),
        m_buffer2(kMaxEngineSamples) {
    if (!m_pipe.isValid()) {
        qFatal("EngineEffectsManager: the effects pipe has no queues");
    }
    for (auto& chains : m_chainsByStage) {
        chains.reserve(kMaxChainsPerStage);
    }
    m_effects.list.reserve(kMaxEffects);
}

EngineEffectsManager::~EngineEffectsManager() = default;

void EngineEffectsManager::onCallbackStart() {
    // A request is taken only while its answer fits: a lost answer would
    // keep the request, and what a removal hands back, for good.
    while (m_pipe.canWrite()) {
        const std::optional<EffectsRequest*> request = m_pipe.readMessage();
        if (!request) {
            return;
        }
        handleRequest(**request);
    }
}

void EngineEffectsManager::answer(
        const EffectsRequest& request, bool success, EffectsResponse::StatusCode status) {
    EffectsResponse response(request, success);
    response.status = status;
    // A full response queue drops the answer; the request is applied.
    m_pipe.writeMessage(response);
}

void EngineEffectsManager::handleRequest(const EffectsRequest& request) {
    switch (request.type) {
    case EffectsRequest::ADD_EFFECT_CHAIN:
    case EffectsRequest::REMOVE_EFFECT_CHAIN:
        processEffectsRequest(request, &m_pipe);
        return;
    case EffectsRequest::SET_CHAIN_PARAMETERS:
    case EffectsRequest::ADD_EFFECT_TO_CHAIN:
    case EffectsRequest::REMOVE_EFFECT_FROM_CHAIN:
    case EffectsRequest::ENABLE_CHAIN_FOR_INPUT:
    case EffectsRequest::DISABLE_CHAIN_FOR_INPUT:
        handleChainRequest(request);
        return;
    case EffectsRequest::SET_EFFECT_ENABLED:
    case EffectsRequest::SET_PARAMETER_VALUE:
        handleEffectRequest(request);
        return;
    default:
        answer(request, false, EffectsResponse::INVALID_TYPE);
        return;
    }
}

void EngineEffectsManager::handleChainRequest(const EffectsRequest& request) {
    EngineEffectChain* pChain = request.pTargetChain;
    VERIFY_OR_DEBUG_ASSERT(chainExists(pChain)) {
        answer(request, false, EffectsResponse::NO_SUCH_CHAIN);
        return;
    }
    // Once answered, the request may be freed by the user side at once.
    const EffectsRequest::MessageType type = request.type;
    EngineEffect* const pEffect = request.pEffect;
    if (!pChain->processEffectsRequest(request, &m_pipe)) {
        answer(request, false, EffectsResponse::NOT_HANDLED);
        return;
    }
    if (type == EffectsRequest::REMOVE_EFFECT_FROM_CHAIN) {
        unregisterEffect(pEffect);
    } else if (type == EffectsRequest::ADD_EFFECT_TO_CHAIN) {
        registerEffect(pEffect);
    }
}

void EngineEffectsManager::handleEffectRequest(const EffectsRequest& message) {
    const EffectsRequest* const request = &message;
    VERIFY_OR_DEBUG_ASSERT(m_effects.contains(request->pTargetEffect)) {
        answer(message, false, EffectsResponse::NO_SUCH_EFFECT);
        return;
    }
    if (!request->pTargetEffect->processEffectsRequest(message, &m_pipe)) {
        answer(message, false, EffectsResponse::NOT_HANDLED);
    }
}

bool EngineEffectsManager::RegisteredEffects::contains(const EngineEffect* pEffect) const {
    return std::find(list.begin(), list.end(), pEffect) != list.end();
}

bool EngineEffectsManager::processEffectsRequest(
        const EffectsRequest& message, EffectsResponsePipe* pResponsePipe) {
    bool success = false;
    if (message.type == EffectsRequest::ADD_EFFECT_CHAIN) {
        success = addEffectChain(message.pChain, message.stage);
    } else if (message.type == EffectsRequest::REMOVE_EFFECT_CHAIN) {
        success = removeEffectChain(message.pChain, message.stage);
    } else {
        return false;
    }
    EffectsResponse response(message, success);
    response.status = EffectsResponse::HANDLED;
    pResponsePipe->writeMessage(response);
    return true;
}

bool EngineEffectsManager::chainExists(const EngineEffectChain* pChain) const {
    if (pChain == nullptr) {
        return false;
    }
    return std::any_of(m_chainsByStage.begin(), m_chainsByStage.end(), [pChain](const auto& chains) {
        return contains(chains, pChain);
    });
}

bool EngineEffectsManager::isRegistered(const EngineEffect* pEffect) const {
    return m_effects.contains(pEffect);
}

void EngineEffectsManager::registerEffect(EngineEffect* pEffect) {
    // Within the reserved room: no allocation.
    VERIFY_OR_DEBUG_ASSERT(m_effects.list.size() < kMaxEffects) {
        return;
    }
    m_effects.list.push_back(pEffect);
}

void EngineEffectsManager::unregisterEffect(EngineEffect* pEffect) {
    removeAll(&m_effects.list, pEffect);
}

bool EngineEffectsManager::addEffectChain(EngineEffectChain* pChain, SignalProcessingStage stage) {
    std::vector<EngineEffectChain*>& chains = m_chainsByStage[stageIndex(stage)];
    VERIFY_OR_DEBUG_ASSERT(pChain != nullptr) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(!contains(chains, pChain)) {
        return false;
    }
    // Within the reserved room: no allocation.
    VERIFY_OR_DEBUG_ASSERT(chains.size() < kMaxChainsPerStage) {
        return false;
    }
    chains.push_back(pChain);
    return true;
}

bool EngineEffectsManager::removeEffectChain(
        EngineEffectChain* pChain, SignalProcessingStage stage) {
    const bool held = contains(m_chainsByStage[stageIndex(stage)], pChain);
    DEBUG_ASSERT(held);
    // No stage list may keep it once the answer lets the user side delete it.
    for (auto& chains : m_chainsByStage) {
        removeAll(&chains, pChain);
    }
    return held;
}

void EngineEffectsManager::processPreFaderInPlace(const ChannelHandle& inputHandle,
        const ChannelHandle& outputHandle,
        CSAMPLE* pInOut,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate) {
    processInPlace(SignalProcessingStage::Prefader,
            inputHandle,
            outputHandle,
            pInOut,
            numSamples,
            sampleRate,
            GroupFeatureState(),
            1.0f,
            1.0f,
            false);
}

void EngineEffectsManager::processPostFaderInPlace(const ChannelHandle& inputHandle,
        const ChannelHandle& outputHandle,
        CSAMPLE* pInOut,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate,
        const GroupFeatureState& groupFeatures,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        bool fadeOut) {
    processInPlace(SignalProcessingStage::Postfader,
            inputHandle,
            outputHandle,
            pInOut,
            numSamples,
            sampleRate,
            groupFeatures,
            oldGain,
            newGain,
            fadeOut);
}

void EngineEffectsManager::processInPlace(SignalProcessingStage stage,
        const ChannelHandle& inputHandle,
        const ChannelHandle& outputHandle,
        CSAMPLE* pInOut,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate,
        const GroupFeatureState& groupFeatures,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        bool fadeOut) {
    numSamples = clampedSamples(numSamples);
    SampleUtil::applyRampingGain(pInOut, oldGain, newGain, static_cast<SINT>(numSamples));
    for (EngineEffectChain* pChain : m_chainsByStage[stageIndex(stage)]) {
        if (pChain != nullptr) {
            pChain->process(inputHandle,
                    outputHandle,
                    pInOut,
                    pInOut,
                    numSamples,
                    sampleRate,
                    groupFeatures,
                    fadeOut);
        }
    }
}

void EngineEffectsManager::processPostFaderAndMix(const ChannelHandle& inputHandle,
        const ChannelHandle& outputHandle,
        const CSAMPLE* pIn,
        CSAMPLE* pOut,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate,
        const GroupFeatureState& groupFeatures,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        bool fadeOut) {
    numSamples = clampedSamples(numSamples);
    const auto samples = static_cast<SINT>(numSamples);
    // The chains may change their input (the dry delay works in place), so
    // the caller's buffer is always copied first.
    const std::vector<EngineEffectChain*>& chains =
            m_chainsByStage[stageIndex(SignalProcessingStage::Postfader)];
    if (chains.empty()) {
        SampleUtil::addWithRampingGain(pOut, pIn, oldGain, newGain, samples);
        return;
    }
    const bool ramped = oldGain != 1.0f || newGain != 1.0f;
    CSAMPLE* pCurrent = m_buffer1.data();
    if (ramped) {
        SampleUtil::copyWithRampingGain(pCurrent, pIn, oldGain, newGain, samples);
    } else {
        SampleUtil::copy(pCurrent, pIn, samples);
    }
    for (EngineEffectChain* pChain : chains) {
        if (pChain == nullptr) {
            continue;
        }
        CSAMPLE* pChainOutput = pCurrent == m_buffer1.data() ? m_buffer2.data() : m_buffer1.data();
        if (pChain->process(inputHandle,
                    outputHandle,
                    pCurrent,
                    pChainOutput,
                    numSamples,
                    sampleRate,
                    groupFeatures,
                    fadeOut)) {
            pCurrent = pChainOutput;
        }
    }
    SampleUtil::add(pOut, pCurrent, samples);
}
