#include "engine/channels/enginedeck.h"

#include <algorithm>

#include "control/controlobject.h"
#include "control/controlpotmeter.h"
#include "control/controlpushbutton.h"
#include "djproject/workadmission.h"
#include "effects/effectsmanager.h"
#include "engine/effects/engineeffectsmanager.h"
#include "engine/engine.h"
#include "engine/enginebuffer.h"
#include "engine/enginepregain.h"
#include "engine/enginevumeter.h"
#include "sources/stemchannel.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/sampleutil.h"

using kwelo::control::ButtonMode;

namespace {

constexpr auto kStereo = kwelo::audio::ChannelCount::stereo();
constexpr auto kStemChannels = kwelo::audio::ChannelCount::stem();
constexpr std::size_t kStemCount = kwelo::kMaxSupportedStems;
constexpr CSAMPLE_GAIN kUnityGain = 1.0f;

const ConfigKey kStemAutoResetKey(QStringLiteral("[Mixer Profile]"), QStringLiteral("stem_auto_reset"));

} // namespace

EngineDeck::EngineDeck(const ChannelHandleAndGroup& handleGroup,
        UserSettingsPointer pConfig,
        EngineMixer* pMixer,
        EffectsManager* pEffectsManager,
        EngineChannel::ChannelOrientation defaultOrientation,
        bool primaryDeck) :
        EngineChannel(handleGroup, defaultOrientation, pEffectsManager, false, primaryDeck),
        m_pConfig(std::move(pConfig)) {
    m_pInputConfigured = std::make_unique<ControlObject>(
            ConfigKey(getGroup(), QStringLiteral("input_configured")));
    m_pInputConfigured->setReadOnly();
    m_pPassing = std::make_unique<ControlPushButton>(
            ConfigKey(getGroup(), QStringLiteral("passthrough")));
    m_pPassing->setButtonMode(ButtonMode::PowerWindow);
    m_pPassing->connectValueChangeRequest(
            this, &EngineDeck::slotPassthroughChangeRequest, Qt::DirectConnection);
    m_pPregain = std::make_unique<EnginePregain>(getGroup());
    m_pBuffer = std::make_unique<EngineBuffer>(
            getGroup(), m_pConfig, this, pMixer, primaryDeck ? kStemChannels : kStereo);
    if (m_bIsPrimaryDeck) {
        connect(m_pBuffer.get(), &EngineBuffer::trackLoaded, this, &EngineDeck::slotTrackLoaded);
        createStemControls();
    }
}

EngineDeck::~EngineDeck() = default;

void EngineDeck::createStemControls() {
    m_pStemCount = std::make_unique<ControlObject>(
            ConfigKey(getGroup(), QStringLiteral("stem_count")));
    m_pStemCount->setReadOnly();
    m_stems.reserve(kStemCount);
    m_stemsGainCache.reserve(kStemCount);
    for (std::size_t stemIdx = 0; stemIdx < kStemCount; ++stemIdx) {
        const QString stemGroup = getGroupForStem(getGroup(), static_cast<int>(stemIdx));
        auto pGain = std::make_unique<ControlPotmeter>(
                ConfigKey(stemGroup, QStringLiteral("volume")), 0.0, 1.0);
        pGain->setDefaultValue(kUnityGain);
        pGain->set(kUnityGain);
        m_stemGain.push_back(std::move(pGain));
        auto pMute = std::make_unique<ControlPushButton>(
                ConfigKey(stemGroup, QStringLiteral("mute")));
        pMute->setButtonMode(ButtonMode::PowerWindow);
        m_stemMute.push_back(std::move(pMute));
        m_stemVuMeter.push_back(std::make_unique<EngineVuMeter>(stemGroup, QString(), false));
    }
    // The engine buffer's largest stem block, so the audio thread never
    // allocates it.
    m_stemBuffer = kwelo::SampleBuffer(kMaxEngineSamples / kStereo * kStemChannels);
}

// static
QString EngineDeck::getGroupForStem(const QString& deckGroup, int stemIdx) {
    DEBUG_ASSERT(deckGroup.endsWith(QChar(']')) && stemIdx < 4);
    return deckGroup.left(deckGroup.size() - 1) + QStringLiteral("_Stem") +
            QString::number(stemIdx + 1) + QChar(']');
}

EngineBuffer* EngineDeck::getEngineBuffer() {
    return m_pBuffer.get();
}

EngineChannel::ActiveState EngineDeck::updateActiveState() {
    const bool passthroughOn = m_pPassing->get() > 0.0;
    const bool active = (m_bPassthroughWasActive && !passthroughOn) ||
            m_pBuffer->isTrackLoaded() || (passthroughOn && m_sampleBuffer != nullptr);
    if (active) {
        setActive(true);
        return ActiveState::Active;
    }
    if (EngineChannel::isActive()) {
        resetMeters();
        setActive(false);
        return ActiveState::WasActive;
    }
    return ActiveState::Inactive;
}

void EngineDeck::resetMeters() {
    m_pVUMeter->reset();
    for (const auto& pMeter : m_stemVuMeter) {
        pMeter->reset();
    }
}

void EngineDeck::process(CSAMPLE* pOut, const std::size_t bufferSize) {
    const SINT numSamples = static_cast<SINT>(bufferSize);
    if (m_pPassing->get() > 0.0 && m_sampleBuffer != nullptr) {
        SampleUtil::copy(pOut, m_sampleBuffer, numSamples);
        m_bPassthroughWasActive = true;
        m_sampleBuffer = nullptr;
        m_pPregain->setSpeedAndScratching(1.0, false);
    } else if (m_bPassthroughWasActive) {
        // One silent callback after passthrough ends.
        SampleUtil::clear(pOut, numSamples);
        m_bPassthroughWasActive = false;
        return;
    } else {
        processTrack(pOut, bufferSize);
    }
    m_pPregain->process(pOut, bufferSize);
    if (EngineEffectsManager* pEffects = engineEffectsManager()) {
        pEffects->processPreFaderInPlace(
                getHandle(), effectsMainHandle(), pOut, bufferSize, sampleRateValue());
    }
    m_pVUMeter->process(pOut, bufferSize);
}

void EngineDeck::processTrack(CSAMPLE* pOut, std::size_t bufferSize) {
    if (m_pBuffer->getChannelCount() > kStereo) {
        processStem(pOut, bufferSize);
    } else {
        m_pBuffer->process(pOut, bufferSize);
    }
    m_pPregain->setSpeedAndScratching(m_pBuffer->getSpeed(), m_pBuffer->getScratching());
    m_bPassthroughWasActive = false;
}

void EngineDeck::processStem(CSAMPLE* pOut, std::size_t bufferSize) {
    const SINT numSamples = static_cast<SINT>(bufferSize);
    const std::size_t chCount = m_pBuffer->getChannelCount();
    VERIFY_OR_DEBUG_ASSERT(m_stems.size() <= chCount && m_stemMute.size() <= chCount &&
            m_stemGain.size() <= chCount && m_stemVuMeter.size() <= chCount) {
        SampleUtil::clear(pOut, numSamples);
        return;
    }
    // Every stereo pair of the block needs its stem's entries.
    const std::size_t stemCount = std::min(chCount / kStereo, kStemCount);
    VERIFY_OR_DEBUG_ASSERT(m_stems.size() >= stemCount && m_stemsGainCache.size() >= stemCount &&
            m_stemMute.size() >= stemCount && m_stemGain.size() >= stemCount &&
            m_stemVuMeter.size() >= stemCount) {
        SampleUtil::clear(pOut, numSamples);
        return;
    }
    const SINT frames = numSamples / kStereo;
    const auto channels = kwelo::audio::ChannelCount(static_cast<std::uint8_t>(chCount));
    const SINT workSamples = frames * channels;
    if (workSamples > m_stemBuffer.size()) {
        // Larger than any callback the engine runs.
        SampleUtil::clear(pOut, numSamples);
        return;
    }
    CSAMPLE* const pWork = m_stemBuffer.data();
    m_pBuffer->process(pWork, static_cast<std::size_t>(workSamples));
    EngineEffectsManager* const pEffects = engineEffectsManager();
    GroupFeatureState features;
    if (pEffects) {
        collectFeatures(&features);
    }
    for (std::size_t i = 0; i < stemCount; ++i) {
        const int channelOffset = static_cast<int>(i * kStereo);
        const CSAMPLE_GAIN gain = m_stemMute[i]->get() > 0.0
                ? 0.0f
                : static_cast<CSAMPLE_GAIN>(m_stemGain[i]->get());
        SampleUtil::copyOneStereoFromMulti(pOut, pWork, frames, channels, channelOffset);
        if (pEffects) {
            // The stem's gain ramp and its post-fader chains.
            pEffects->processPostFaderInPlace(m_stems[i].handle(),
                    effectsMainHandle(),
                    pOut,
                    bufferSize,
                    sampleRateValue(),
                    features,
                    m_stemsGainCache[i],
                    gain);
        } else {
            SampleUtil::applyRampingGain(pOut, m_stemsGainCache[i], gain, numSamples);
        }
        m_stemsGainCache[i] = gain;
        m_stemVuMeter[i]->process(pOut, bufferSize);
        SampleUtil::insertStereoToMulti(pWork, pOut, frames, channels, channelOffset);
    }
    SampleUtil::mixMultichannelToStereo(pOut, pWork, frames, channels);
}

void EngineDeck::collectFeatures(GroupFeatureState* pGroupFeatures) const {
    m_pBuffer->collectFeatures(pGroupFeatures);
    m_pPregain->collectFeatures(pGroupFeatures);
}

void EngineDeck::postProcessLocalBpm() {
    m_pBuffer->postProcessLocalBpm();
}

void EngineDeck::postProcess(const std::size_t bufferSize) {
    m_pBuffer->postProcess(bufferSize);
}

void EngineDeck::receiveBuffer(
        const AudioInput& input, const CSAMPLE* pBuffer, unsigned int nFrames) {
    Q_UNUSED(input);
    Q_UNUSED(nFrames);
    m_sampleBuffer = isPassthroughActive() ? pBuffer : nullptr;
}

void EngineDeck::onInputConfigured(const AudioInput& input) {
    if (input.getType() != AudioPath::VINYLCONTROL) {
        qDebug() << "WARNING: EngineDeck connected to AudioInput for a non-vinylcontrol type!";
        return;
    }
    m_pInputConfigured->setAndConfirm(1.0);
    m_sampleBuffer = nullptr;
}

void EngineDeck::onInputUnconfigured(const AudioInput& input) {
    if (input.getType() != AudioPath::VINYLCONTROL) {
        qDebug() << "WARNING: EngineDeck connected to AudioInput for a non-vinylcontrol type!";
        return;
    }
    m_pInputConfigured->setAndConfirm(0.0);
    m_sampleBuffer = nullptr;
}

void EngineDeck::slotPassthroughChangeRequest(double v) {
    if (v > 0.0 && !isPassthroughActive() && kwelo::workadmission::restoring.load()) {
        m_pPassing->setAndConfirm(0.0);
        return;
    }
    if (v > 0.0 && m_pInputConfigured->get() <= 0.0) {
        emit noPassthroughInputConfigured();
        return;
    }
    m_pPassing->setAndConfirm(v);
    m_bPassthroughIsActive.store(v > 0.0, std::memory_order_relaxed);
}

void EngineDeck::addStemHandle(const ChannelHandleAndGroup& stemHandleGroup) {
    m_stems.push_back(stemHandleGroup);
    m_stemsGainCache.push_back(kUnityGain);
    if (EffectsManager* pEffectsManager = effectsManager()) {
        pEffectsManager->registerInputChannel(stemHandleGroup);
    }
}

void EngineDeck::cloneStemState(const EngineDeck* deckToClone) {
    VERIFY_OR_DEBUG_ASSERT(deckToClone) {
        return;
    }
    if (!m_bIsPrimaryDeck || !deckToClone->m_bIsPrimaryDeck) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(m_stemGain.size() == kwelo::kMaxSupportedStems &&
            m_stemMute.size() == kwelo::kMaxSupportedStems &&
            deckToClone->m_stemGain.size() == kwelo::kMaxSupportedStems &&
            deckToClone->m_stemMute.size() == kwelo::kMaxSupportedStems) {
        return;
    }
    for (std::size_t i = 0; i < kStemCount; ++i) {
        m_stemGain[i]->set(deckToClone->m_stemGain[i]->get());
        m_stemMute[i]->set(deckToClone->m_stemMute[i]->get());
    }
    m_stemsCloned = true;
}

void EngineDeck::slotTrackLoaded(TrackPointer pNewTrack, TrackPointer pOldTrack) {
    Q_UNUSED(pOldTrack);
    VERIFY_OR_DEBUG_ASSERT(m_pStemCount) {
        return;
    }
    if (m_pConfig->getValue(kStemAutoResetKey, true) && !m_stemsCloned) {
        for (std::size_t i = 0; i < kStemCount; ++i) {
            m_stemGain[i]->set(kUnityGain);
            m_stemMute[i]->set(0.0);
        }
    }
    m_stemsCloned = false;
    m_pStemCount->setAndConfirm(pNewTrack ? pNewTrack->getStemInfos().size() : 0);
}
