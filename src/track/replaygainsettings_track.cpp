#include "preferences/replaygainsettings.h"
#include "track/track.h"
#include "util/assert.h"

// Lives with the track model so that the settings library does not depend on
// it.
bool ReplayGainSettings::isAnalyzerDisabled(int version, const TrackPointer& pTrack) const {
    VERIFY_OR_DEBUG_ASSERT(pTrack) {
        return true;
    }
    return isAnalyzerDisabled(version, pTrack->getReplayGain());
}
