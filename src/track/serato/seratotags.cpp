#include "track/serato/seratotags.h"

#include <atomic>

#include <QFile>
#include <QMap>
#include <QSet>

#include "mp3guessenc/mp3guessenc.h"
#include "track/serato/seratocueinfoimporter.h"
#include "util/assert.h"

namespace kwelo {

namespace {

// Serato numbers its saved loops from 0 and its hotcues from 0; loops come
// after the eight hotcues here.
constexpr int kFirstLoopIndex = 8;
constexpr int kNumSeratoHotcues = 8;
constexpr int kNumSeratoLoops = 8;
const QSet<int> kMarkersCueIndices = {0, 1, 2, 3, 4};

std::atomic<SeratoTags::PrimaryDecoderNameLookup> s_primaryDecoderNameLookup{nullptr};

// Which decoder reads an MP3 file first.
QString primaryDecoderNameForMp3(const QString& filePath) {
    if (const auto lookup = s_primaryDecoderNameLookup.load(std::memory_order_acquire)) {
        return lookup(filePath);
    }
#if defined(Q_OS_MACOS) || defined(Q_OS_IOS)
    return QStringLiteral("Apple CoreAudio");
#else
    return QStringLiteral("FFmpeg");
#endif
}

// Display names may carry the library's version after the name.
bool isDecoderNamed(const QString& displayName, QLatin1String name) {
    return displayName == name ||
            (displayName.startsWith(name) && displayName.size() > name.size() &&
                    displayName.at(name.size()) == QChar(' '));
}

// The index a cue description has in the combined map, or nothing when
// Serato cannot hold it.
std::optional<int> combinedIndex(const CueInfo& cueInfo) {
    const int index = *cueInfo.getHotCueIndex();
    if (index < 0 || index >= kNumSeratoHotcues) {
        return std::nullopt;
    }
    return cueInfo.getType() == CueType::Loop ? index + kFirstLoopIndex : index;
}

// The index for a log line: the number or "nullopt".
QString indexText(const std::optional<int>& index) {
    return index ? QString::number(*index) : QStringLiteral("nullopt");
}

}  // namespace

// static
bool SeratoTags::isCueInfoValid(const CueInfo& cueInfo) {
    VERIFY_OR_DEBUG_ASSERT(cueInfo.getHotCueIndex()) {
        return false;
    }
    if (cueInfo.getType() == CueType::Loop && cueInfo.getEndPositionMillis().value_or(0) == 0) {
        qWarning() << "Discard loop cue" << indexText(cueInfo.getHotCueIndex())
                   << "with length of 0";
        return false;
    }
    if (cueInfo.getType() == CueType::HotCue && cueInfo.getStartPositionMillis().value_or(0) == 0 &&
            (!cueInfo.getColor() || *cueInfo.getColor() == RgbColor(0x000000))) {
        qWarning() << "Discard black hot cue" << indexText(cueInfo.getHotCueIndex())
                   << "at position 0";
        return false;
    }
    return true;
}

BeatsImporterPointer SeratoTags::importBeats() const {
    if (!m_seratoBeatGrid.terminalMarker()) {
        return nullptr;
    }
    return std::make_shared<SeratoBeatsImporter>(
            m_seratoBeatGrid.nonTerminalMarkers(), m_seratoBeatGrid.terminalMarker());
}

void SeratoTags::setBeats(const BeatsPointer& pBeats,
        const audio::SignalInfo& signalInfo,
        Duration duration,
        double timingOffsetMillis) {
    m_seratoBeatGrid.setBeats(pBeats, signalInfo, duration, timingOffsetMillis);
}

std::unique_ptr<CueInfoImporter> SeratoTags::createCueInfoImporter() const {
    QList<CueInfo> cueInfos = getCueInfos();
    if (cueInfos.isEmpty()) {
        return nullptr;
    }
    return std::make_unique<SeratoCueInfoImporter>(std::move(cueInfos));
}

QList<CueInfo> SeratoTags::getCueInfos() const {
    QMap<int, CueInfo> cueMap;
    for (CueInfo cueInfo : m_seratoMarkers2.getCues()) {
        if (!isCueInfoValid(cueInfo)) {
            continue;
        }
        const auto index = combinedIndex(cueInfo);
        if (!index) {
            continue;
        }
        cueInfo.setHotCueIndex(*index);
        cueMap.insert(*index, cueInfo);
    }

    // The older tag, when it holds anything, decides the first five hotcues;
    // the labels only the newer one carries survive.
    const QList<CueInfo> markersCues = m_seratoMarkers.getCues();
    if (!markersCues.isEmpty()) {
        QSet<int> unsetIndices = kMarkersCueIndices;
        for (const CueInfo& cueInfo : markersCues) {
            if (!isCueInfoValid(cueInfo)) {
                continue;
            }
            const auto index = combinedIndex(cueInfo);
            if (!index) {
                continue;
            }
            CueInfo& combined = cueMap[*index];
            combined.setType(cueInfo.getType());
            combined.setStartPositionMillis(cueInfo.getStartPositionMillis());
            combined.setEndPositionMillis(cueInfo.getEndPositionMillis());
            combined.setHotCueIndex(*index);
            combined.setFlags(cueInfo.flags());
            combined.setColor(cueInfo.getColor());
            unsetIndices.remove(*index);
        }
        for (const int index : unsetIndices) {
            cueMap.remove(index);
        }
    }

    QList<CueInfo> cueInfos;
    cueInfos.reserve(cueMap.size());
    for (const CueInfo& cueInfo : std::as_const(cueMap)) {
        qDebug() << "SeratoTags::getCueInfos" << cueInfo;
        cueInfos.append(cueInfo);
    }
    return cueInfos;
}

void SeratoTags::setCueInfos(const QList<CueInfo>& cueInfos, double timingOffsetMillis) {
    QList<CueInfo> seratoCueInfos;
    for (const CueInfo& cueInfo : cueInfos) {
        if (!cueInfo.getHotCueIndex() || !cueInfo.getStartPositionMillis()) {
            continue;
        }
        CueInfo newCueInfo(cueInfo);
        newCueInfo.setStartPositionMillis(*cueInfo.getStartPositionMillis() - timingOffsetMillis);
        if (cueInfo.getEndPositionMillis()) {
            newCueInfo.setEndPositionMillis(*cueInfo.getEndPositionMillis() - timingOffsetMillis);
        }
        const int index = *cueInfo.getHotCueIndex();
        switch (cueInfo.getType()) {
            case CueType::HotCue:
                if (index < 0 || index >= kNumSeratoHotcues) {
                    continue;
                }
                break;
            case CueType::Loop:
                if (!cueInfo.getEndPositionMillis()) {
                    qWarning() << "Loop Cue" << index << "has no end position";
                    DEBUG_ASSERT(false);
                    continue;
                }
                if (index < kFirstLoopIndex || index >= kFirstLoopIndex + kNumSeratoLoops) {
                    continue;
                }
                newCueInfo.setHotCueIndex(index - kFirstLoopIndex);
                break;
            default:
                qWarning() << "Skipping incompatible cue type";
                continue;
        }
        seratoCueInfos.append(newCueInfo);
    }
    m_seratoMarkers.setCues(seratoCueInfos);
    m_seratoMarkers2.setCues(seratoCueInfos);
}

std::optional<RgbColor::optional_t> SeratoTags::getTrackColor() const {
    std::optional<SeratoStoredTrackColor> storedColor = m_seratoMarkers.getTrackColor();
    if (!storedColor) {
        storedColor = m_seratoMarkers2.getTrackColor();
    }
    if (!storedColor) {
        return std::nullopt;
    }
    return storedColor->toDisplayedColor();
}

void SeratoTags::setTrackColor(const RgbColor::optional_t& color) {
    const SeratoStoredTrackColor storedColor = SeratoStoredTrackColor::fromDisplayedColor(color);
    m_seratoMarkers.setTrackColor(storedColor);
    m_seratoMarkers2.setTrackColor(storedColor);
}

bool SeratoTags::isBpmLocked() const {
    return m_seratoMarkers2.isBpmLocked();
}

void SeratoTags::setBpmLocked(bool bpmLocked) {
    m_seratoMarkers2.setBpmLocked(bpmLocked);
}

// static
double SeratoTags::guessTimingOffsetMillis(
        const QString& filePath, const QString& fileType, const audio::SignalInfo& signalInfo) {
    // Only MP3 decoders disagree about where the audio begins.
    if (fileType != QLatin1String("mp3")) {
        return 0;
    }
    return guessTimingOffsetMillisForDecoder(
            filePath, primaryDecoderNameForMp3(filePath), signalInfo.getSampleRate());
}

// static
void SeratoTags::setPrimaryDecoderNameLookup(PrimaryDecoderNameLookup lookup) {
    s_primaryDecoderNameLookup.store(lookup, std::memory_order_release);
}

// static
double SeratoTags::guessTimingOffsetMillisForDecoder(
        const QString& filePath, const QString& primaryDecoderName, audio::SampleRate sampleRate) {
    VERIFY_OR_DEBUG_ASSERT(!primaryDecoderName.isEmpty()) {
        return 0;
    }
    double timingOffset = 0;
    bool timingOffsetGuessed = false;
    if (isDecoderNamed(primaryDecoderName, QLatin1String("Apple CoreAudio"))) {
        const int timingShiftCase =
                mp3guessenc_timing_shift_case(QFile::encodeName(filePath).constData());
        switch (timingShiftCase) {
            case 1:
                timingOffset = -12;
                timingOffsetGuessed = true;
                break;
            case 2:
                timingOffset = -40;
                timingOffsetGuessed = true;
                break;
            case 3:
            case 4:
                timingOffset = -60;
                timingOffsetGuessed = true;
                break;
            default:
                break;
        }
    }
    if (isDecoderNamed(primaryDecoderName, QLatin1String("FFmpeg"))) {
        DEBUG_ASSERT(!timingOffsetGuessed);
        DEBUG_ASSERT(timingOffset == 0);
        switch (sampleRate.value()) {
            case 48000:
                timingOffset = -24;
                timingOffsetGuessed = true;
                break;
            case 44100:
                timingOffset = -26;
                timingOffsetGuessed = true;
                break;
            default:
                qWarning() << "Unknown timing offset for Serato tags with sample rate"
                           << sampleRate.value();
                break;
        }
    }
    if (timingOffsetGuessed) {
        qDebug() << "Detected timing offset" << timingOffset << "using" << primaryDecoderName
                 << "for MP3 file" << filePath;
    } else {
        qDebug() << "Unknown timing offset" << 0 << "using" << primaryDecoderName << "for MP3 file"
                 << filePath;
    }
    return timingOffset;
}

}  // namespace kwelo
