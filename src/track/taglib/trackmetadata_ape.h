#pragma once

#include <taglib/apetag.h>

#include <QImage>

#include "track/taglib/trackmetadata_common.h"

// The mapping between the track metadata and APE items.
namespace kwelo::taglib::ape {

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::APE::Tag& tag, bool resetMissingTagMetadata);
bool exportTrackMetadataIntoTag(TagLib::APE::Tag* pTag, const TrackMetadata& trackMetadata);
bool importCoverImageFromTag(QImage* pCoverArt, const TagLib::APE::Tag& tag);

} // namespace kwelo::taglib::ape
