#include "engine/channelmixer.h"

#include "util/sampleutil.h"
#include "util/timer.h"

namespace {

struct GainStep {
    CSAMPLE_GAIN oldGain;
    CSAMPLE_GAIN newGain;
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
    if (gainCache.m_fadeout || !pChannelInfo->m_pChannel->isActive()) {
        gainCache.m_fadeout = false;
    } else {
        newGain = gainCalculator.getGain(pChannelInfo);
    }
    gainCache.m_gain = newGain;
    return {oldGain, newGain};
}

} // namespace

void ChannelMixer::applyEffectsAndMixChannels(const EngineMixer::GainCalculator& gainCalculator,
        const EngineMixer::ChannelList& channels,
        EngineMixer::GainCacheIndex cache,
        CSAMPLE* pOutput,
        std::size_t numSamples) {
    const auto samples = static_cast<SINT>(numSamples);
    SampleUtil::clear(pOutput, samples);
    ScopedTimer timer(Stat::kDefaultComputeFlags,
            QStringLiteral("EngineMixer::applyEffectsAndMixChannels"));
    for (EngineMixer::ChannelInfo* pChannelInfo : channels) {
        const GainStep step = nextGain(gainCalculator, pChannelInfo, cache);
        SampleUtil::addWithRampingGain(
                pOutput, pChannelInfo->m_pBuffer, step.oldGain, step.newGain, samples);
    }
}

void ChannelMixer::applyEffectsInPlaceAndMixChannels(
        const EngineMixer::GainCalculator& gainCalculator,
        const EngineMixer::ChannelList& channels,
        EngineMixer::GainCacheIndex cache,
        CSAMPLE* pOutput,
        std::size_t numSamples) {
    const auto samples = static_cast<SINT>(numSamples);
    SampleUtil::clear(pOutput, samples);
    ScopedTimer timer(Stat::kDefaultComputeFlags,
            QStringLiteral("EngineMixer::applyEffectsInPlaceAndMixChannels"));
    for (EngineMixer::ChannelInfo* pChannelInfo : channels) {
        const GainStep step = nextGain(gainCalculator, pChannelInfo, cache);
        SampleUtil::applyRampingGain(pChannelInfo->m_pBuffer, step.oldGain, step.newGain, samples);
        SampleUtil::add(pOutput, pChannelInfo->m_pBuffer, samples);
    }
}
