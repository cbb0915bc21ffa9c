#pragma once

// Description of one effect parameter. Only the knob scaling is needed so far.
class EffectManifestParameter {
  public:
    // How a knob maps its travel onto the parameter's range.
    enum class ValueScaler : int {
        None = 0,
        Linear = 1,
        LinearInverse = 2,
        Logarithmic = 3,
        LogarithmicInverse = 4,
        Integral = 5,
        Toggle = 6,
    };
};
