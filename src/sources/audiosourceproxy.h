#pragma once

#include "sources/audiosource.h"

namespace kwelo {

// Forwards everything to a wrapped source, so that a subclass can add
// something around an unchanged source.
class AudioSourceProxy : public AudioSource {
  public:
    explicit AudioSourceProxy(AudioSourcePointer pAudioSource) :
            AudioSourceProxy(pAudioSource, pAudioSource->getSignalInfo()) {
    }

    void close() override {
        m_pAudioSource->close();
    }

  protected:
    AudioSourceProxy(AudioSourcePointer pAudioSource, const audio::SignalInfo& signalInfo) :
            AudioSource(*pAudioSource, signalInfo),
            m_pAudioSource(std::move(pAudioSource)) {
    }

    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override {
        return m_pAudioSource->open(mode, params);
    }

    // Keeps both ranges equal.
    void adjustFrameIndexRange(IndexRange frameIndexRange) override {
        AudioSource::adjustFrameIndexRange(frameIndexRange);
        m_pAudioSource->adjustFrameIndexRange(frameIndexRange);
    }

    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override {
        DEBUG_ASSERT(getSignalInfo() == m_pAudioSource->getSignalInfo());
        DEBUG_ASSERT(getBitrate() == m_pAudioSource->getBitrate());
        DEBUG_ASSERT(frameIndexRange() == m_pAudioSource->frameIndexRange());
        return readWrappedClamped(sampleFrames);
    }

    // Reads the wrapped source without clamping again: the request has
    // been clamped to the same range already.
    ReadableSampleFrames readWrappedClamped(const WritableSampleFrames& sampleFrames) {
        return static_cast<IAudioSourceReader&>(*m_pAudioSource)
                .readSampleFramesClamped(sampleFrames);
    }

    const AudioSourcePointer m_pAudioSource;
};

} // namespace kwelo
