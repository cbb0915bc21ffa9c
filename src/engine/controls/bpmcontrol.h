#pragma once

#include "engine/controls/enginecontrol.h"

// The deck's tempo and beat phase. This one knows no beats: no BPM, no phase
// correction, a rate ratio of 1; the BPM control replaces it.
class BpmControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    BpmControl(const QString& group, UserSettingsPointer pConfig);
    ~BpmControl() override;

    // Engine thread; never blocks or allocates.
    kwelo::audio::FramePos getBeatMatchPosition(kwelo::audio::FramePos thisPosition,
            bool respectLoops,
            bool playing);
    // Any thread; never blocks or allocates.
    double getRateRatio() const {
        return 1.0;
    }
    // Any thread; never blocks or allocates. 0: no tempo known.
    double getBpm() const {
        return 0.0;
    }
    // Any thread; never blocks or allocates. 0: no tempo known.
    double getLocalBpm() const {
        return 0.0;
    }
    // Any thread; never blocks or allocates.
    double getUserOffset() const {
        return 0.0;
    }
    // Engine thread; never blocks or allocates.
    void updateLocalBpm() {
    }
    // Engine thread; never blocks or allocates. The beat fraction the deck
    // is at; 0 without beats.
    double updateBeatDistance() {
        return 0.0;
    }
    // Engine thread; never blocks or allocates.
    void collectFeatures(GroupFeatureState*, double) const {
    }

    // The beats around a position: previous and next beat, the beat length
    // in frames and the fraction of it before the position. Any out pointer
    // may be null. False when the beats around the position are not known.
    // Any thread; looking up allocates nothing.
    static bool getBeatContext(const BeatsPointer& pBeats,
            kwelo::audio::FramePos position,
            kwelo::audio::FramePos* pPrevBeat,
            kwelo::audio::FramePos* pNextBeat,
            double* pBeatLength,
            double* pBeatPercentage);
    // The same from known beats; false when either is invalid.
    static bool getBeatContextNoLookup(kwelo::audio::FramePos position,
            kwelo::audio::FramePos prevBeat,
            kwelo::audio::FramePos nextBeat,
            double* pBeatLength,
            double* pBeatPercentage);
};
