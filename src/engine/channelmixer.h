#pragma once

#include <cstddef>

#include "engine/enginemixer.h"
#include "util/types.h"

// The two loops that sum a list of channels into one output: each channel
// is added with a gain that ramps from the one it had in this mix at the end
// of the last callback to the one its calculator gives now, or to 0 when it
// is fading out of the mix or stopped this callback. The new gain goes into
// the channel's cache of that mix.
//
// Threads: the audio thread only; never block, allocate, free or emit.
class ChannelMixer {
  public:
    ChannelMixer() = delete;

    // Leaves the channel buffers unchanged (the cue mix: the same buffers
    // are mixed into the buses afterwards).
    static void applyEffectsAndMixChannels(const EngineMixer::GainCalculator& gainCalculator,
            const EngineMixer::ChannelList& channels,
            EngineMixer::GainCacheIndex cache,
            CSAMPLE* pOutput,
            std::size_t numSamples);
    // Applies the gain to each channel buffer in place, then adds it (the
    // talkover mix and the buses, in which each channel occurs once).
    static void applyEffectsInPlaceAndMixChannels(
            const EngineMixer::GainCalculator& gainCalculator,
            const EngineMixer::ChannelList& channels,
            EngineMixer::GainCacheIndex cache,
            CSAMPLE* pOutput,
            std::size_t numSamples);
};
