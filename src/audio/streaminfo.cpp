#include "audio/streaminfo.h"

namespace kwelo::audio {

QDebug StreamInfo::dbgSignalInfo(QDebug dbg) const {
    return dbg << "signalInfo:" << m_signalInfo;
}

QDebug StreamInfo::dbgBitrate(QDebug dbg) const {
    return dbg << "bitrate:" << m_bitrate;
}

QDebug StreamInfo::dbgDuration(QDebug dbg) const {
    return dbg << "duration:" << m_duration;
}

QDebug operator<<(QDebug dbg, const StreamInfo& arg) {
    dbg << "StreamInfo{";
    arg.dbgSignalInfo(dbg);
    arg.dbgBitrate(dbg);
    arg.dbgDuration(dbg);
    return dbg << "}";
}

} // namespace kwelo::audio
