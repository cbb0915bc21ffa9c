#pragma once

#include <cmath>
#include <span>

#include "audio/frame.h"
#include "audio/types.h"
#include "util/types.h"

// Finds where a track's audio starts and ends (its first and last sound).
class AnalyzerSilence {
  public:
    // Below this magnitude a sample counts as silence.
    static constexpr CSAMPLE kSilenceThreshold = 0.001f;

    // Whether the first sample of the interleaved samples that is not silence
    // lies in the frame of firstSoundFrame (whole part); false when every
    // sample is silence. Any thread; never blocks or allocates.
    //
    // Kept inline: the engine's track reader checks a stored first sound with
    // it, and the engine library does not link the analyzers.
    static bool verifyFirstSound(std::span<const CSAMPLE> samples,
            kwelo::audio::FramePos firstSoundFrame,
            kwelo::audio::ChannelCount channelCount) {
        const int channels = channelCount;
        if (channels <= 0 || !firstSoundFrame.isValid()) {
            return false;
        }
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (std::fabs(samples[i]) >= kSilenceThreshold) {
                const auto frame = static_cast<SINT>(i) / channels;
                return static_cast<double>(frame) == std::floor(firstSoundFrame.value());
            }
        }
        return false;
    }
};
