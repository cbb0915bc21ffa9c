#pragma once

#include <memory>

#include "engine/controls/enginecontrol.h"

class BpmControl;
class ControlObject;

// The deck's speed. This one plays at the tempo ratio while playing and
// stands still while paused: no jog, scratch, nudge or reverse yet.
class RateControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    RateControl(const QString& group, UserSettingsPointer pConfig);
    ~RateControl() override;

    // GUI thread, at set-up.
    void setBpmControl(BpmControl* pBpmControl) {
        m_pBpmControl = pBpmControl;
    }

    // Engine thread; never blocks or allocates. The speed (track time per
    // real time, negative in reverse) for one callback; reports whether the
    // deck is scratched and whether it plays in reverse.
    double calculateSpeed(double baseRate,
            double tempoRatio,
            bool paused,
            std::size_t samplesPerBuffer,
            bool* pIsScratching,
            bool* pIsReverse);

    // Engine thread; never blocks or allocates. Playback jumped from trigger
    // to target inside one read.
    void notifyWrapAround(kwelo::audio::FramePos triggerPosition,
            kwelo::audio::FramePos targetPosition);

    // Any thread; never blocks or allocates.
    void resetPositionScratchController();

  private:
    BpmControl* m_pBpmControl = nullptr;
    std::unique_ptr<ControlObject> m_pRateRatio;
};
