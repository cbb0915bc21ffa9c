#pragma once

#include <QDebug>
#include <QFlags>
#include <QString>
#include <optional>

#include "util/color/rgbcolor.h"

namespace kwelo {

// Stored as an integer: never renumber.
enum class CueType {
    Invalid = 0,
    HotCue = 1,
    MainCue = 2,
    Beat = 3,
    Loop = 4,
    Jump = 5,
    Intro = 6,
    Outro = 7,
    N60dBSound = 8,
};

// "CueType::HotCue" etc.
QDebug operator<<(QDebug debug, CueType cueType);

enum class CueFlag {
    None = 0,
    // A saved loop marked locked in the tags it was read from.
    Locked = 1,
};
Q_DECLARE_FLAGS(CueFlags, CueFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(CueFlags)

constexpr int kFirstHotCueIndex = 0;

// A cue as the tags and the project files describe it: positions in
// milliseconds, so that no sample rate is needed.
class CueInfo final {
  public:
    CueInfo();
    CueInfo(CueType type,
            const std::optional<double>& startPositionMillis,
            const std::optional<double>& endPositionMillis,
            const std::optional<int>& hotCueIndex,
            QString label,
            const RgbColor::optional_t& color,
            CueFlags flags = CueFlag::None);

    CueType getType() const {
        return m_type;
    }
    void setType(CueType type) {
        m_type = type;
    }

    const std::optional<double>& getStartPositionMillis() const {
        return m_startPositionMillis;
    }
    void setStartPositionMillis(const std::optional<double>& positionMillis) {
        m_startPositionMillis = positionMillis;
    }

    const std::optional<double>& getEndPositionMillis() const {
        return m_endPositionMillis;
    }
    // Reports an end that does not fit the type and stores it anyway.
    void setEndPositionMillis(const std::optional<double>& positionMillis);

    const std::optional<int>& getHotCueIndex() const {
        return m_hotCueIndex;
    }
    void setHotCueIndex(int hotCueIndex) {
        m_hotCueIndex = hotCueIndex;
    }

    const QString& getLabel() const {
        return m_label;
    }
    void setLabel(const QString& label) {
        m_label = label;
    }

    const RgbColor::optional_t& getColor() const {
        return m_color;
    }
    void setColor(const RgbColor::optional_t& color) {
        m_color = color;
    }

    CueFlags flags() const {
        return m_flags;
    }
    void setFlags(CueFlags flags) {
        m_flags = flags;
    }
    bool isLocked() const {
        return m_flags.testFlag(CueFlag::Locked);
    }

    friend bool operator==(const CueInfo& lhs, const CueInfo& rhs);
    friend bool operator!=(const CueInfo& lhs, const CueInfo& rhs) {
        return !(lhs == rhs);
    }

  private:
    void checkEndPosition() const;

    CueType m_type;
    std::optional<double> m_startPositionMillis;
    std::optional<double> m_endPositionMillis;
    std::optional<int> m_hotCueIndex;
    QString m_label;
    RgbColor::optional_t m_color;
    CueFlags m_flags;
};

QDebug operator<<(QDebug debug, const CueInfo& cueInfo);

}  // namespace kwelo
