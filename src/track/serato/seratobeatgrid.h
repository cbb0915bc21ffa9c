#pragma once

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <memory>

#include "audio/signalinfo.h"
#include "track/beats.h"
#include "track/beatsimporter.h"
#include "track/taglib/filetype.h"
#include "util/duration.h"

namespace kwelo {

class SeratoBeatGridNonTerminalMarker;
typedef std::shared_ptr<const SeratoBeatGridNonTerminalMarker>
        SeratoBeatGridNonTerminalMarkerPointer;
class SeratoBeatGridTerminalMarker;
typedef std::shared_ptr<const SeratoBeatGridTerminalMarker> SeratoBeatGridTerminalMarkerPointer;

// A marker followed by more markers: the beats till the next one.
class SeratoBeatGridNonTerminalMarker final {
  public:
    SeratoBeatGridNonTerminalMarker(float positionSecs, quint32 beatsTillNextMarker) :
            m_positionSecs(positionSecs),
            m_beatsTillNextMarker(beatsTillNextMarker) {
    }

    static SeratoBeatGridNonTerminalMarkerPointer parseID3(const QByteArray& data);
    QByteArray dumpID3() const;

    float positionSecs() const {
        return m_positionSecs;
    }
    quint32 beatsTillNextMarker() const {
        return m_beatsTillNextMarker;
    }

  private:
    float m_positionSecs;
    quint32 m_beatsTillNextMarker;
};

QDebug operator<<(QDebug dbg, const SeratoBeatGridNonTerminalMarker& arg);

// The last marker: the tempo from there on.
class SeratoBeatGridTerminalMarker final {
  public:
    SeratoBeatGridTerminalMarker(float positionSecs, float bpm) :
            m_positionSecs(positionSecs),
            m_bpm(bpm) {
    }

    static SeratoBeatGridTerminalMarkerPointer parseID3(const QByteArray& data);
    QByteArray dumpID3() const;

    float positionSecs() const {
        return m_positionSecs;
    }
    float bpm() const {
        return m_bpm;
    }

  private:
    float m_positionSecs;
    float m_bpm;
};

QDebug operator<<(QDebug dbg, const SeratoBeatGridTerminalMarker& arg);

// The "Serato BeatGrid" tag of a file: markers in seconds from the start of
// the decoded audio.
class SeratoBeatGrid final {
  public:
    SeratoBeatGrid() = default;

    static bool parse(
            SeratoBeatGrid* seratoBeatGrid, const QByteArray& data, taglib::FileType fileType);
    static bool parseID3(SeratoBeatGrid* seratoBeatGrid, const QByteArray& data);
    static bool parseBase64Encoded(SeratoBeatGrid* seratoBeatGrid, const QByteArray& data);

    QByteArray dump(taglib::FileType fileType) const;
    QByteArray dumpID3() const;
    QByteArray dumpBase64Encoded() const;

    bool isEmpty() const {
        return !m_pTerminalMarker && m_nonTerminalMarkers.isEmpty();
    }

    SeratoBeatGridTerminalMarkerPointer terminalMarker() const {
        return m_pTerminalMarker;
    }
    void setTerminalMarker(SeratoBeatGridTerminalMarkerPointer pTerminalMarker) {
        m_pTerminalMarker = std::move(pTerminalMarker);
    }
    const QList<SeratoBeatGridNonTerminalMarkerPointer>& nonTerminalMarkers() const {
        return m_nonTerminalMarkers;
    }
    void setNonTerminalMarkers(const QList<SeratoBeatGridNonTerminalMarkerPointer>& markers) {
        m_nonTerminalMarkers = markers;
    }

    quint8 footer() const {
        return m_footer;
    }
    char lastBase64Byte() const {
        return m_lastBase64Byte;
    }

    // Rebuilds the markers from the beats, moved earlier by the timing
    // offset. The duration does not enter the result.
    void setBeats(std::shared_ptr<const Beats> pBeats,
            const audio::SignalInfo& signalInfo,
            const Duration& duration,
            double timingOffsetMillis);

  private:
    SeratoBeatGridTerminalMarkerPointer m_pTerminalMarker;
    QList<SeratoBeatGridNonTerminalMarkerPointer> m_nonTerminalMarkers;
    quint8 m_footer = 0;
    char m_lastBase64Byte = 'A';
};

inline bool operator==(const SeratoBeatGrid& lhs, const SeratoBeatGrid& rhs) {
    return lhs.dump(taglib::FileType::MPEG) == rhs.dump(taglib::FileType::MPEG);
}

inline bool operator!=(const SeratoBeatGrid& lhs, const SeratoBeatGrid& rhs) {
    return !(lhs == rhs);
}

// Beats of a parsed grid, waiting for the stream's sample rate and the
// decoder's timing offset.
class SeratoBeatsImporter final : public BeatsImporter {
  public:
    SeratoBeatsImporter(QList<SeratoBeatGridNonTerminalMarkerPointer> nonTerminalMarkers,
            SeratoBeatGridTerminalMarkerPointer pTerminalMarker);

    bool isEmpty() const override;

    BeatsPointer importBeatsAndApplyTimingOffset(const QString& filePath,
            const QString& fileType,
            const audio::StreamInfo& streamInfo) override;

    BeatsPointer importBeatsAndApplyTimingOffset(
            double timingOffsetMillis, const audio::SignalInfo& signalInfo);

  private:
    QList<SeratoBeatGridNonTerminalMarkerPointer> m_nonTerminalMarkers;
    SeratoBeatGridTerminalMarkerPointer m_pTerminalMarker;
};

}  // namespace kwelo
