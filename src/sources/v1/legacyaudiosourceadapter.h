#pragma once

#include "sources/audiosource.h"
#include "sources/v1/legacyaudiosource.h"

namespace kwelo {

// Serves the clamped reads of an audio source through a frame-by-frame
// decoder. Owns neither: both are usually the same object.
class LegacyAudioSourceAdapter : public virtual IAudioSourceReader {
  protected:
    LegacyAudioSourceAdapter(AudioSource* pOwner, LegacyAudioSource* pImpl);

    ReadableSampleFrames readSampleFramesClamped(const WritableSampleFrames& sampleFrames) override;

  private:
    AudioSource* m_pOwner;
    LegacyAudioSource* m_pImpl;
};

}  // namespace kwelo
