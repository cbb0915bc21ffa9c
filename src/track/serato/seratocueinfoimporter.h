#pragma once

#include "track/cueinfoimporter.h"

namespace kwelo {

// Cues of the Serato tags: only hotcues and saved loops, moved by the
// timing offset of the decoder that reads the file.
class SeratoCueInfoImporter final : public CueInfoImporter {
  public:
    using CueInfoImporter::CueInfoImporter;

    bool hasCueOfType(CueType cueType) const override;

    double guessTimingOffsetMillis(const QString& filePath,
            const QString& fileType,
            const audio::SignalInfo& signalInfo) const override;
};

}  // namespace kwelo
