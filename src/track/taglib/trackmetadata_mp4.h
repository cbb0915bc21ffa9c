#pragma once

#include <taglib/mp4tag.h>

#include <QImage>

#include "track/taglib/trackmetadata_common.h"

// The mapping between the track metadata and MP4 item atoms.
namespace kwelo::taglib::mp4 {

inline constexpr const char* kAtomKeyBpm = "----:com.apple.iTunes:BPM";
inline constexpr const char* kAtomKeyInitialKey = "----:com.apple.iTunes:initialkey";
inline constexpr const char* kAtomKeyAlternativeKey = "----:com.apple.iTunes:KEY";
inline constexpr const char* kAtomKeyReplayGainTrackGain =
        "----:com.apple.iTunes:replaygain_track_gain";
inline constexpr const char* kAtomKeyReplayGainTrackPeak =
        "----:com.apple.iTunes:replaygain_track_peak";
inline constexpr const char* kAtomKeyReplayGainAlbumGain =
        "----:com.apple.iTunes:replaygain_album_gain";
inline constexpr const char* kAtomKeyReplayGainAlbumPeak =
        "----:com.apple.iTunes:replaygain_album_peak";
inline constexpr const char* kAtomKeySeratoBeatGrid = "----:com.serato.dj:beatgrid";
inline constexpr const char* kAtomKeySeratoMarkers = "----:com.serato.dj:markers";
inline constexpr const char* kAtomKeySeratoMarkers2 = "----:com.serato.dj:markersv2";

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::MP4::Tag& tag, bool resetMissingTagMetadata);
bool exportTrackMetadataIntoTag(TagLib::MP4::Tag* pTag, const TrackMetadata& trackMetadata);
bool importCoverImageFromTag(QImage* pCoverArt, const TagLib::MP4::Tag& tag);

} // namespace kwelo::taglib::mp4
