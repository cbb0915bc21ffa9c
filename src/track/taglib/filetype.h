#pragma once

#include <QDebug>

namespace kwelo {
namespace taglib {

// The container kinds the tag readers and writers tell apart. The values
// are stable: they appear in log lines.
enum class FileType {
    Unknown = -1,
    MPEG = 0,
    OggVorbis = 1,
    FLAC = 2,
    MPC = 3,
    OggFlac = 4,
    WavPack = 5,
    Speex = 6,
    TrueAudio = 7,
    MP4 = 8,
    ASF = 9,
    AIFF = 10,
    WAV = 11,
    APE = 12,
    IT = 13,
    Mod = 14,
    S3M = 15,
    XM = 16,
    Opus = 17,
    DSF = 18,
    DSDIFF = 19,
};

inline QDebug operator<<(QDebug debug, FileType fileType) {
    return debug << static_cast<int>(fileType);
}

}  // namespace taglib
}  // namespace kwelo
