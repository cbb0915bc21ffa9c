#pragma once

#include "control/controlpotmeter.h"
#include "effects/backends/effectmanifestparameter.h"

// A pot whose scaling follows the effect parameter it is bound to.
class ControlEffectKnob : public ControlPotmeter {
    Q_OBJECT
  public:
    explicit ControlEffectKnob(
            const ConfigKey& key, double dMinValue = 0.0, double dMaxValue = 1.0);

    // Any scaler but the five knob scalings leaves the behaviour unchanged.
    void setBehaviour(
            EffectManifestParameter::ValueScaler type, double dMinValue, double dMaxValue);
};
