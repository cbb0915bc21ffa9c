#pragma once

#include <QList>
#include <QMap>

#include "track/cueinfo.h"

namespace kwelo {

// The hotcues and the loops of a cue list, each by its hotcue index, as both
// marker tags write them. Entries without an index or a start (and loops
// without an end) are reported and skipped.
struct SeratoCueMaps {
    QMap<int, CueInfo> cues;
    QMap<int, CueInfo> loops;

    static SeratoCueMaps fromCueInfos(const QList<CueInfo>& cueInfos);
};

} // namespace kwelo
