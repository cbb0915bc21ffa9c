#include "engine/channelmixer.h"

#include "engine/effects/engineeffectsmanager.h"
#include "util/sampleutil.h"
#include "util/timer.h"

namespace {

struct GainStep {
    CSAMPLE_GAIN oldGain;
    CSAMPLE_GAIN newGain;
    bool fadeout;
};

// Moves the channel's cache of this mix on by one callback: a channel
// fading out of the mix or stopped this callback ramps to 0, any other
// to the calculator's gain.
GainStep nextGain(const EngineMixer::GainCalculator& gainCalculator,
        EngineMixer::ChannelInfo* pChannelInfo,
        EngineMixer::GainCacheIndex cache) {
    EngineMixer::GainCache& gainCache = pChannelInfo->gainCache(cache);
    const CSAMPLE_GAIN oldGain = gainCache.m_gain;
    CSAMPLE_GAIN newGain = 0.0f;
    const bool fadeout = gainCache.m_fadeout || !pChannelInfo->m_pChannel->isActive();
    if (fadeout) {
        gainCache.m_fadeout = false;
    } else {
        newGain = gainCalculator.getGain(pChannelInfo);
    }
    gainCache.m_gain = newGain;
    return {oldGain, newGain, fadeout};
}

} // namespace

void ChannelMixer::applyEffectsAndMixChannels(const EngineMixer::GainCalculator& gainCalculator,
        const EngineMixer::ChannelList& channels,
        EngineMixer::GainCacheIndex cache,
        CSAMPLE* pOutput,
        const ChannelHandle& outputHandle,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate,
        EngineEffectsManager* pEngineEffectsManager) {
    const auto samples = static_cast<SINT>(numSamples);
    SampleUtil::clear(pOutput, samples);
    ScopedTimer timer(Stat::kDefaultComputeFlags,
            QStringLiteral("EngineMixer::applyEffectsAndMixChannels"));
    for (EngineMixer::ChannelInfo* pChannelInfo : channels) {
        const GainStep step = nextGain(gainCalculator, pChannelInfo, cache);
        if (pEngineEffectsManager) {
            pEngineEffectsManager->processPostFaderAndMix(pChannelInfo->m_handle,
                    outputHandle,
                    pChannelInfo->m_pBuffer,
                    pOutput,
                    numSamples,
                    sampleRate,
                    pChannelInfo->m_features,
                    step.oldGain,
                    step.newGain,
                    step.fadeout);
            continue;
        }
        SampleUtil::addWithRampingGain(
                pOutput, pChannelInfo->m_pBuffer, step.oldGain, step.newGain, samples);
    }
}

void ChannelMixer::applyEffectsInPlaceAndMixChannels(
        const EngineMixer::GainCalculator& gainCalculator,
        const EngineMixer::ChannelList& channels,
        EngineMixer::GainCacheIndex cache,
        CSAMPLE* pOutput,
        const ChannelHandle& outputHandle,
        std::size_t numSamples,
        kwelo::audio::SampleRate sampleRate,
        EngineEffectsManager* pEngineEffectsManager) {
    const auto samples = static_cast<SINT>(numSamples);
    SampleUtil::clear(pOutput, samples);
    ScopedTimer timer(Stat::kDefaultComputeFlags,
            QStringLiteral("EngineMixer::applyEffectsInPlaceAndMixChannels"));
    for (EngineMixer::ChannelInfo* pChannelInfo : channels) {
        const GainStep step = nextGain(gainCalculator, pChannelInfo, cache);
        if (pEngineEffectsManager) {
            pEngineEffectsManager->processPostFaderInPlace(pChannelInfo->m_handle,
                    outputHandle,
                    pChannelInfo->m_pBuffer,
                    numSamples,
                    sampleRate,
                    pChannelInfo->m_features,
                    step.oldGain,
                    step.newGain,
                    step.fadeout);
        } else {
            SampleUtil::applyRampingGain(
                    pChannelInfo->m_pBuffer, step.oldGain, step.newGain, samples);
        }
        SampleUtil::add(pOutput, pChannelInfo->m_pBuffer, samples);
    }
}
