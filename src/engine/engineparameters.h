#pragma once

#include "audio/types.h"
#include "util/assert.h"
#include "util/types.h"

namespace kwelo {

// The audio format of one callback as effect processors see it: interleaved
// samples of channelCount channels.
//
// Threads: a plain value; any thread.
class EngineParameters final {
  public:
    EngineParameters(audio::SampleRate sampleRate, SINT framesPerBuffer) :
            m_sampleRate(sampleRate),
            m_framesPerBuffer(framesPerBuffer) {
    }
    EngineParameters(audio::ChannelCount channelCount,
            audio::SampleRate sampleRate,
            SINT framesPerBuffer) :
            m_channelCount(channelCount),
            m_sampleRate(sampleRate),
            m_framesPerBuffer(framesPerBuffer) {
    }

    audio::ChannelCount channelCount() const {
        return m_channelCount;
    }
    audio::SampleRate sampleRate() const {
        return m_sampleRate;
    }
    SINT framesPerBuffer() const {
        return m_framesPerBuffer;
    }
    SINT samplesPerBuffer() const {
        DEBUG_ASSERT(getChannelCount().isValid());
        return m_framesPerBuffer * m_channelCount;
    }
    audio::ChannelCount getChannelCount() const {
        return m_channelCount;
    }

  private:
    audio::ChannelCount m_channelCount = audio::ChannelCount::stereo();
    audio::SampleRate m_sampleRate;
    SINT m_framesPerBuffer;
};

} // namespace kwelo
