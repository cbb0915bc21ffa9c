#pragma once

#include <QString>

#include "util/types.h"

// Crossfader curves: the gains of the left and right crossfader buses for a
// fader position, additive or constant power, with a steepness and an
// optional reversal. Stateless.
//
// Threads: any, the engine thread included; never blocks, allocates, frees
// or emits.
class EngineXfader final {
  public:
    EngineXfader() = delete;

    // The group of the crossfader settings and controls.
    static const QString kXfaderConfigKey;
    static constexpr double kTransformDefault = 1.0;
    static constexpr double kTransformMin = 0.6;
    static constexpr double kTransformMax = 1000.0;
    // "xFaderMode" values; any other value is additive.
    static constexpr double kAdditive = 0.0;
    static constexpr double kConstantPower = 1.0;

    // 2^(-1 / transform): with it both constant-power gains are 0.5 at the
    // centre before normalisation.
    static double getPowerCalibration(double transform);

    // position -1 full left .. +1 full right. Does nothing when either
    // output is null.
    static void getXfadeGains(double xfadePosition,
            double transform,
            double powerCalibration,
            double curve,
            bool reverse,
            CSAMPLE_GAIN* gain1,
            CSAMPLE_GAIN* gain2);
};
