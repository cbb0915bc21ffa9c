#pragma once

#include <taglib/id3v1tag.h>

#include "track/taglib/trackmetadata_common.h"

// An ID3v1 tag kept beside the ID3v2 or APE tag of an MPEG file.
namespace kwelo::taglib::id3v1 {

// Writes the fields that ID3v1 has, within its limits: Latin-1 texts (a
// character outside it becomes "?") cut to the field widths, a genre from
// the standard list, a year of four digits and a track number up to 255;
// anything else leaves its field empty. True when the written tag changed.
bool exportTrackMetadataIntoTag(TagLib::ID3v1::Tag* pTag, const TrackMetadata& trackMetadata);

}  // namespace kwelo::taglib::id3v1
