#include "engine/enginexfader.h"

#include <algorithm>
#include <cmath>
#include <utility>

const QString EngineXfader::kXfaderConfigKey = QStringLiteral("[Mixer Profile]");

// static
double EngineXfader::getPowerCalibration(double transform) {
    return std::pow(2.0, -1.0 / transform);
}

// static
void EngineXfader::getXfadeGains(double xfadePosition,
        double transform,
        double powerCalibration,
        double curve,
        bool reverse,
        CSAMPLE_GAIN* gain1,
        CSAMPLE_GAIN* gain2) {
    if (gain1 == nullptr || gain2 == nullptr) {
        return;
    }
    const bool constantPower = curve == kConstantPower;
    // Constant power shifts each side's curve so both meet at the centre.
    const double xLeft =
            constantPower ? xfadePosition * powerCalibration + powerCalibration : xfadePosition;
    const double xRight =
            constantPower ? xfadePosition * powerCalibration - powerCalibration : xfadePosition;

    double right = xRight >= 0 ? 1.0 : 1.0 - std::pow(-xRight, transform);
    double left = xLeft > 0 ? 1.0 - std::pow(xLeft, transform) : 1.0;
    left = std::max(left, 0.0);
    right = std::max(right, 0.0);

    if (constantPower) {
        // The louder side keeps its gain, the other takes the rest; then
        // both are scaled onto the unit circle.
        if (right >= left) {
            left = 1.0 - right;
        } else {
            right = 1.0 - left;
        }
        const double norm = std::sqrt(left * left + right * right);
        left /= norm;
        right /= norm;
    }
    if (reverse) {
        std::swap(left, right);
    }
    *gain1 = static_cast<CSAMPLE_GAIN>(left);
    *gain2 = static_cast<CSAMPLE_GAIN>(right);
}
