#include "engine/effects/engineeffectchain.h"

#include <algorithm>

#include "engine/effects/engineeffect.h"
#include "engine/engine.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/sampleutil.h"

namespace {

const kwelo::Logger kLogger("EngineEffectChain");

// The state given to the effects this callback, and the state stored for
// the next one; Disabled when the effects do not run.
struct ChainTransition {
    EffectEnableState effective;
    EffectEnableState stored;
};

ChainTransition nextTransition(EffectEnableState stored, bool switchedOff) {
    switch (stored) {
    case EffectEnableState::Disabling:
        return {EffectEnableState::Disabling, EffectEnableState::Disabled};
    case EffectEnableState::Enabled:
        // Ramped out once, then waiting to ramp in again.
        return switchedOff
                ? ChainTransition{EffectEnableState::Disabling, EffectEnableState::Enabling}
                : ChainTransition{EffectEnableState::Enabled, EffectEnableState::Enabled};
    case EffectEnableState::Enabling:
        return switchedOff
                ? ChainTransition{EffectEnableState::Disabled, EffectEnableState::Enabling}
                : ChainTransition{EffectEnableState::Enabling, EffectEnableState::Enabled};
    case EffectEnableState::Disabled:
    default:
        return {EffectEnableState::Disabled, EffectEnableState::Disabled};
    }
}

} // namespace

EngineEffectChain::EngineEffectChain(const QString& group,
        const QSet<ChannelHandleAndGroup>& registeredInputChannels,
        const QSet<ChannelHandleAndGroup>& /*registeredOutputChannels*/) :
        m_group(group),
        m_buffer1(kMaxEngineSamples),
        m_buffer2(kMaxEngineSamples) {
    // Every output of an input has its status in the input's row.
    m_effects.reserve(kMaxSlots);
    for (const ChannelHandleAndGroup& input : registeredInputChannels) {
        initializeInputChannel(input.handle());
    }
}

EngineEffectChain::~EngineEffectChain() = default;

QString EngineEffectChain::debugString() const {
    return QStringLiteral("EngineEffectChain(%1)").arg(m_group);
}

bool EngineEffectChain::initializeInputChannel(const ChannelHandle& inputHandle) {
    if (!m_statuses.publishInput(inputHandle, ChannelStatus{})) {
        kLogger.warning() << debugString() << "refused input channel handle"
                          << inputHandle.handle();
        return false;
    }
    return true;
}

EngineEffectChain::ChannelStatus EngineEffectChain::status(
        const ChannelHandle& inputHandle, const ChannelHandle& outputHandle) {
    const ChannelStatus* pStatus = m_statuses.find(inputHandle, outputHandle);
    return pStatus ? *pStatus : ChannelStatus{};
}

bool EngineEffectChain::holds(const EngineEffect* pEffect) const {
    return pEffect && std::find(m_effects.begin(), m_effects.end(), pEffect) != m_effects.end();
}

bool EngineEffectChain::processEffectsRequest(
        const EffectsRequest& message, EffectsResponsePipe* pResponsePipe) {
    EffectsResponse response(message);
    response.status = EffectsResponse::HANDLED;
    switch (message.type) {
    case EffectsRequest::SET_CHAIN_PARAMETERS:
        m_mixMode = message.mixMode;
        m_mix = static_cast<float>(message.mix);
        m_enabled = message.enabled;
        response.success = true;
        break;
    case EffectsRequest::ADD_EFFECT_TO_CHAIN:
        response.success = addEffect(message.pEffect, message.effectIndex);
        break;
    case EffectsRequest::REMOVE_EFFECT_FROM_CHAIN:
        response.success = removeEffect(message.pEffect, message.effectIndex);
        break;
    case EffectsRequest::ENABLE_CHAIN_FOR_INPUT:
        response.success = enableForInputChannel(message.channel);
        break;
    case EffectsRequest::DISABLE_CHAIN_FOR_INPUT:
        disableForInputChannel(message.channel);
        response.success = true;
        break;
    default:
        return false;
    }
    pResponsePipe->writeMessage(response);
    return true;
}

bool EngineEffectChain::addEffect(EngineEffect* pEffect, int slotIndex) {
    if (slotIndex < 0 || slotIndex >= kMaxSlots || pEffect == nullptr || holds(pEffect)) {
        return false;
    }
    // Within the reserved room: no allocation.
    while (static_cast<int>(m_effects.size()) <= slotIndex) {
        m_effects.push_back(nullptr);
    }
    m_effects[static_cast<std::size_t>(slotIndex)] = pEffect;
    return true;
}

bool EngineEffectChain::removeEffect(EngineEffect* pEffect, int slotIndex) {
    if (slotIndex < 0) {
        return false;
    }
    const bool inSlot = slotIndex < static_cast<int>(m_effects.size()) &&
            m_effects[static_cast<std::size_t>(slotIndex)] == pEffect;
    if (!inSlot) {
        const EngineEffect* pFound = slotIndex < static_cast<int>(m_effects.size())
                ? m_effects[static_cast<std::size_t>(slotIndex)]
                : nullptr;
        kLogger.debug() << debugString() << "WARNING: REMOVE_EFFECT_FROM_CHAIN consistency error"
                        << pFound << "loaded but received request to remove" << pEffect;
    }
    // No slot keeps pointing at an effect whose removal is answered.
    std::replace(m_effects.begin(), m_effects.end(), pEffect, static_cast<EngineEffect*>(nullptr));
    return inSlot;
}

bool EngineEffectChain::enableForInputChannel(const ChannelHandle& inputHandle) {
    bool wasEnabled = false;
    const bool hasRow = m_statuses.forEachOfInput(inputHandle, [&wasEnabled](ChannelStatus& status) {
        wasEnabled = wasEnabled || status.enableState == EffectEnableState::Enabled;
        status.enableState = EffectEnableState::Enabling;
    });
    if (!hasRow) {
        // Its states are made on the GUI thread before the request is sent.
        kLogger.debug() << debugString() << "has no states for input channel"
                        << inputHandle.handle();
        return false;
    }
    DEBUG_ASSERT(!wasEnabled);
    return true;
}

void EngineEffectChain::disableForInputChannel(const ChannelHandle& inputHandle) {
    m_statuses.forEachOfInput(inputHandle, [](ChannelStatus& status) {
        if (status.enableState == EffectEnableState::Enabling) {
            status.enableState = EffectEnableState::Disabled;
        } else if (status.enableState == EffectEnableState::Enabled) {
            status.enableState = EffectEnableState::Disabling;
        }
    });
}

bool EngineEffectChain::process(const ChannelHandle& inputHandle,
        const ChannelHandle& outputHandle,
        CSAMPLE* pInput,
        CSAMPLE* pOutput,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate,
        const GroupFeatureState& groupFeatures,
        bool fadeout) {
    VERIFY_OR_DEBUG_ASSERT(numSamples <= static_cast<std::size_t>(kMaxEngineSamples)) {
        numSamples = kMaxEngineSamples;
    }
    ChannelStatus* pStatus = m_statuses.find(inputHandle, outputHandle);
    if (pStatus == nullptr) {
        return false;
    }
    const ChainTransition transition = nextTransition(pStatus->enableState, !m_enabled || fadeout);
    pStatus->enableState = transition.stored;
    if (transition.effective == EffectEnableState::Disabled) {
        pStatus->lastMix = m_mix;
        return false;
    }

    CSAMPLE* pCurrent = pInput;
    SINT totalDelayFrames = 0;
    bool anyProcessed = false;
    bool wetOnlySeen = false;
    for (EngineEffect* pEffect : m_effects) {
        if (pEffect == nullptr) {
            continue;
        }
        CSAMPLE* pEffectOutput = pCurrent == m_buffer1.data() ? m_buffer2.data() : m_buffer1.data();
        if (!pEffect->process(inputHandle,
                    outputHandle,
                    pCurrent,
                    pEffectOutput,
                    numSamples,
                    sampleRate,
                    transition.effective,
                    groupFeatures)) {
            continue;
        }
        if (pEffect->getManifest() && pEffect->getManifest()->addDryToWet()) {
            const bool firstWetOnlyInDryPlusWet =
                    !wetOnlySeen && m_mixMode == EffectChainMixMode::Type::DryPlusWet;
            if (!firstWetOnlyInDryPlusWet) {
                SampleUtil::add(pEffectOutput, pCurrent, static_cast<SINT>(numSamples));
            }
            wetOnlySeen = true;
        }
        totalDelayFrames += pEffect->getGroupDelayFrames();
        anyProcessed = true;
        pCurrent = pEffectOutput;
    }

    m_effectsDelay.setDelayFrames(totalDelayFrames);
    m_effectsDelay.process(pInput, numSamples);

    if (!anyProcessed) {
        pStatus->lastMix = m_mix;
        return false;
    }
    const CSAMPLE_GAIN dryFrom = m_mixMode == EffectChainMixMode::Type::DryPlusWet
            ? 1.0f
            : 1.0f - pStatus->lastMix;
    const CSAMPLE_GAIN dryTo =
            m_mixMode == EffectChainMixMode::Type::DryPlusWet ? 1.0f : 1.0f - m_mix;
    SampleUtil::copy2WithRampingGain(pOutput,
            pInput,
            dryFrom,
            dryTo,
            pCurrent,
            pStatus->lastMix,
            m_mix,
            static_cast<SINT>(numSamples));
    pStatus->lastMix = m_mix;
    return true;
}
