#include "audio/signalinfo.h"

#include "util/assert.h"

namespace kwelo::audio {

SINT SignalInfo::frames2samples(SINT frames) const {
    DEBUG_ASSERT(getChannelCount().isValid());
    return frames * getChannelCount();
}

SINT SignalInfo::samples2frames(SINT samples) const {
    VERIFY_OR_DEBUG_ASSERT(getChannelCount().isValid()) {
        // No division by zero.
        return 0;
    }
    DEBUG_ASSERT(0 == (samples % getChannelCount()));
    return samples / getChannelCount();
}

double SignalInfo::secs2frames(double seconds) const {
    DEBUG_ASSERT(getSampleRate().isValid());
    return seconds * getSampleRate().toDouble();
}

double SignalInfo::frames2secsFractional(double frames) const {
    DEBUG_ASSERT(getSampleRate().isValid());
    return frames / getSampleRate().toDouble();
}

QDebug SignalInfo::dbgChannelCount(QDebug dbg) const {
    return dbg << "channelCount:" << m_channelCount;
}

QDebug SignalInfo::dbgSampleRate(QDebug dbg) const {
    return dbg << "sampleRate:" << m_sampleRate;
}

QDebug operator<<(QDebug dbg, const SignalInfo& arg) {
    dbg << "SignalInfo{";
    arg.dbgChannelCount(dbg);
    arg.dbgSampleRate(dbg);
    return dbg << "}";
}

} // namespace kwelo::audio
