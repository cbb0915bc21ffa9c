#pragma once

#include <taglib/infotag.h>

#include "track/taglib/trackmetadata_common.h"

// RIFF INFO chunks carry only the generic fields.
namespace kwelo::taglib::riff {

void importTrackMetadataFromTag(TrackMetadata* pTrackMetadata, const TagLib::RIFF::Info::Tag& tag);
bool exportTrackMetadataIntoTag(TagLib::RIFF::Info::Tag* pTag, const TrackMetadata& trackMetadata);

} // namespace kwelo::taglib::riff
