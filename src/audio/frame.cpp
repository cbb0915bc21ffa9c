#include "audio/frame.h"

#include <cmath>

#include "util/assert.h"
#include "util/fpclassify.h"

namespace kwelo::audio {

// static
FramePos FramePos::fromEngineSamplePosMaybeInvalid(value_t engineSamplePosition) {
    if (engineSamplePosition == kLegacyInvalidEnginePosition) {
        return kInvalidFramePos;
    }
    return FramePos(engineSamplePosition * 0.5);
}

bool FramePos::isValid() const {
    return util_isfinite(m_framePosition);
}

FramePos::value_t FramePos::value() const {
    VERIFY_OR_DEBUG_ASSERT(isValid()) {
        return std::numeric_limits<value_t>::quiet_NaN();
    }
    return m_framePosition;
}

bool FramePos::isFractional() const {
    VERIFY_OR_DEBUG_ASSERT(isValid()) {
        return false;
    }
    double integerPart;
    return std::modf(m_framePosition, &integerPart) != 0.0;
}

FramePos::value_t FramePos::toEngineSamplePos() const {
    const value_t engineSamplePosition = value() * 2;
    if (engineSamplePosition == kLegacyInvalidEnginePosition) {
        return kLegacyMinimumValidEnginePosition;
    }
    return engineSamplePosition;
}

FramePos::value_t FramePos::toEngineSamplePosMaybeInvalid() const {
    if (!isValid()) {
        return kLegacyInvalidEnginePosition;
    }
    return toEngineSamplePos();
}

FramePos::value_t FramePos::toSamplePos(ChannelCount channelCount) const {
    return value() * channelCount;
}

FramePos::value_t FramePos::toSamplePosMaybeInvalid(ChannelCount channelCount) const {
    if (!isValid()) {
        return kLegacyInvalidEnginePosition;
    }
    return m_framePosition * channelCount;
}

bool operator==(FramePos lhs, FramePos rhs) {
    const bool lhsValid = lhs.isValid();
    const bool rhsValid = rhs.isValid();
    if (lhsValid != rhsValid) {
        return false;
    }
    return !lhsValid || lhs.m_framePosition == rhs.m_framePosition;
}

QDebug operator<<(QDebug dbg, FramePos arg) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "FramePos(";
    if (arg.isValid()) {
        dbg << qUtf8Printable(QString::number(arg.value(), 'g', 9));
    }
    return dbg << ")";
}

} // namespace kwelo::audio
