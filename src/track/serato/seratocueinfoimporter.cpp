#include "track/serato/seratocueinfoimporter.h"

#include "track/serato/seratotags.h"

namespace kwelo {

bool SeratoCueInfoImporter::hasCueOfType(CueType cueType) const {
    switch (cueType) {
        case CueType::HotCue:
        case CueType::Loop:
            return CueInfoImporter::hasCueOfType(cueType);
        default:
            return false;
    }
}

double SeratoCueInfoImporter::guessTimingOffsetMillis(const QString& filePath,
        const QString& fileType,
        const audio::SignalInfo& signalInfo) const {
    return SeratoTags::guessTimingOffsetMillis(filePath, fileType, signalInfo);
}

}  // namespace kwelo
