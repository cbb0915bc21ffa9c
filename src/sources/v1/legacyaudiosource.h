#pragma once

#include "util/types.h"

namespace kwelo {

// The older frame-by-frame decoder interface: position the decoder, then read
// consecutive frames.
class LegacyAudioSource {
  public:
    virtual ~LegacyAudioSource() = default;

    // Positions the decoder at the frame; returns the frame actually reached.
    virtual SINT seekSampleFrame(SINT frameIndex) = 0;

    // Reads up to numberOfFrames frames into the interleaved buffer, or skips
    // them when the buffer is null; returns the number of frames read or
    // skipped.
    virtual SINT readSampleFrames(SINT numberOfFrames, CSAMPLE* sampleBuffer) = 0;
};

}  // namespace kwelo
