#include "track/cueinfo.h"

#include "util/assert.h"

namespace kwelo {

namespace {

template <typename T>
void printOptional(QDebug& debug, const std::optional<T>& value) {
    if (value) {
        debug << *value;
    } else {
        debug << "nullopt";
    }
}

}  // namespace

QDebug operator<<(QDebug debug, CueType cueType) {
    const QDebugStateSaver saver(debug);
    debug.noquote().nospace() << "CueType::";
    switch (cueType) {
        case CueType::Invalid:
            return debug << "Invalid";
        case CueType::HotCue:
            return debug << "HotCue";
        case CueType::MainCue:
            return debug << "MainCue";
        case CueType::Beat:
            return debug << "Beat";
        case CueType::Loop:
            return debug << "Loop";
        case CueType::Jump:
            return debug << "Jump";
        case CueType::Intro:
            return debug << "Intro";
        case CueType::Outro:
            return debug << "Outro";
        case CueType::N60dBSound:
            return debug << "N60dBSound";
    }
    return debug << static_cast<int>(cueType);
}

CueInfo::CueInfo() :
        m_type(CueType::Invalid) {
}

CueInfo::CueInfo(CueType type,
        const std::optional<double>& startPositionMillis,
        const std::optional<double>& endPositionMillis,
        const std::optional<int>& hotCueIndex,
        QString label,
        const RgbColor::optional_t& color,
        CueFlags flags) :
        m_type(type),
        m_startPositionMillis(startPositionMillis),
        m_endPositionMillis(endPositionMillis),
        m_hotCueIndex(hotCueIndex),
        m_label(std::move(label)),
        m_color(color),
        m_flags(flags) {
    checkEndPosition();
}

void CueInfo::setEndPositionMillis(const std::optional<double>& positionMillis) {
    m_endPositionMillis = positionMillis;
    checkEndPosition();
}

void CueInfo::checkEndPosition() const {
    const auto& endPositionMillis = m_endPositionMillis;
    switch (m_type) {
        case CueType::Loop:
        case CueType::Jump:
        case CueType::N60dBSound:
            DEBUG_ASSERT(endPositionMillis);
            break;
        case CueType::HotCue:
        case CueType::MainCue:
            DEBUG_ASSERT(!endPositionMillis);
            break;
        case CueType::Invalid:
        case CueType::Intro:
        case CueType::Outro:
            break;
        default:
            DEBUG_ASSERT(!"Unknown Loop Type");
            break;
    }
}

bool operator==(const CueInfo& lhs, const CueInfo& rhs) {
    return lhs.m_type == rhs.m_type && lhs.m_startPositionMillis == rhs.m_startPositionMillis &&
           lhs.m_endPositionMillis == rhs.m_endPositionMillis &&
           lhs.m_hotCueIndex == rhs.m_hotCueIndex && lhs.m_label == rhs.m_label &&
           lhs.m_color == rhs.m_color && lhs.m_flags == rhs.m_flags;
}

QDebug operator<<(QDebug debug, const CueInfo& cueInfo) {
    const QDebugStateSaver saver(debug);
    debug.nospace() << "CueInfo[type=" << cueInfo.getType() << ", startPos=";
    printOptional(debug, cueInfo.getStartPositionMillis());
    debug << ", endPos=";
    printOptional(debug, cueInfo.getEndPositionMillis());
    debug << ", index=";
    printOptional(debug, cueInfo.getHotCueIndex());
    debug << ", label=" << cueInfo.getLabel() << ", color=";
    printOptional(debug, cueInfo.getColor());
    debug << ", flags=" << cueInfo.flags().toInt() << ']';
    return debug;
}

}  // namespace kwelo
