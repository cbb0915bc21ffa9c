#pragma once

#include <taglib/tfile.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>
#include <taglib/tag.h>

#include <QByteArray>
#include <QFlags>
#include <QImage>
#include <QString>

#include "track/taglib/filetype.h"
#include "track/trackmetadata.h"

namespace TagLib {
namespace MPEG {
class File;
}
namespace FLAC {
class File;
}
namespace WavPack {
class File;
}
namespace MP4 {
class File;
}
namespace RIFF {
namespace WAV {
class File;
}
namespace AIFF {
class File;
}
} // namespace RIFF
} // namespace TagLib

// The parts of the tag mapping that every container shares.
namespace kwelo::taglib {

enum class ReadTagFlag {
    OmitComment = 1,
};
Q_DECLARE_FLAGS(ReadTagMask, ReadTagFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(ReadTagMask)

enum class WriteTagFlag {
    OmitComment = 1,
    OmitTrackNumber = 2,
    OmitYear = 4,
};
Q_DECLARE_FLAGS(WriteTagMask, WriteTagFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(WriteTagMask)

// An empty string gives a null text.
QString toQString(const TagLib::String& tString);
TagLib::String toTString(const QString& qString);
// Empty when all are empty.
TagLib::String firstNonEmptyStringListItem(const TagLib::StringList& strList);

// A null image when the bytes are no image (of `format`, when given).
QImage loadImageFromByteVector(const TagLib::ByteVector& imageData, const char* format = nullptr);

// Each returns whether the text was accepted; a rejected text leaves the
// field unchanged. With reset, a blank text makes the field undefined.
bool parseBpm(TrackMetadata* pTrackMetadata, const QString& sBpm, bool resetIfEmpty);
bool parseTrackGain(TrackMetadata* pTrackMetadata, const QString& dbGain, bool resetIfEmpty);
bool parseTrackPeak(TrackMetadata* pTrackMetadata, const QString& strPeak, bool resetIfEmpty);

// A payload that does not parse leaves the track's Serato tag values as
// they were and marks that tag as failed.
bool parseSeratoBeatGrid(TrackMetadata* pTrackMetadata, const QByteArray& data, FileType fileType);
bool parseSeratoBeatGrid(
        TrackMetadata* pTrackMetadata, const TagLib::String& data, FileType fileType);
bool parseSeratoMarkers(TrackMetadata* pTrackMetadata, const QByteArray& data, FileType fileType);
bool parseSeratoMarkers(
        TrackMetadata* pTrackMetadata, const TagLib::String& data, FileType fileType);
bool parseSeratoMarkers2(TrackMetadata* pTrackMetadata, const QByteArray& data, FileType fileType);
bool parseSeratoMarkers2(
        TrackMetadata* pTrackMetadata, const TagLib::String& data, FileType fileType);

QByteArray dumpSeratoBeatGridBytes(const TrackMetadata& trackMetadata, FileType fileType);
QByteArray dumpSeratoMarkersBytes(const TrackMetadata& trackMetadata, FileType fileType);
QByteArray dumpSeratoMarkers2Bytes(const TrackMetadata& trackMetadata, FileType fileType);
TagLib::String dumpSeratoBeatGrid(const TrackMetadata& trackMetadata, FileType fileType);
TagLib::String dumpSeratoMarkers(const TrackMetadata& trackMetadata, FileType fileType);
TagLib::String dumpSeratoMarkers2(const TrackMetadata& trackMetadata, FileType fileType);

// The five texts and two numbers of every tag.
void importTrackMetadataFromTag(TrackMetadata* pTrackMetadata,
        const TagLib::Tag& tag,
        ReadTagMask readMask = ReadTagMask());
void exportTrackMetadataIntoTag(
        TagLib::Tag* pTag, const TrackMetadata& trackMetadata, WriteTagMask writeMask);

// Equal apart from the blank-slash sequences of multi-value texts.
bool isMultiValueTagEqual(const TagLib::String& tagValue, const QString& fieldValue);

// Overwrites the stream info from the file's audio properties.
bool readAudioPropertiesFromFile(TrackMetadata* pTrackMetadata, const TagLib::File& file);

bool hasID3v1Tag(const TagLib::MPEG::File& file);
bool hasID3v2Tag(const TagLib::MPEG::File& file);
bool hasAPETag(const TagLib::MPEG::File& file);
bool hasID3v2Tag(const TagLib::FLAC::File& file);
bool hasXiphComment(const TagLib::FLAC::File& file);
bool hasAPETag(const TagLib::WavPack::File& file);
bool hasID3v2Tag(const TagLib::RIFF::WAV::File& file);
bool hasID3v2Tag(const TagLib::RIFF::AIFF::File& file);
// Present and not empty.
bool hasMP4Tag(const TagLib::MP4::File& file);

// The Serato data of the track may be written: none of its three tags
// failed to parse on import.
inline bool mayExportSeratoTags(const TrackMetadata& trackMetadata) {
    return !trackMetadata.getTrackInfo().getSeratoTags().hasFailedParse();
}

} // namespace kwelo::taglib
