#pragma once

#include <taglib/id3v2tag.h>

#include <QImage>

#include "track/taglib/trackmetadata_common.h"

// The mapping between the track metadata and ID3v2 frames.
namespace kwelo::taglib::id3v2 {

inline constexpr const char* kFrameDescriptionSeratoBeatGrid = "Serato BeatGrid";
inline constexpr const char* kFrameDescriptionSeratoMarkers = "Serato Markers_";
inline constexpr const char* kFrameDescriptionSeratoMarkers2 = "Serato Markers2";

inline const QString kFormatTYER = QStringLiteral("yyyy");
inline const QString kFormatTDAT = QStringLiteral("ddMM");

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::ID3v2::Tag& tag, bool resetMissingTagMetadata);

// False without a tag; every existing tag counts as modified.
bool exportTrackMetadataIntoTag(TagLib::ID3v2::Tag* pTag, const TrackMetadata& trackMetadata);

bool importCoverImageFromTag(QImage* pCoverArt, const TagLib::ID3v2::Tag& tag);

} // namespace kwelo::taglib::id3v2
