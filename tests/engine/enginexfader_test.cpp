#include "engine/enginexfader.h"

#include <gtest/gtest.h>

namespace {

constexpr double kAdditive = 0.0;
constexpr double kPower = 1.0;

// Gains worked out by hand from the curves: additive left = 1 - p^T for
// p > 0, right = 1 - (-p)^T for p < 0; constant power shifts both by the
// calibration c (p c + c, p c - c), gives the weaker side 1 minus the
// stronger and normalises to left^2 + right^2 = 1.
TEST(EngineXfaderTest, CurvesGiveTheBusGains) {
    struct Case {
        const char* name;
        double position;
        double transform;
        double calibration;
        double mode;
        bool reverse;
        CSAMPLE_GAIN left;
        CSAMPLE_GAIN right;
    };
    const Case cases[] = {
            {"additive centre", 0.0, 1.0, 1.0, kAdditive, false, 1.0f, 1.0f},
            {"additive full left", -1.0, 1.0, 1.0, kAdditive, false, 1.0f, 0.0f},
            {"additive full right", 1.0, 1.0, 1.0, kAdditive, false, 0.0f, 1.0f},
            {"additive half right", 0.5, 1.0, 1.0, kAdditive, false, 0.5f, 1.0f},
            {"additive half left", -0.5, 1.0, 1.0, kAdditive, false, 1.0f, 0.5f},
            {"additive squared", 0.5, 2.0, 1.0, kAdditive, false, 0.75f, 1.0f},
            // 1 - 0.99^1000 = 1 - 4.3e-5: a cut curve
            {"additive cut near end", 0.99, 1000.0, 1.0, kAdditive, false, 0.999957f, 1.0f},
            {"additive cut at end", 1.0, 1000.0, 1.0, kAdditive, false, 0.0f, 1.0f},
            // any mode but 1 is additive
            {"mode 2 is additive", 0.5, 1.0, 0.5, 2.0, false, 0.5f, 1.0f},
            // c = 0.5: 0.5 and 0.5, normalised by sqrt(0.5)
            {"power centre T1", 0.0, 1.0, 0.5, kPower, false, 0.707107f, 0.707107f},
            // c = 2^-1/2: 1 - 0.5 each, the same normalisation
            {"power centre T2", 0.0, 2.0, 0.707107, kPower, false, 0.707107f, 0.707107f},
            // xl = 0.75, xr = -0.25: 0.25 and 0.75 over sqrt(0.625)
            {"power half right", 0.5, 1.0, 0.5, kPower, false, 0.316228f, 0.948683f},
            {"power half left", -0.5, 1.0, 0.5, kPower, false, 0.948683f, 0.316228f},
            {"power full left", -1.0, 1.0, 0.5, kPower, false, 1.0f, 0.0f},
            {"additive reversed", -1.0, 1.0, 1.0, kAdditive, true, 0.0f, 1.0f},
            {"additive reversed half", 0.5, 1.0, 1.0, kAdditive, true, 1.0f, 0.5f},
            {"power reversed", 0.5, 1.0, 0.5, kPower, true, 0.948683f, 0.316228f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSAMPLE_GAIN left = -1;
        CSAMPLE_GAIN right = -1;
        EngineXfader::getXfadeGains(
                c.position, c.transform, c.calibration, c.mode, c.reverse, &left, &right);
        EXPECT_NEAR(c.left, left, 1e-6);
        EXPECT_NEAR(c.right, right, 1e-6);
    }
}

TEST(EngineXfaderTest, PowerCalibrationIsTwoToTheMinusOneOverTheTransform) {
    EXPECT_DOUBLE_EQ(0.5, EngineXfader::getPowerCalibration(1.0));
    EXPECT_NEAR(0.7071068, EngineXfader::getPowerCalibration(2.0), 1e-7);
    EXPECT_NEAR(0.3149803, EngineXfader::getPowerCalibration(0.6), 1e-7);  // 2^(-5/3)
    EXPECT_NEAR(0.9993071, EngineXfader::getPowerCalibration(1000.0), 1e-7);
}

// Both constant-power gains stay on the unit circle over the whole travel
// for any steepness, with the calibration of that steepness.
TEST(EngineXfaderTest, ConstantPowerKeepsThePowerSumAtOne) {
    for (double transform : {0.6, 1.0, 3.0, 50.0, 1000.0}) {
        const double calibration = EngineXfader::getPowerCalibration(transform);
        for (int step = -20; step <= 20; ++step) {
            CSAMPLE_GAIN left = 0;
            CSAMPLE_GAIN right = 0;
            EngineXfader::getXfadeGains(
                    step / 20.0, transform, calibration, kPower, false, &left, &right);
            ASSERT_NEAR(1.0, left * left + right * right, 1e-5)
                    << "transform " << transform << " step " << step;
        }
    }
}

TEST(EngineXfaderTest, NullOutputsAreLeftAlone) {
    CSAMPLE_GAIN gain = 42.0f;
    EngineXfader::getXfadeGains(0.5, 1.0, 1.0, kAdditive, false, &gain, nullptr);
    EXPECT_EQ(42.0f, gain);
    EngineXfader::getXfadeGains(0.5, 1.0, 1.0, kAdditive, false, nullptr, &gain);
    EXPECT_EQ(42.0f, gain);
    EngineXfader::getXfadeGains(0.5, 1.0, 1.0, kAdditive, false, nullptr, nullptr);
}

}  // namespace
