#include "audio/types.h"

#include "util/assert.h"

namespace kwelo::audio {

QDebug operator<<(QDebug dbg, ChannelLayout arg) {
    switch (arg) {
    case ChannelLayout::Mono:
        return dbg << "Mono";
    case ChannelLayout::DualMono:
        return dbg << "DualMono";
    case ChannelLayout::Stereo:
        return dbg << "Stereo";
    }
    DEBUG_ASSERT(!"unreachable code");
    return dbg;
}

// static
ChannelCount::value_t ChannelCount::valueFromInt(int value) {
    VERIFY_OR_DEBUG_ASSERT(value >= std::numeric_limits<value_t>::min() &&
            value <= std::numeric_limits<value_t>::max()) {
        // Truncating would turn 257 channels into a valid mono count.
        return kValueDefault;
    }
    return static_cast<value_t>(value);
}

QDebug operator<<(QDebug dbg, ChannelCount arg) {
    // As a number, not as the character of the 8-bit value.
    return dbg << static_cast<int>(arg.value());
}

// static
SampleRate SampleRate::fromDouble(double value) {
    // Converting a value outside the target range is undefined behaviour.
    const bool convertible = value >= 0.0 &&
            value < static_cast<double>(std::numeric_limits<value_t>::max()) + 1.0;
    const auto sampleRate =
            convertible ? SampleRate(static_cast<value_t>(value)) : SampleRate();
    DEBUG_ASSERT(sampleRate.toDouble() == value);
    return sampleRate;
}

QDebug operator<<(QDebug dbg, SampleRate arg) {
    return dbg << arg.value() << "Hz";
}

QDebug operator<<(QDebug dbg, Bitrate arg) {
    return dbg << arg.value() << "kbit/s";
}

} // namespace kwelo::audio
