#include "track/beatutils.h"

#include <QDebug>
#include <cmath>

#include "util/assert.h"

using kwelo::Bpm;
using kwelo::audio::FrameDiff_t;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

// The beat map stops placing beats this many frames before the next
// region's first beat, so that rounding never puts two beats together.
constexpr FrameDiff_t kMinBeatDistanceToNextRegion = 100;

// Bounds of the band the three rounding steps try first.
constexpr double kHalfStepBpmBelow = 85.0;
constexpr double kOneAndHalfStepBpmAbove = 127.0;

// The number of whole beats in a region.
int numberOfBeatsInRegion(const QVector<BeatUtils::ConstRegion>& regions, qsizetype i) {
    const double beats =
            (regions[i + 1].firstBeat - regions[i].firstBeat) / regions[i].beatLength + 0.5;
    if (!(beats >= 0 && beats < std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(beats);
}

// Nearest integer, halves away from zero; 0 for values no int holds.
double roundHalfAway(double value) {
    return std::round(value);
}

}  // namespace

// static
Bpm BeatUtils::calculateAverageBpm(
        int numberOfBeats, SampleRate sampleRate, FramePos lowerFrame, FramePos upperFrame) {
    const FrameDiff_t frames = upperFrame - lowerFrame;
    DEBUG_ASSERT(frames > 0);
    if (numberOfBeats < 1) {
        return Bpm();
    }
    return Bpm(60.0 * numberOfBeats * sampleRate.toDouble() / frames);
}

// static
QVector<BeatUtils::ConstRegion> BeatUtils::retrieveConstRegions(
        const QVector<FramePos>& coarseBeats, SampleRate sampleRate) {
    DEBUG_ASSERT(sampleRate.isValid());
    // Only strictly increasing positions: every region then has a positive
    // beat length.
    QVector<FramePos> beats;
    beats.reserve(coarseBeats.size());
    for (const FramePos& beat : coarseBeats) {
        if (beat.isValid() && (beats.isEmpty() || beat > beats.last())) {
            beats.append(beat);
        }
    }
    if (beats.size() < 2) {
        return {};
    }
    const FrameDiff_t maxPhaseError = kMaxSecsPhaseError * sampleRate.toDouble();
    const FrameDiff_t maxPhaseErrorSum = kMaxSecsPhaseErrorSum * sampleRate.toDouble();
    const qsizetype lastIndex = beats.size() - 1;
    qsizetype leftIndex = 0;
    qsizetype rightIndex = lastIndex;

    QVector<ConstRegion> constantRegions;
    while (leftIndex < lastIndex) {
        DEBUG_ASSERT(rightIndex > leftIndex);
        const FrameDiff_t meanBeatLength =
                (beats[rightIndex] - beats[leftIndex]) / (rightIndex - leftIndex);
        int outliersCount = 0;
        FramePos ironedBeat = beats[leftIndex];
        FrameDiff_t phaseErrorSum = 0;
        bool accepted = true;
        for (qsizetype i = leftIndex + 1; i <= rightIndex; ++i) {
            ironedBeat += meanBeatLength;
            const FrameDiff_t phaseError = ironedBeat - beats[i];
            phaseErrorSum += phaseError;
            if (std::abs(phaseError) > maxPhaseError) {
                outliersCount++;
                if (outliersCount > kMaxOutliersCount || i == leftIndex + 1) {
                    accepted = false;
                    break;
                }
            }
            if (std::abs(phaseErrorSum) > maxPhaseErrorSum) {
                accepted = false;
                break;
            }
        }
        if (accepted) {
            FrameDiff_t regionBorderError = 0;
            if (rightIndex > leftIndex + 2) {
                const FrameDiff_t firstBeatLength = beats[leftIndex + 1] - beats[leftIndex];
                const FrameDiff_t lastBeatLength = beats[rightIndex] - beats[rightIndex - 1];
                regionBorderError =
                        std::abs(firstBeatLength + lastBeatLength - (2 * meanBeatLength));
            }
            accepted = regionBorderError < maxPhaseError / 2;
        }
        // Two neighbouring beats always make a region, so every pass moves
        // on even when the limits are degenerate.
        if (accepted || rightIndex == leftIndex + 1) {
            constantRegions.append({beats[leftIndex], meanBeatLength});
            leftIndex = rightIndex;
            rightIndex = lastIndex;
        } else {
            rightIndex--;
        }
    }
    constantRegions.append({beats[lastIndex], 0});
    return constantRegions;
}

// static
Bpm BeatUtils::makeConstBpm(
        const QVector<ConstRegion>& constantRegions, SampleRate sampleRate, FramePos* pFirstBeat) {
    DEBUG_ASSERT(sampleRate.isValid());
    DEBUG_ASSERT(!constantRegions.isEmpty());
    if (constantRegions.size() < 2) {
        return Bpm();
    }
    const FrameDiff_t maxPhaseError = kMaxSecsPhaseError * sampleRate.toDouble();

    // The longest region; the earliest of equally long ones.
    qsizetype midRegionIndex = 0;
    FrameDiff_t longestRegionLength = 0;
    for (qsizetype i = 0; i < constantRegions.size() - 1; ++i) {
        const FrameDiff_t length = constantRegions[i + 1].firstBeat - constantRegions[i].firstBeat;
        if (length > longestRegionLength) {
            longestRegionLength = length;
            midRegionIndex = i;
        }
    }
    if (longestRegionLength == 0) {
        return Bpm();
    }
    FrameDiff_t longestRegionBeatLength = constantRegions[midRegionIndex].beatLength;
    int longestRegionNumberOfBeats = numberOfBeatsInRegion(constantRegions, midRegionIndex);
    if (longestRegionNumberOfBeats < 1) {
        return Bpm();
    }
    FrameDiff_t longestRegionBeatLengthMin =
            longestRegionBeatLength - (maxPhaseError / longestRegionNumberOfBeats);
    FrameDiff_t longestRegionBeatLengthMax =
            longestRegionBeatLength + (maxPhaseError / longestRegionNumberOfBeats);
    qsizetype startRegionIndex = midRegionIndex;

    // A region that agrees with the current band, and the span from or to
    // it, may narrow the band: the tempo over the longer span is more exact.
    const auto tryMerge = [&](qsizetype i, FrameDiff_t span) -> bool {
        const int numberOfBeats = numberOfBeatsInRegion(constantRegions, i);
        if (numberOfBeats < kMinRegionBeatCount) {
            return false;
        }
        const FrameDiff_t thisRegionBeatLengthMin =
                constantRegions[i].beatLength - (maxPhaseError / numberOfBeats);
        const FrameDiff_t thisRegionBeatLengthMax =
                constantRegions[i].beatLength + (maxPhaseError / numberOfBeats);
        if (!(longestRegionBeatLength > thisRegionBeatLengthMin &&
                    longestRegionBeatLength < thisRegionBeatLengthMax)) {
            return false;
        }
        const FrameDiff_t newLongestRegionBeatLengthMin =
                std::max(longestRegionBeatLengthMin, thisRegionBeatLengthMin);
        const FrameDiff_t newLongestRegionBeatLengthMax =
                std::min(longestRegionBeatLengthMax, thisRegionBeatLengthMax);
        const double maxNumberOfBeats = roundHalfAway(span / newLongestRegionBeatLengthMin);
        const double minNumberOfBeats = roundHalfAway(span / newLongestRegionBeatLengthMax);
        if (minNumberOfBeats != maxNumberOfBeats || !(minNumberOfBeats >= 1) ||
                minNumberOfBeats > std::numeric_limits<int>::max()) {
            // Ambiguous beat count.
            return false;
        }
        const int numberOfBeatsInSpan = static_cast<int>(minNumberOfBeats);
        const FrameDiff_t newBeatLength = span / numberOfBeatsInSpan;
        if (!(newBeatLength > longestRegionBeatLengthMin &&
                    newBeatLength < longestRegionBeatLengthMax)) {
            return false;
        }
        longestRegionBeatLength = newBeatLength;
        longestRegionNumberOfBeats = numberOfBeatsInSpan;
        longestRegionBeatLengthMin = newBeatLength - (maxPhaseError / numberOfBeatsInSpan);
        longestRegionBeatLengthMax = newBeatLength + (maxPhaseError / numberOfBeatsInSpan);
        return true;
    };

    for (qsizetype i = 0; i < midRegionIndex; ++i) {
        const FrameDiff_t span =
                constantRegions[midRegionIndex + 1].firstBeat - constantRegions[i].firstBeat;
        if (tryMerge(i, span)) {
            startRegionIndex = i;
            break;
        }
    }
    for (qsizetype i = constantRegions.size() - 2; i > midRegionIndex; --i) {
        const FrameDiff_t span =
                constantRegions[i + 1].firstBeat - constantRegions[startRegionIndex].firstBeat;
        if (tryMerge(i, span)) {
            break;
        }
    }

    const double framesPerMinute = 60.0 * sampleRate.toDouble();
    const Bpm minRoundBpm(framesPerMinute /
                          (longestRegionBeatLength + (maxPhaseError / longestRegionNumberOfBeats)));
    const Bpm maxRoundBpm(framesPerMinute /
                          (longestRegionBeatLength - (maxPhaseError / longestRegionNumberOfBeats)));
    const Bpm centerBpm(framesPerMinute / longestRegionBeatLength);
    const Bpm roundBpm = roundBpmWithinRange(minRoundBpm, centerBpm, maxRoundBpm);
    if (!roundBpm.isValid()) {
        return Bpm();
    }
    if (pFirstBeat) {
        const FrameDiff_t roundedBeatLength = framesPerMinute / roundBpm.value();
        *pFirstBeat = FramePos(
                std::fmod(constantRegions[startRegionIndex].firstBeat.value(), roundedBeatLength));
    }
    DEBUG_ASSERT(!pFirstBeat || pFirstBeat->isValid());
    return roundBpm;
}

// static
Bpm BeatUtils::roundBpmWithinRange(Bpm minBpm, Bpm centerBpm, Bpm maxBpm) {
    if (!minBpm.isValid() || !centerBpm.isValid() || !maxBpm.isValid()) {
        return centerBpm;
    }
    if (auto snapped = trySnap(minBpm, centerBpm, maxBpm, 1.0)) {
        return *snapped;
    }
    if (centerBpm.value() < kHalfStepBpmBelow) {
        if (auto snapped = trySnap(minBpm, centerBpm, maxBpm, 2.0)) {
            return *snapped;
        }
    }
    if (centerBpm.value() > kOneAndHalfStepBpmAbove) {
        if (auto snapped = trySnap(minBpm, centerBpm, maxBpm, 2.0 / 3.0)) {
            return *snapped;
        }
    }
    if (auto snapped = trySnap(minBpm, centerBpm, maxBpm, 3.0)) {
        return *snapped;
    }
    if (auto snapped = trySnap(minBpm, centerBpm, maxBpm, 12.0)) {
        return *snapped;
    }
    return centerBpm;
}

// static
std::optional<Bpm> BeatUtils::trySnap(Bpm minBpm, Bpm centerBpm, Bpm maxBpm, double stepsPerBpm) {
    const Bpm snappedBpm(roundHalfAway(centerBpm.value() * stepsPerBpm) / stepsPerBpm);
    if (snappedBpm.isValid() && snappedBpm > minBpm && snappedBpm < maxBpm) {
        return snappedBpm;
    }
    return std::nullopt;
}

// static
QVector<FramePos> BeatUtils::getBeats(const QVector<ConstRegion>& constantRegions) {
    QVector<FramePos> beats;
    if (constantRegions.isEmpty()) {
        return beats;
    }
    for (qsizetype i = 0; i < constantRegions.size() - 1; ++i) {
        const FramePos firstBeat = constantRegions[i].firstBeat;
        const FrameDiff_t beatLength = constantRegions[i].beatLength;
        const FramePos endPosition =
                constantRegions[i + 1].firstBeat - kMinBeatDistanceToNextRegion;
        beats.append(firstBeat);
        if (!(beatLength > 0) || !util_isfinite(beatLength)) {
            continue;
        }
        // Multiples instead of a running sum: no accumulated rounding.
        for (int k = 1;; ++k) {
            const FramePos beat = firstBeat + k * beatLength;
            if (!(beat < endPosition)) {
                break;
            }
            beats.append(beat);
        }
    }
    beats.append(constantRegions.last().firstBeat);
    return beats;
}

// static
FramePos BeatUtils::adjustPhase(
        FramePos firstBeat, Bpm bpm, SampleRate sampleRate, const QVector<FramePos>& beats) {
    if (!bpm.isValid()) {
        return firstBeat;
    }
    const FrameDiff_t beatLength = sampleRate.toDouble() * 60.0 / bpm.value();
    const FrameDiff_t startOffset = std::fmod(firstBeat.value(), beatLength);
    const FrameDiff_t maxPhaseError = kMaxSecsPhaseError * sampleRate.toDouble();
    FrameDiff_t offsetAdjust = 0;
    double offsetAdjustCount = 0;
    for (const FramePos& beat : beats) {
        if (!beat.isValid()) {
            continue;
        }
        FrameDiff_t offset = std::fmod(beat.value() - startOffset, beatLength);
        if (offset > beatLength / 2) {
            offset -= beatLength;
        }
        if (std::abs(offset) < maxPhaseError) {
            offsetAdjust += offset;
            offsetAdjustCount++;
        }
    }
    // No beat near the grid: nothing to adjust by.
    offsetAdjust = offsetAdjustCount > 0 ? offsetAdjust / offsetAdjustCount : 0;
    qDebug() << "adjusting phase by" << offsetAdjust;
    DEBUG_ASSERT(std::abs(offsetAdjust) < (kMaxSecsPhaseError * sampleRate.toDouble()));
    return firstBeat + offsetAdjust;
}
