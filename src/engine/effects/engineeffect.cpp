#include "engine/effects/engineeffect.h"

#include "engine/engine.h"
#include "util/assert.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("EngineEffect");

// Processors are set up for the largest format the engine may run, whatever
// the device's settings.
constexpr int kSetUpSampleRate = 96000;
constexpr SINT kSetUpFrames = kMaxEngineSamples / 2;

bool isTransition(EffectEnableState state) {
    return state == EffectEnableState::Disabling || state == EffectEnableState::Enabling;
}

} // namespace

EngineEffect::EngineEffect(EffectManifestPointer pManifest,
        const EffectsBackendManagerPointer& pBackendManager,
        const QSet<ChannelHandleAndGroup>& activeInputChannels,
        const QSet<ChannelHandleAndGroup>& registeredInputChannels,
        const QSet<ChannelHandleAndGroup>& registeredOutputChannels) :
        m_pManifest(std::move(pManifest)),
        m_effectRampsFromDry(m_pManifest ? m_pManifest->effectRampsFromDry() : false) {
    if (pBackendManager) {
        m_pProcessor = pBackendManager->createProcessor(m_pManifest);
    }
    if (!m_pProcessor) {
        kLogger.warning() << "No processor for effect" << name() << "; it will not run";
    }
    if (m_pManifest) {
        for (const EffectManifestParameterPointer& pParameter : m_pManifest->parameters()) {
            auto pValue = EngineEffectParameterPointer::create(pParameter);
            m_parametersByIndex.append(pValue);
            m_parametersById.insert(pParameter->id(), pValue);
        }
    }
    for (const ChannelHandleAndGroup& input : registeredInputChannels) {
        if (!m_enableStates.publishInput(input.handle(), EffectEnableState::Disabled)) {
            kLogger.warning() << "Refused input channel" << input.name() << "of effect"
                              << name();
        }
    }
    if (!m_pProcessor) {
        return;
    }
    m_pProcessor->loadEngineEffectParameters(m_parametersById);
    QSet<ChannelHandleAndGroup> usableInputs;
    for (const ChannelHandleAndGroup& input : activeInputChannels) {
        if (ChannelStateTable<EffectEnableState>::isUsable(input.handle())) {
            usableInputs.insert(input);
        }
    }
    m_pProcessor->initialize(usableInputs, registeredOutputChannels, setUpParameters());
}

EngineEffect::~EngineEffect() = default;

kwelo::EngineParameters EngineEffect::setUpParameters() {
    return kwelo::EngineParameters(kwelo::audio::SampleRate(kSetUpSampleRate), kSetUpFrames);
}

QString EngineEffect::name() const {
    return m_pManifest ? m_pManifest->name() : QString();
}

void EngineEffect::initializeInputChannel(const ChannelHandle& inputHandle) {
    if (!ChannelStateTable<EffectEnableState>::isUsable(inputHandle)) {
        kLogger.warning() << "Refused input channel handle" << inputHandle.handle()
                          << "of effect" << name();
        return;
    }
    // The processor's states first: the engine reaches them only through a
    // published enable state.
    if (m_pProcessor && !m_pProcessor->hasStatesForInputChannel(inputHandle)) {
        m_pProcessor->initializeInputChannel(inputHandle, setUpParameters());
    }
    m_enableStates.publishInput(inputHandle, EffectEnableState::Disabled);
}

SINT EngineEffect::getGroupDelayFrames() const {
    return m_pProcessor ? m_pProcessor->getGroupDelayFrames() : 0;
}

EngineEffectParameterPointer EngineEffect::getParameter(int index) const {
    if (index < 0 || index >= m_parametersByIndex.size()) {
        return {};
    }
    return m_parametersByIndex.at(index);
}

EffectEnableState EngineEffect::enableState(
        const ChannelHandle& inputHandle, const ChannelHandle& outputHandle) {
    const EffectEnableState* pState = m_enableStates.find(inputHandle, outputHandle);
    return pState ? *pState : EffectEnableState::Disabled;
}

bool EngineEffect::processEffectsRequest(
        const EffectsRequest& message, EffectsResponsePipe* pResponsePipe) {
    EffectsResponse response(message);
    response.status = EffectsResponse::HANDLED;
    switch (message.type) {
    case EffectsRequest::SET_EFFECT_ENABLED:
        setEnabled(message.enabled);
        response.success = true;
        break;
    case EffectsRequest::SET_PARAMETER_VALUE: {
        const EngineEffectParameterPointer pParameter = getParameter(message.parameterIndex);
        if (pParameter) {
            pParameter->setValue(message.value);
            response.success = true;
        } else {
            response.status = EffectsResponse::NO_SUCH_PARAMETER;
        }
        break;
    }
    default:
        return false;
    }
    pResponsePipe->writeMessage(response);
    return true;
}

void EngineEffect::setEnabled(bool enabled) {
    m_enableStates.forEach([enabled](EffectEnableState& state) {
        if (state != EffectEnableState::Disabled && !enabled) {
            state = EffectEnableState::Disabling;
        } else if ((state == EffectEnableState::Disabled ||
                           state == EffectEnableState::Disabling) &&
                enabled) {
            state = EffectEnableState::Enabling;
        }
    });
}

bool EngineEffect::process(const ChannelHandle& inputHandle,
        const ChannelHandle& outputHandle,
        const CSAMPLE* pInput,
        CSAMPLE* pOutput,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate,
        EffectEnableState chainEnableState,
        const GroupFeatureState& groupFeatures) {
    EffectEnableState* pStored = m_enableStates.find(inputHandle, outputHandle);
    if (pStored == nullptr) {
        return false;
    }
    const EffectEnableState stored = *pStored;
    // The effect's own transition completes in this buffer, run or not.
    if (stored == EffectEnableState::Disabling) {
        *pStored = EffectEnableState::Disabled;
    } else if (stored == EffectEnableState::Enabling) {
        *pStored = EffectEnableState::Enabled;
    }
    if (stored == EffectEnableState::Disabled ||
            chainEnableState == EffectEnableState::Disabled || !m_pProcessor) {
        return false;
    }
    EffectEnableState effective = stored;
    if (chainEnableState == EffectEnableState::Disabling) {
        effective = EffectEnableState::Disabling;
    } else if (chainEnableState == EffectEnableState::Enabling) {
        effective = stored == EffectEnableState::Disabling ? EffectEnableState::Disabling
                                                            : EffectEnableState::Enabling;
    }
    const kwelo::EngineParameters bufferParameters(
            sampleRate, static_cast<SINT>(numSamples / 2));
    m_pProcessor->process(inputHandle,
            outputHandle,
            pInput,
            pOutput,
            bufferParameters,
            effective,
            groupFeatures);
    if (!m_effectRampsFromDry && isTransition(effective)) {
        crossfade(pInput, pOutput, numSamples, effective);
    }
    return true;
}

void EngineEffect::crossfade(const CSAMPLE* pInput,
        CSAMPLE* pOutput,
        std::size_t numSamples,
        EffectEnableState effectiveState) const {
    VERIFY_OR_DEBUG_ASSERT(pInput != pOutput) {
        return;
    }
    const std::size_t frames = numSamples / 2;
    if (frames == 0) {
        return;
    }
    const float step = 1.0f / static_cast<float>(frames);
    const bool disabling = effectiveState == EffectEnableState::Disabling;
    for (std::size_t i = 0; i < frames; ++i) {
        const float x = static_cast<float>(i) * step;
        for (std::size_t s = 2 * i; s < 2 * i + 2; ++s) {
            pOutput[s] = disabling ? pOutput[s] + (pInput[s] - pOutput[s]) * x
                                   : pInput[s] + (pOutput[s] - pInput[s]) * x;
        }
    }
}
