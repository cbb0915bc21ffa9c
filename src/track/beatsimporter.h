#pragma once

#include <QString>
#include <memory>

#include "audio/streaminfo.h"
#include "track/beats.h"

namespace kwelo {

// Beats found in a file's tags and not yet applied to a track: their
// positions need the stream's true sample rate and the decoder's timing
// offset. One import empties it.
class BeatsImporter {
  public:
    virtual ~BeatsImporter() = default;

    virtual bool isEmpty() const = 0;

    virtual BeatsPointer importBeatsAndApplyTimingOffset(const QString& filePath,
            const QString& fileType,
            const audio::StreamInfo& streamInfo) = 0;
};

typedef std::shared_ptr<BeatsImporter> BeatsImporterPointer;

}  // namespace kwelo
