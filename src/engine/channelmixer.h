#pragma once

#include <cstddef>

#include "audio/types.h"
#include "engine/enginemixer.h"
#include "util/types.h"

class EngineEffectsManager;

// The two loops that sum a list of channels into one output: each channel
// is added with a gain that ramps from the one it had in this mix at the end
// of the last callback to the one its calculator gives now, or to 0 when it
// is fading out of the mix or stopped this callback. The new gain goes into
// the channel's cache of that mix. With an effects engine the gain ramp and
// the channel's post-fader chains for outputHandle are applied by it;
// without one (pEngineEffectsManager null) only the gain is.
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
            const ChannelHandle& outputHandle,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate,
            EngineEffectsManager* pEngineEffectsManager);
    // Applies the gain to each channel buffer in place, then adds it (the
    // talkover mix and the buses, in which each channel occurs once).
    static void applyEffectsInPlaceAndMixChannels(
            const EngineMixer::GainCalculator& gainCalculator,
            const EngineMixer::ChannelList& channels,
            EngineMixer::GainCacheIndex cache,
            CSAMPLE* pOutput,
            const ChannelHandle& outputHandle,
            std::size_t numSamples,
            kwelo::audio::SampleRate sampleRate,
            EngineEffectsManager* pEngineEffectsManager);
};
