#include "track/beatfactory.h"

#include <cmath>

#include "track/beatutils.h"
#include "track/subversion.h"
#include "util/assert.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

const QString BeatFactory::kRoundingVersion = QStringLiteral("V4");

// static
QString BeatFactory::getPreferredVersion(bool fixedTempo) {
    return fixedTempo ? kwelo::Beats::kBeatGridVersion2 : kwelo::Beats::kBeatMapVersion1;
}

// static
QString BeatFactory::getPreferredSubVersion(const QHash<QString, QString>& extraVersionInfo) {
    return kwelo::composeAnalysisSubVersion(extraVersionInfo,
            {QStringLiteral("rounding%1%2").arg(QStringLiteral("="), kRoundingVersion)});
}

// static
BeatsPointer BeatFactory::makePreferredBeats(const QVector<FramePos>& beats,
        const QHash<QString, QString>& extraVersionInfo,
        bool fixedTempo,
        SampleRate sampleRate) {
    DEBUG_ASSERT(sampleRate.isValid());
    const QVector<BeatUtils::ConstRegion> constantRegions =
            BeatUtils::retrieveConstRegions(beats, sampleRate);
    if (constantRegions.isEmpty()) {
        return nullptr;
    }
    const QString version = getPreferredVersion(fixedTempo);
    const QString subVersion = getPreferredSubVersion(extraVersionInfo);
    if (version == kwelo::Beats::kBeatGridVersion2) {
        FramePos firstBeat(0);
        const kwelo::Bpm constBpm =
                BeatUtils::makeConstBpm(constantRegions, sampleRate, &firstBeat);
        if (!firstBeat.isValid()) {
            qWarning() << "Failed to create beat grid: Invalid first beat";
            return nullptr;
        }
        if (!constBpm.isValid()) {
            // No tempo fits the regions: no grid.
            return nullptr;
        }
        firstBeat = BeatUtils::adjustPhase(firstBeat, constBpm, sampleRate, beats);
        // std::round rounds halves away from zero.
        firstBeat = FramePos(std::round(firstBeat.value()));
        return kwelo::Beats::fromConstTempo(sampleRate, firstBeat, constBpm, subVersion);
    }
    if (version == kwelo::Beats::kBeatMapVersion1) {
        const QVector<FramePos> regularBeats = BeatUtils::getBeats(constantRegions);
        return kwelo::Beats::fromBeatPositions(sampleRate, regularBeats, subVersion);
    }
    qDebug() << "ERROR: Could not determine what type of beatgrid to create.";
    return nullptr;
}
