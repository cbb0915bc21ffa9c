#pragma once

#include "control/controlpotmeter.h"

class ControlLinPotmeter : public ControlPotmeter {
    Q_OBJECT
  public:
    // A step or small step of 0 keeps the default step counts.
    explicit ControlLinPotmeter(const ConfigKey& key,
            double dMinValue = 0.0,
            double dMaxValue = 1.0,
            double dStep = 0,
            double dSmallStep = 0,
            bool allowOutOfBounds = false);
};
