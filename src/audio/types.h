#pragma once

#include <QDebug>
#include <cstdint>
#include <limits>

// Value types of audio signals. Each has an explicit notion of validity so
// that "unknown" travels as an invalid value instead of a magic number.

namespace kwelo::audio {

enum class ChannelLayout {
    Mono = 0,
    DualMono = 1,
    Stereo = 2,
};

QDebug operator<<(QDebug dbg, ChannelLayout arg);

// Number of channels; valid from 1 on.
class ChannelCount final {
  public:
    typedef std::uint8_t value_t;

    static constexpr value_t kValueDefault = 0;
    static constexpr value_t kValueMin = 1;
    static constexpr value_t kValueMax = std::numeric_limits<value_t>::max();

    static constexpr ChannelCount mono() {
        return ChannelCount(1);
    }
    static constexpr ChannelCount stereo() {
        return ChannelCount(2);
    }
    static constexpr ChannelCount stem() {
        return ChannelCount(8);
    }

    // Integers outside 0 to 255 are reported and give the invalid count 0.
    static value_t valueFromInt(int value);
    static ChannelCount fromInt(int value) {
        return ChannelCount(valueFromInt(value));
    }

    constexpr ChannelCount() = default;
    constexpr explicit ChannelCount(value_t value) :
            m_value(value) {
    }

    constexpr bool isValid() const {
        return m_value >= kValueMin;
    }

    constexpr value_t value() const {
        return m_value;
    }
    // Counts take part in plain integer arithmetic (frames x channels).
    constexpr operator value_t() const {
        return m_value;
    }

  private:
    value_t m_value = kValueDefault;
};

QDebug operator<<(QDebug dbg, ChannelCount arg);

// Frames per second (Hz); valid from 8000 to 192000.
class SampleRate final {
  public:
    typedef std::uint32_t value_t;

    static constexpr value_t kValueDefault = 0;
    static constexpr value_t kValueMin = 8000;
    static constexpr value_t kValueMax = 192000;

    // Truncates towards zero and reports a rate that is not a whole number.
    // A negative, non-finite or out-of-range argument gives the invalid rate 0.
    static SampleRate fromDouble(double value);

    constexpr SampleRate() = default;
    constexpr explicit SampleRate(value_t value) :
            m_value(value) {
    }

    constexpr bool isValid() const {
        return m_value >= kValueMin && m_value <= kValueMax;
    }

    constexpr value_t value() const {
        return m_value;
    }
    constexpr operator value_t() const {
        return m_value;
    }
    constexpr double toDouble() const {
        return static_cast<double>(m_value);
    }

  private:
    value_t m_value = kValueDefault;
};

// "<n> Hz"
QDebug operator<<(QDebug dbg, SampleRate arg);

// Kilobits per second; valid from 1 on.
class Bitrate final {
  public:
    typedef std::uint32_t value_t;

    static constexpr value_t kValueDefault = 0;

    constexpr Bitrate() = default;
    constexpr explicit Bitrate(value_t value) :
            m_value(value) {
    }

    constexpr bool isValid() const {
        return m_value > kValueDefault;
    }

    constexpr value_t value() const {
        return m_value;
    }
    constexpr operator value_t() const {
        return m_value;
    }

  private:
    value_t m_value = kValueDefault;
};

// "<n> kbit/s"
QDebug operator<<(QDebug dbg, Bitrate arg);

} // namespace kwelo::audio
