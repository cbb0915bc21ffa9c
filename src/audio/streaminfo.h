#pragma once

#include <QDebug>

#include "audio/signalinfo.h"
#include "audio/types.h"
#include "util/duration.h"

namespace kwelo::audio {

// What a decoder reports about a file's audio stream.
class StreamInfo final {
  public:
    StreamInfo() = default;
    StreamInfo(const SignalInfo& signalInfo, Bitrate bitrate, Duration duration) :
            m_signalInfo(signalInfo),
            m_bitrate(bitrate),
            m_duration(duration) {
    }

    const SignalInfo& getSignalInfo() const {
        return m_signalInfo;
    }
    void setSignalInfo(const SignalInfo& signalInfo) {
        m_signalInfo = signalInfo;
    }
    Bitrate getBitrate() const {
        return m_bitrate;
    }
    void setBitrate(Bitrate bitrate) {
        m_bitrate = bitrate;
    }
    Duration getDuration() const {
        return m_duration;
    }
    void setDuration(Duration duration) {
        m_duration = duration;
    }

    friend bool operator==(const StreamInfo& lhs, const StreamInfo& rhs) {
        return lhs.m_signalInfo == rhs.m_signalInfo && lhs.m_bitrate == rhs.m_bitrate &&
                lhs.m_duration == rhs.m_duration;
    }

    // The parts of the debug text form.
    QDebug dbgSignalInfo(QDebug dbg) const;
    QDebug dbgBitrate(QDebug dbg) const;
    QDebug dbgDuration(QDebug dbg) const;

  private:
    SignalInfo m_signalInfo;
    Bitrate m_bitrate;
    Duration m_duration;
};

// "StreamInfo{ signalInfo: SignalInfo{ ... } bitrate: 320 kbit/s duration: 1000 ns }"
QDebug operator<<(QDebug dbg, const StreamInfo& arg);

} // namespace kwelo::audio
