#pragma once

#include <QHash>
#include <QString>
#include <QVector>
#include <optional>

#include "audio/frame.h"
#include "audio/types.h"
#include "track/bpm.h"

// Turns the raw beat positions of a beat detector into stretches of
// constant tempo, one rounded tempo and a phase-corrected first beat, or
// regularised positions for a beat map. Stateless and reentrant.
class BeatUtils final {
  public:
    // One stretch of constant tempo. A list of regions ends with an end
    // marker: the last input position with beat length 0.
    struct ConstRegion {
        kwelo::audio::FramePos firstBeat;
        kwelo::audio::FrameDiff_t beatLength;
    };

    // The largest distance of a single beat from the ideal grid.
    static constexpr double kMaxSecsPhaseError = 0.025;
    // The largest absolute sum of signed phase errors in one region.
    static constexpr double kMaxSecsPhaseErrorSum = 0.1;
    // Outlier beats tolerated per region.
    static constexpr int kMaxOutliersCount = 1;
    // Regions shorter than this take no part in the tempo merge.
    static constexpr int kMinRegionBeatCount = 16;

    // 60 x beats x sample rate / (upper - lower); invalid below 1 beat.
    static kwelo::Bpm calculateAverageBpm(int numberOfBeats,
            kwelo::audio::SampleRate sampleRate,
            kwelo::audio::FramePos lowerFrame,
            kwelo::audio::FramePos upperFrame);

    // Stretches of the detected beats (ascending) whose beats lie within
    // the phase-error limits of their mean spacing; empty for fewer than
    // two usable positions. Positions that are invalid or not above their
    // predecessor are left out.
    static QVector<ConstRegion> retrieveConstRegions(
            const QVector<kwelo::audio::FramePos>& coarseBeats,
            kwelo::audio::SampleRate sampleRate);

    // One rounded tempo for the longest region, widened by the regions that
    // agree with it; writes the phase of that region's first beat through
    // `pFirstBeat`. Invalid (and `pFirstBeat` untouched) when nothing fits.
    static kwelo::Bpm makeConstBpm(const QVector<ConstRegion>& constantRegions,
            kwelo::audio::SampleRate sampleRate,
            kwelo::audio::FramePos* pFirstBeat);

    // The simplest tempo strictly inside (lowest, highest): whole, half (below
    // 85), multiples of 1.5 (above 127), thirds or twelfths of a BPM; the
    // centre when none fits.
    static kwelo::Bpm roundBpmWithinRange(
            kwelo::Bpm minBpm, kwelo::Bpm centerBpm, kwelo::Bpm maxBpm);

    // The centre rounded to 1/stepsPerBpm when strictly inside the range.
    static std::optional<kwelo::Bpm> trySnap(
            kwelo::Bpm minBpm, kwelo::Bpm centerBpm, kwelo::Bpm maxBpm, double stepsPerBpm);

    // Evenly spaced beats of every region and the last input position.
    static QVector<kwelo::audio::FramePos> getBeats(const QVector<ConstRegion>& constantRegions);

    // The first beat moved by the mean offset of the detected beats that lie
    // within kMaxSecsPhaseError of the grid (by 0 when none does).
    static kwelo::audio::FramePos adjustPhase(kwelo::audio::FramePos firstBeat,
            kwelo::Bpm bpm,
            kwelo::audio::SampleRate sampleRate,
            const QVector<kwelo::audio::FramePos>& beats);
};
