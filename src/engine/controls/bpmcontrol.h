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
    // Engine thread; never blocks or allocates. The beat fraction at a
    // position; 0 without beats.
    double getBeatDistance(kwelo::audio::FramePos) const {
        return 0.0;
    }
    // Engine thread; never blocks or allocates. What the sync side wants:
    // the phase to reach and the tempo to play at.
    void setTargetBeatDistance(double) {
    }
    void updateInstantaneousBpm(double) {
    }
    // Any thread; never blocks or allocates.
    void resetSyncAdjustment() {
    }
    // Engine thread; never blocks or allocates.
    void collectFeatures(GroupFeatureState*, double) const {
    }
};
