#pragma once

#include "control/controlpotmeter.h"

// A gain knob starting at unity gain, which sits at the neutral parameter.
class ControlAudioTaperPot : public ControlPotmeter {
    Q_OBJECT
  public:
    ControlAudioTaperPot(const ConfigKey& key, double minDB, double maxDB, double neutralParameter);
};
