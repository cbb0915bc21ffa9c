#include "track/serato/seratocuemaps.h"

#include "util/assert.h"

namespace kwelo {

// static
SeratoCueMaps SeratoCueMaps::fromCueInfos(const QList<CueInfo>& cueInfos) {
    SeratoCueMaps maps;
    for (const CueInfo& cueInfo : cueInfos) {
        VERIFY_OR_DEBUG_ASSERT(cueInfo.getHotCueIndex()) {
            continue;
        }
        const int hotcueIndex = *cueInfo.getHotCueIndex();
        VERIFY_OR_DEBUG_ASSERT(hotcueIndex >= kFirstHotCueIndex) {
            continue;
        }
        VERIFY_OR_DEBUG_ASSERT(cueInfo.getStartPositionMillis()) {
            continue;
        }
        switch (cueInfo.getType()) {
        case CueType::HotCue:
            maps.cues.insert(hotcueIndex, cueInfo);
            break;
        case CueType::Loop:
            VERIFY_OR_DEBUG_ASSERT(cueInfo.getEndPositionMillis()) {
                continue;
            }
            maps.loops.insert(hotcueIndex, cueInfo);
            break;
        default:
            DEBUG_ASSERT(!"Invalid cue type");
            continue;
        }
    }
    return maps;
}

} // namespace kwelo
