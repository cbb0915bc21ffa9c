#pragma once

#include <QDebug>
#include <QObject>
#include <QString>

namespace kwelo::taglib {

Q_NAMESPACE

// The tag container type of a file, from the file-type text of its decoder.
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
Q_ENUM_NS(FileType)

// Exact, case-sensitive lookup of a lower-case file suffix such as "mp3" or
// "stem.mp4"; Unknown for any other text.
FileType stringToEnumFileType(const QString& fileType);

// The key name, e.g. "MPEG", for log lines.
QString fileTypeKey(FileType fileType);

QDebug operator<<(QDebug dbg, FileType fileType);

} // namespace kwelo::taglib

Q_DECLARE_METATYPE(kwelo::taglib::FileType)
