#pragma once

#include "engine/controls/enginecontrol.h"

// The deck's cue points. This one has none: a loaded track starts at its
// beginning, no jump is ever due and play is allowed whenever the deck can
// play; the cue control replaces it.
class CueControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    CueControl(const QString& group, UserSettingsPointer pConfig);
    ~CueControl() override;

    // Engine thread; never blocks or allocates. The next position at which a
    // jump cue fires (invalid: none) and, through pTarget, where to.
    virtual kwelo::audio::FramePos nextTrigger(bool reverse,
            kwelo::audio::FramePos currentPosition,
            kwelo::audio::FramePos* pTargetPosition,
            double framesToRead);

    // The loading thread. A new track starts at its beginning.
    void trackLoaded(TrackPointer pNewTrack) override;

    // The thread that changed "play" or the engine thread; never blocks or
    // allocates. The play state to show.
    bool updateIndicatorsAndModifyPlay(bool newPlay, bool oldPlay, bool playPossible);
    // Any thread; never blocks or allocates.
    void resetIndicators() {
    }
    // Engine thread; never blocks or allocates.
    void updateIndicators() {
    }

  signals:
    void loopRemove();

  public slots:
    void slotLoopReset() {
    }
    void slotLoopUpdated(kwelo::audio::FramePos, kwelo::audio::FramePos) {
    }
    void slotLoopEnabledChanged(bool) {
    }
};
