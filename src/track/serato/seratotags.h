#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

#include "audio/signalinfo.h"
#include "track/beatsimporter.h"
#include "track/cueinfo.h"
#include "track/cueinfoimporter.h"
#include "track/serato/seratobeatgrid.h"
#include "track/serato/seratomarkers.h"
#include "track/serato/seratomarkers2.h"
#include "util/color/rgbcolor.h"

namespace kwelo {

// The three tags in which Serato keeps its analysis inside a file, each with
// the status of its last parse. A plain value inside the track info. A set
// whose parse failed is never written back (see hasFailedParse()), so
// Serato data this code cannot read survives every tag export.
class SeratoTags final {
  public:
    enum class ParserStatus {
        None = 0,
        Parsed = 1,
        Failed = 2,
    };

    SeratoTags() = default;

    bool isEmpty() const {
        return m_seratoBeatGrid.isEmpty() && m_seratoMarkers.isEmpty() &&
               m_seratoMarkers2.isEmpty();
    }

    // Whether the cue is one that Serato data may carry on import.
    static bool isCueInfoValid(const CueInfo& cueInfo);

    // Whether any of the three tags failed to parse its stored payload: then
    // nothing Serato-related may be written into the file.
    bool hasFailedParse() const {
        return m_seratoBeatGridParserStatus == ParserStatus::Failed ||
               m_seratoMarkersParserStatus == ParserStatus::Failed ||
               m_seratoMarkers2ParserStatus == ParserStatus::Failed;
    }

    // Null when the beat grid has no terminal marker.
    BeatsImporterPointer importBeats() const;
    // Writes the beats into the beat grid tag.
    void setBeats(const BeatsPointer& pBeats,
            const audio::SignalInfo& signalInfo,
            Duration duration,
            double timingOffsetMillis);

    // Null when the tags hold no cue.
    std::unique_ptr<CueInfoImporter> createCueInfoImporter() const;
    QList<CueInfo> getCueInfos() const;
    void setCueInfos(const QList<CueInfo>& cueInfos, double timingOffsetMillis = 0);

    // Absent when no tag holds a track colour; otherwise the colour, which
    // may itself be absent.
    std::optional<RgbColor::optional_t> getTrackColor() const;
    void setTrackColor(const RgbColor::optional_t& color);

    bool isBpmLocked() const;
    void setBpmLocked(bool bpmLocked);

    // The offset, in milliseconds, to add to Serato's positions so that they
    // match those of the decoder that reads the file; 0 when none applies.
    static double guessTimingOffsetMillis(
            const QString& filePath, const QString& fileType, const audio::SignalInfo& signalInfo);
    // The same for a known decoder: "FFmpeg" depends on the sample rate,
    // "Apple CoreAudio" on how the MP3 file was encoded. A provider's display
    // name with its version after a space names the same decoder.
    static double guessTimingOffsetMillisForDecoder(const QString& filePath,
            const QString& primaryDecoderName,
            audio::SampleRate sampleRate);

    // The display name of the decoder that reads a file first; empty when
    // none can. Installed by the decoder layer once its providers are
    // registered (it sits above this layer); until then the platform's
    // default decoder is assumed.
    using PrimaryDecoderNameLookup = QString (*)(const QString& filePath);
    static void setPrimaryDecoderNameLookup(PrimaryDecoderNameLookup lookup);

    const SeratoBeatGrid& getBeatGrid() const {
        return m_seratoBeatGrid;
    }
    SeratoBeatGrid* refBeatGrid() {
        return &m_seratoBeatGrid;
    }
    ParserStatus getBeatGridParserStatus() const {
        return m_seratoBeatGridParserStatus;
    }
    void setBeatGridParserStatus(ParserStatus status) {
        m_seratoBeatGridParserStatus = status;
    }

    const SeratoMarkers& getMarkers() const {
        return m_seratoMarkers;
    }
    SeratoMarkers* refMarkers() {
        return &m_seratoMarkers;
    }
    ParserStatus getMarkersParserStatus() const {
        return m_seratoMarkersParserStatus;
    }
    void setMarkersParserStatus(ParserStatus status) {
        m_seratoMarkersParserStatus = status;
    }

    const SeratoMarkers2& getMarkers2() const {
        return m_seratoMarkers2;
    }
    SeratoMarkers2* refMarkers2() {
        return &m_seratoMarkers2;
    }
    ParserStatus getMarkers2ParserStatus() const {
        return m_seratoMarkers2ParserStatus;
    }
    void setMarkers2ParserStatus(ParserStatus status) {
        m_seratoMarkers2ParserStatus = status;
    }

    // The payloads are compared; the statuses are not.
    friend bool operator==(const SeratoTags& lhs, const SeratoTags& rhs) {
        return lhs.m_seratoBeatGrid == rhs.m_seratoBeatGrid &&
               lhs.m_seratoMarkers == rhs.m_seratoMarkers &&
               lhs.m_seratoMarkers2 == rhs.m_seratoMarkers2;
    }
    friend bool operator!=(const SeratoTags& lhs, const SeratoTags& rhs) {
        return !(lhs == rhs);
    }

  private:
    SeratoBeatGrid m_seratoBeatGrid;
    ParserStatus m_seratoBeatGridParserStatus = ParserStatus::None;
    SeratoMarkers m_seratoMarkers;
    ParserStatus m_seratoMarkersParserStatus = ParserStatus::None;
    SeratoMarkers2 m_seratoMarkers2;
    ParserStatus m_seratoMarkers2ParserStatus = ParserStatus::None;
};

}  // namespace kwelo
