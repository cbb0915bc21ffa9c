#pragma once

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <memory>
#include <optional>

#include "track/cueinfo.h"
#include "track/serato/seratostoredcolor.h"
#include "track/taglib/filetype.h"

namespace kwelo {

class SeratoMarkersEntry;
typedef std::shared_ptr<const SeratoMarkersEntry> SeratoMarkersEntryPointer;

// One slot of the "Serato Markers_" tag: a cue (types 0 and 1) or a loop
// (type 3), positions in milliseconds.
class SeratoMarkersEntry final {
  public:
    enum class TypeId : quint8 {
        Unknown = 0,
        Cue = 1,
        Loop = 3,
    };

    SeratoMarkersEntry(bool hasStartPosition,
            quint32 startPosition,
            bool hasEndPosition,
            quint32 endPosition,
            quint32 color,
            quint8 type,
            bool isLocked) :
            m_color(color),
            m_hasStartPosition(hasStartPosition),
            m_hasEndPosition(hasEndPosition),
            m_isLocked(isLocked),
            m_startPosition(startPosition),
            m_endPosition(endPosition),
            m_type(type) {
    }

    static SeratoMarkersEntryPointer parseID3(const QByteArray& data);
    static SeratoMarkersEntryPointer parseMP4(const QByteArray& data);
    QByteArray dumpID3() const;
    QByteArray dumpMP4() const;

    SeratoStoredHotcueColor getColor() const {
        return SeratoStoredHotcueColor(m_color);
    }
    quint32 colorValue() const {
        return m_color;
    }
    bool hasStartPosition() const {
        return m_hasStartPosition;
    }
    quint32 getStartPosition() const {
        return m_startPosition;
    }
    bool hasEndPosition() const {
        return m_hasEndPosition;
    }
    quint32 getEndPosition() const {
        return m_endPosition;
    }
    bool isLocked() const {
        return m_isLocked;
    }
    quint8 type() const {
        return m_type;
    }

  private:
    quint32 m_color;
    bool m_hasStartPosition;
    bool m_hasEndPosition;
    bool m_isLocked;
    quint32 m_startPosition;
    quint32 m_endPosition;
    quint8 m_type;
};

QDebug operator<<(QDebug dbg, const SeratoMarkersEntry& arg);

// The older "Serato Markers_" tag: 5 cue slots, 9 loop slots and the track
// colour.
class SeratoMarkers final {
  public:
    static constexpr int kNumCueEntries = 5;
    static constexpr int kNumLoopEntries = 9;
    static constexpr int kNumEntries = kNumCueEntries + kNumLoopEntries;

    SeratoMarkers() = default;

    static bool parse(
            SeratoMarkers* seratoMarkers, const QByteArray& data, taglib::FileType fileType);
    static bool parseID3(SeratoMarkers* seratoMarkers, const QByteArray& data);
    static bool parseMP4(SeratoMarkers* seratoMarkers, const QByteArray& data);

    QByteArray dump(taglib::FileType fileType) const;
    QByteArray dumpID3() const;
    QByteArray dumpMP4() const;

    bool isEmpty() const {
        return m_entries.isEmpty() && !m_pTrackColor;
    }

    const QList<SeratoMarkersEntryPointer>& getEntries() const {
        return m_entries;
    }
    // A list that is not empty gains the "no colour" track colour when none
    // is set.
    void setEntries(QList<SeratoMarkersEntryPointer> entries);

    std::optional<SeratoStoredTrackColor> getTrackColor() const {
        return m_pTrackColor;
    }
    void setTrackColor(std::optional<SeratoStoredTrackColor> color) {
        m_pTrackColor = color;
    }

    QList<CueInfo> getCues() const;
    void setCues(const QList<CueInfo>& cueInfos);

  private:
    // The stored value 0xFFFFFF when entries are held without a colour.
    quint32 trackColorToWrite() const;

    QList<SeratoMarkersEntryPointer> m_entries;
    std::optional<SeratoStoredTrackColor> m_pTrackColor;
};

inline bool operator==(const SeratoMarkers& lhs, const SeratoMarkers& rhs) {
    return lhs.dump(taglib::FileType::MPEG) == rhs.dump(taglib::FileType::MPEG);
}

inline bool operator!=(const SeratoMarkers& lhs, const SeratoMarkers& rhs) {
    return !(lhs == rhs);
}

}  // namespace kwelo
