#pragma once

#include "sources/audiosourceproxy.h"

namespace kwelo {

// Delivers any source as stereo: mono is doubled, the first two channels of
// a multichannel source are kept.
class AudioSourceStereoProxy : public AudioSourceProxy {
  public:
    // Owns scratch memory for reads of up to maxReadableFrames frames (none
    // when the wrapped source is stereo already).
    AudioSourceStereoProxy(AudioSourcePointer pAudioSource, SINT maxReadableFrames);
    // Reads through memory lent by the caller, which keeps it alive.
    AudioSourceStereoProxy(AudioSourcePointer pAudioSource,
            SampleBuffer::WritableSlice tempWritableSlice);

  protected:
    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override;

  private:
    SampleBuffer m_tempSampleBuffer;
    SampleBuffer::WritableSlice m_tempWritableSlice;
};

} // namespace kwelo
