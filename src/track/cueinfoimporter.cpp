#include "track/cueinfoimporter.h"

namespace kwelo {

CueInfoImporter::CueInfoImporter(QList<CueInfo> cueInfos) :
        m_cueInfos(std::move(cueInfos)) {
}

bool CueInfoImporter::hasCueOfType(CueType cueType) const {
    for (const auto& cueInfo : m_cueInfos) {
        if (cueInfo.getType() == cueType) {
            return true;
        }
    }
    return false;
}

double CueInfoImporter::guessTimingOffsetMillis(const QString& filePath,
        const QString& fileType,
        const audio::SignalInfo& signalInfo) const {
    Q_UNUSED(filePath);
    Q_UNUSED(fileType);
    Q_UNUSED(signalInfo);
    return 0;
}

QList<CueInfo> CueInfoImporter::importCueInfosAndApplyTimingOffset(
        const QString& filePath, const QString& fileType, const audio::SignalInfo& signalInfo) {
    QList<CueInfo> cueInfos = m_cueInfos;
    if (cueInfos.isEmpty()) {
        return cueInfos;
    }
    const double timingOffsetMillis = guessTimingOffsetMillis(filePath, fileType, signalInfo);
    if (timingOffsetMillis != 0) {
        for (auto& cueInfo : cueInfos) {
            if (cueInfo.getStartPositionMillis()) {
                cueInfo.setStartPositionMillis(
                        *cueInfo.getStartPositionMillis() + timingOffsetMillis);
            }
            if (cueInfo.getEndPositionMillis()) {
                cueInfo.setEndPositionMillis(*cueInfo.getEndPositionMillis() + timingOffsetMillis);
            }
        }
    }
    return cueInfos;
}

}  // namespace kwelo
