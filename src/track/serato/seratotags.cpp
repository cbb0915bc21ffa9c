#include "track/serato/seratotags.h"

namespace kwelo {

BeatsImporterPointer SeratoTags::importBeats() const {
    return nullptr;
}

void SeratoTags::setBeats(const BeatsPointer& pBeats,
        const audio::SignalInfo& signalInfo,
        Duration duration,
        double timingOffsetMillis) {
    Q_UNUSED(pBeats);
    Q_UNUSED(signalInfo);
    Q_UNUSED(duration);
    Q_UNUSED(timingOffsetMillis);
}

std::unique_ptr<CueInfoImporter> SeratoTags::createCueInfoImporter() const {
    QList<CueInfo> cueInfos = getCueInfos();
    if (cueInfos.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<CueInfoImporter>(std::move(cueInfos));
}

QList<CueInfo> SeratoTags::getCueInfos() const {
    return {};
}

void SeratoTags::setCueInfos(const QList<CueInfo>& cueInfos, double timingOffsetMillis) {
    Q_UNUSED(cueInfos);
    Q_UNUSED(timingOffsetMillis);
}

std::optional<RgbColor::optional_t> SeratoTags::getTrackColor() const {
    return std::nullopt;
}

void SeratoTags::setTrackColor(const RgbColor::optional_t& color) {
    Q_UNUSED(color);
}

bool SeratoTags::isBpmLocked() const {
    return false;
}

void SeratoTags::setBpmLocked(bool bpmLocked) {
    Q_UNUSED(bpmLocked);
}

double SeratoTags::guessTimingOffsetMillis(
        const QString& filePath, const QString& fileType, const audio::SignalInfo& signalInfo) {
    Q_UNUSED(filePath);
    Q_UNUSED(fileType);
    Q_UNUSED(signalInfo);
    return 0;
}

}  // namespace kwelo
