#pragma once

#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include <QImage>

#include "track/taglib/trackmetadata_common.h"

// The mapping between the track metadata and Xiph comments (Ogg Vorbis,
// Opus and FLAC).
namespace kwelo::taglib::xiph {

inline constexpr const char* kCommentFieldKeySeratoBeatGrid = "SERATO_BEATGRID";
inline constexpr const char* kCommentFieldKeySeratoMarkers2FLAC = "SERATO_MARKERS_V2";
inline constexpr const char* kCommentFieldKeySeratoMarkers2Ogg = "SERATO_MARKERS2";

void importTrackMetadataFromTag(TrackMetadata* pTrackMetadata,
        const TagLib::Ogg::XiphComment& tag,
        FileType fileType,
        bool resetMissingTagMetadata);
bool exportTrackMetadataIntoTag(
        TagLib::Ogg::XiphComment* pTag, const TrackMetadata& trackMetadata, FileType fileType);
bool importCoverImageFromTag(QImage* pCoverArt, TagLib::Ogg::XiphComment& tag);
// Null when no picture loads.
QImage importCoverImageFromPictureList(const TagLib::List<TagLib::FLAC::Picture*>& pictures);

} // namespace kwelo::taglib::xiph
