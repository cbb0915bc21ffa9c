#pragma once

#include <QDebug>
#include <limits>

#include "audio/types.h"

namespace kwelo::audio {

// Signed distance between two frame positions, in frames.
typedef double FrameDiff_t;

// A position in frames (one sample per channel) from the start of a track,
// possibly fractional and possibly negative (before the start). Any value
// that is not finite is invalid; the default position is invalid.
//
// The engine's controls use interleaved stereo sample positions (frames x 2)
// with -1 as "no position"; the conversions below keep the two notions apart.
class FramePos final {
  public:
    typedef double value_t;

    // The engine controls' marker for "no position".
    static constexpr value_t kLegacyInvalidEnginePosition = -1.0;
    // What a real position whose engine value would be exactly -1 becomes.
    static constexpr value_t kLegacyMinimumValidEnginePosition = -1.0001;

    constexpr FramePos() = default;
    constexpr explicit FramePos(value_t framePosition) :
            m_framePosition(framePosition) {
    }

    // An invalid position for -1, else the engine position x 0.5.
    static FramePos fromEngineSamplePosMaybeInvalid(value_t engineSamplePosition);

    bool isValid() const;

    // Reports an invalid position and returns NaN for it.
    value_t value() const;

    // True when the value has a non-zero fractional part; an invalid
    // position is reported and is not fractional.
    bool isFractional() const;

    // Value x 2; a result of exactly -1 becomes -1.0001 so that a real
    // position never equals the engine's marker.
    value_t toEngineSamplePos() const;
    // -1 for an invalid position, else toEngineSamplePos().
    value_t toEngineSamplePosMaybeInvalid() const;

    value_t toSamplePos(ChannelCount channelCount) const;
    // -1 for an invalid position, else value x channel count (a valid
    // position may thus also give -1).
    value_t toSamplePosMaybeInvalid(ChannelCount channelCount) const;

    FramePos& operator+=(FrameDiff_t increment) {
        m_framePosition = value() + increment;
        return *this;
    }
    FramePos& operator-=(FrameDiff_t decrement) {
        m_framePosition = value() - decrement;
        return *this;
    }

    // Two invalid positions are equal; a valid and an invalid one are not.
    friend bool operator==(FramePos lhs, FramePos rhs);

    // Both positions must be valid; a comparison with an invalid one is false.
    friend bool operator<(FramePos lhs, FramePos rhs) {
        return lhs.value() < rhs.value();
    }
    friend bool operator>(FramePos lhs, FramePos rhs) {
        return lhs.value() > rhs.value();
    }
    friend bool operator>=(FramePos lhs, FramePos rhs) {
        return lhs.value() >= rhs.value();
    }
    friend bool operator<=(FramePos lhs, FramePos rhs) {
        return lhs.value() <= rhs.value();
    }

    friend FramePos operator+(FramePos pos, FrameDiff_t diff) {
        return pos += diff;
    }
    friend FramePos operator-(FramePos pos, FrameDiff_t diff) {
        return pos -= diff;
    }
    // The distance; NaN when either position is invalid.
    friend FrameDiff_t operator-(FramePos lhs, FramePos rhs) {
        return lhs.value() - rhs.value();
    }

  private:
    value_t m_framePosition = std::numeric_limits<value_t>::quiet_NaN();
};

inline constexpr FramePos kInvalidFramePos = FramePos();
inline constexpr FramePos kStartFramePos = FramePos(0.0);

// "FramePos(<value with 9 significant digits>)" or "FramePos()".
QDebug operator<<(QDebug dbg, FramePos arg);

} // namespace kwelo::audio
