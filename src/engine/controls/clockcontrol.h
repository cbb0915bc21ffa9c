#pragma once

#include "engine/controls/enginecontrol.h"

// The deck's beat indicator. This one shows nothing: the clock control
// replaces it.
class ClockControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    ClockControl(const QString& group, UserSettingsPointer pConfig);
    ~ClockControl() override;

    // Engine thread; never blocks or allocates.
    void updateIndicators(double, kwelo::audio::FramePos, kwelo::audio::SampleRate) {
    }
};
