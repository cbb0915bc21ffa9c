#include "track/taglib/filetype.h"

#include <QMetaEnum>
#include <array>
#include <utility>

#include "util/assert.h"

namespace kwelo::taglib {

namespace {

// Searched in this order.
constexpr std::array<std::pair<const char*, FileType>, 41> kFileTypes = {{
        {"mp3", FileType::MPEG},
        {"mp2", FileType::MPEG},
        {"aac", FileType::MPEG},
        {"mpeg", FileType::MPEG},
        {"ogg", FileType::OggVorbis},
        {"oga", FileType::OggFlac},
        {"flac", FileType::FLAC},
        {"mpc", FileType::MPC},
        {"wv", FileType::WavPack},
        {"spx", FileType::Speex},
        {"opus", FileType::Opus},
        {"tta", FileType::TrueAudio},
        {"caf", FileType::MP4},
        {"m4a", FileType::MP4},
        {"stem.m4a", FileType::MP4},
        {"m4r", FileType::MP4},
        {"m4b", FileType::MP4},
        {"m4p", FileType::MP4},
        {"m4v", FileType::MP4},
        {"mj2", FileType::MP4},
        {"mov", FileType::MP4},
        {"mp4", FileType::MP4},
        {"stem.mp4", FileType::MP4},
        {"3gp", FileType::MP4},
        {"3g2", FileType::MP4},
        {"wma", FileType::ASF},
        {"asf", FileType::ASF},
        {"aiff", FileType::AIFF},
        {"aifc", FileType::AIFF},
        {"wav", FileType::WAV},
        {"ape", FileType::APE},
        {"it", FileType::IT},
        {"mod", FileType::Mod},
        {"module", FileType::Mod},
        {"nst", FileType::Mod},
        {"wow", FileType::Mod},
        {"s3m", FileType::S3M},
        {"xm", FileType::XM},
        {"dsf", FileType::DSF},
        {"dff", FileType::DSDIFF},
        {"dsdiff", FileType::DSDIFF},
}};

const int kFileTypeMetaTypeId = qRegisterMetaType<FileType>("kwelo::taglib::FileType");

} // namespace

FileType stringToEnumFileType(const QString& fileType) {
    Q_UNUSED(kFileTypeMetaTypeId);
    VERIFY_OR_DEBUG_ASSERT(!fileType.isEmpty()) {
        return FileType::Unknown;
    }
    for (const auto& [text, type] : kFileTypes) {
        if (fileType == QLatin1String(text)) {
            return type;
        }
    }
    return FileType::Unknown;
}

QString fileTypeKey(FileType fileType) {
    const char* key = QMetaEnum::fromType<FileType>().valueToKey(static_cast<int>(fileType));
    return key ? QString::fromLatin1(key) : QString::number(static_cast<int>(fileType));
}

QDebug operator<<(QDebug dbg, FileType fileType) {
    return dbg << static_cast<int>(fileType);
}

} // namespace kwelo::taglib
