#pragma once

#include <QDebug>

#include "audio/types.h"
#include "util/types.h"

namespace kwelo::audio {

// The format of a sample stream: channel count and sample rate.
class SignalInfo final {
  public:
    constexpr SignalInfo() = default;
    constexpr SignalInfo(ChannelCount channelCount, SampleRate sampleRate) :
            m_channelCount(channelCount),
            m_sampleRate(sampleRate) {
    }

    constexpr ChannelCount getChannelCount() const {
        return m_channelCount;
    }
    void setChannelCount(ChannelCount channelCount) {
        m_channelCount = channelCount;
    }
    constexpr SampleRate getSampleRate() const {
        return m_sampleRate;
    }
    void setSampleRate(SampleRate sampleRate) {
        m_sampleRate = sampleRate;
    }

    constexpr bool isValid() const {
        return m_channelCount.isValid() && m_sampleRate.isValid();
    }

    // frames x channels
    SINT frames2samples(SINT frames) const;
    // samples / channels; a count that is not a multiple of the channel
    // count is reported and truncated. An invalid channel count gives 0.
    SINT samples2frames(SINT samples) const;

    // seconds x sample rate
    double secs2frames(double seconds) const;
    // frames / sample rate
    double frames2secsFractional(double frames) const;

    // Ignores validity: two default signal infos are equal.
    friend constexpr bool operator==(const SignalInfo& lhs, const SignalInfo& rhs) {
        return lhs.m_channelCount == rhs.m_channelCount &&
                lhs.m_sampleRate == rhs.m_sampleRate;
    }

    // The parts of the debug text form.
    QDebug dbgChannelCount(QDebug dbg) const;
    QDebug dbgSampleRate(QDebug dbg) const;

  private:
    ChannelCount m_channelCount;
    SampleRate m_sampleRate;
};

// "SignalInfo{ channelCount: 2 sampleRate: 44100 Hz }"
QDebug operator<<(QDebug dbg, const SignalInfo& arg);

} // namespace kwelo::audio
