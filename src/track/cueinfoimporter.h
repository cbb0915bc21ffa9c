#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "audio/signalinfo.h"
#include "track/cueinfo.h"

namespace kwelo {

// Cue descriptions read from a file's tags, kept until the track knows the
// stream's sample rate and the decoder that will play it.
class CueInfoImporter {
  public:
    explicit CueInfoImporter(QList<CueInfo> cueInfos);
    virtual ~CueInfoImporter() = default;

    virtual bool hasCueOfType(CueType cueType) const;

    // The offset of the decoder that will read the file, added to every
    // position on import. None here.
    virtual double guessTimingOffsetMillis(const QString& filePath,
            const QString& fileType,
            const audio::SignalInfo& signalInfo) const;

    qsizetype size() const {
        return m_cueInfos.size();
    }
    bool isEmpty() const {
        return m_cueInfos.isEmpty();
    }

    // Copies of the descriptions moved by the timing offset; the importer's
    // own list stays as it is.
    QList<CueInfo> importCueInfosAndApplyTimingOffset(
            const QString& filePath, const QString& fileType, const audio::SignalInfo& signalInfo);

  private:
    const QList<CueInfo> m_cueInfos;
};

using CueInfoImporterPointer = std::unique_ptr<CueInfoImporter>;

}  // namespace kwelo
