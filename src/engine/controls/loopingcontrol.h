#pragma once

#include "engine/controls/enginecontrol.h"

class RateControl;

// The deck's loops. This one never loops: there is no loop, no trigger and
// positions pass through unchanged; the loop controls replace it.
class LoopingControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    LoopingControl(const QString& group, UserSettingsPointer pConfig);
    ~LoopingControl() override;

    // GUI thread, at set-up.
    void setRateControl(RateControl* pRateControl) {
        m_pRateControl = pRateControl;
    }

    // Engine thread; never blocks or allocates. The next position at which
    // playback jumps (invalid: none) and, through pTarget, where to.
    virtual kwelo::audio::FramePos nextTrigger(bool reverse,
            kwelo::audio::FramePos currentPosition,
            kwelo::audio::FramePos* pTargetPosition);

    // Engine thread; never blocks or allocates.
    kwelo::audio::FramePos getTrackFrame() const {
        return playheadInfo().trackEndPosition;
    }
    // Engine thread; never blocks or allocates. Keeps a phase-corrected
    // position inside the active loop.
    kwelo::audio::FramePos getSyncPositionInsideLoop(
            kwelo::audio::FramePos requestedPlayPosition,
            kwelo::audio::FramePos syncedPlayPosition);
    // Engine thread; never blocks or allocates. Maps a position that ran
    // past the active loop or the track end back into it.
    kwelo::audio::FramePos adjustedPositionForCurrentLoopOrRepeat(
            kwelo::audio::FramePos currentPosition, bool reverse);
    // Engine thread; never blocks or allocates.
    bool isLoopingEnabled() const {
        return false;
    }
    // Engine thread; never blocks or allocates. Whether the active loop or
    // repeat was on before slip mode started (and no roll is active).
    bool loopWasEnabledBeforeSlipEnable() const {
        return false;
    }

    // Any thread; never blocks or allocates.
    void setBeatLoop(kwelo::audio::FramePos startPosition, bool enabled);
    void setLoop(kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition,
            bool enabled);

  signals:
    void loopReset();
    void loopUpdated(kwelo::audio::FramePos startPosition, kwelo::audio::FramePos endPosition);
    void loopEnabledChanged(bool enabled);

  public slots:
    void slotLoopRemove();

  private:
    RateControl* m_pRateControl = nullptr;
};
