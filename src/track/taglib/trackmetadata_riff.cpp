#include "track/taglib/trackmetadata_riff.h"

namespace kwelo::taglib::riff {

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::RIFF::Info::Tag& tag) {
    taglib::importTrackMetadataFromTag(pTrackMetadata, tag);
}

bool exportTrackMetadataIntoTag(
        TagLib::RIFF::Info::Tag* pTag, const TrackMetadata& trackMetadata) {
    if (!pTag) {
        return false;
    }
    taglib::exportTrackMetadataIntoTag(pTag, trackMetadata, WriteTagMask());
    return true;
}

} // namespace kwelo::taglib::riff
