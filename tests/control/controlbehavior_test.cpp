#include "control/controlbehavior.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/logcapture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(ControlBehaviorTest, PotMidiAndParameterTable) {
    ControlPotmeterBehavior pot(0.0, 1.0, false);
    struct Case {
        double midi;
        double parameter;
    };
    // The centre has a MIDI value of its own; both ends are exact.
    for (const Case& c : {Case{0, 0.0}, Case{64, 0.5}, Case{127, 1.0}, Case{32, 0.25}}) {
        SCOPED_TRACE(c.midi);
        EXPECT_EQ(c.parameter, pot.midiToParameter(c.midi));
    }
    struct ToMidi {
        double value;
        double midi;
    };
    for (const ToMidi& c : {ToMidi{0.0, 0}, ToMidi{0.25, 32}, ToMidi{0.5, 64}, ToMidi{0.75, 95.5},
                 ToMidi{1.0, 127}}) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(c.midi, pot.valueToMidiParameter(c.value));
    }
    // MIDI to parameter and back lands on the same MIDI value.
    for (int m = 0; m <= 127; ++m) {
        EXPECT_NEAR(m, pot.valueToMidiParameter(pot.parameterToValue(pot.midiToParameter(m))), 1e-9)
                << m;
    }
}

TEST(ControlBehaviorTest, PotFilterClampsUnlessOutOfBoundsAllowed) {
    struct Case {
        bool allowOutOfBounds;
        double set;
        double stored;
        double parameter;
    };
    const Case cases[] = {
            {false, 3, 1, 1},
            {false, -3, -1, 0},
            {false, 0, 0, 0.5},
            {false, kNaN, -1, 0},
            {true, 3, 3, 1},
            {true, -3, -3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allowOutOfBounds << " " << c.set);
        ControlPotmeterBehavior pot(-1.0, 1.0, c.allowOutOfBounds);
        double value = c.set;
        EXPECT_TRUE(pot.setFilter(&value));
        if (std::isnan(c.stored)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(c.stored, value);
        }
        EXPECT_EQ(c.parameter, pot.valueToParameter(value));
    }
    // Parameters are extrapolated, not clamped; the filter clamps on set.
    ControlPotmeterBehavior pot(-1.0, 1.0, false);
    EXPECT_EQ(3.0, pot.parameterToValue(2.0));
}

TEST(ControlBehaviorTest, ZeroRangePots) {
    ControlPotmeterBehavior pot(2.0, 2.0, false);
    ControlLinInvPotmeterBehavior inv(2.0, 2.0, false);
    ControlLogPotmeterBehavior log(2.0, 2.0, -40);
    ControlLogInvPotmeterBehavior logInv(2.0, 2.0, -40);
    for (double v : {-5.0, 2.0, 7.0}) {
        EXPECT_EQ(0.0, pot.valueToParameter(v));
        EXPECT_EQ(1.0, inv.valueToParameter(v));
        EXPECT_EQ(0.0, log.valueToParameter(v));
        EXPECT_EQ(1.0, logInv.valueToParameter(v));
    }
    EXPECT_EQ(2.0, pot.parameterToValue(0.7));
}

TEST(ControlBehaviorTest, LinearInversePot) {
    ControlLinInvPotmeterBehavior pot(0.0, 4.0, false);
    EXPECT_EQ(1.0, pot.valueToParameter(0.0));
    EXPECT_EQ(0.0, pot.valueToParameter(4.0));
    EXPECT_EQ(0.75, pot.valueToParameter(1.0));
    EXPECT_EQ(4.0, pot.parameterToValue(0.0));
    EXPECT_EQ(1.0, pot.parameterToValue(0.75));
}

TEST(ControlBehaviorTest, LogPotTable) {
    ControlLogPotmeterBehavior pot(0.0, 1.0, -40);
    struct Case {
        double value;
        double parameter;
    };
    const Case cases[] = {
            {0.0, 0.0}, {1.0, 1.0}, {0.5, 1 + 20 * std::log10(0.505) / 40},  // about 0.8516
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(c.parameter, pot.valueToParameter(c.value), 1e-12);
        EXPECT_NEAR(c.value, pot.parameterToValue(c.parameter), 1e-12);
    }
    EXPECT_NEAR(0.8516, pot.valueToParameter(0.5), 1e-4);
    // The inverse kind mirrors the parameter.
    ControlLogInvPotmeterBehavior inv(0.0, 1.0, -40);
    EXPECT_NEAR(1.0 - 0.8516, inv.valueToParameter(0.5), 1e-4);
    EXPECT_NEAR(1.0, inv.parameterToValue(0.0), 1e-12);
    EXPECT_NEAR(0.0, inv.parameterToValue(1.0), 1e-12);
    EXPECT_NEAR(0.5, inv.parameterToValue(inv.valueToParameter(0.5)), 1e-12);
}

TEST(ControlBehaviorTest, LogPotWithNonNegativeMinDbFallsBackToMinusOne) {
    kwelo::test::LogCapture capture;
    ControlLogPotmeterBehavior pot(0.0, 1.0, 0.0);
    int warnings = 0;
    for (const auto& message : capture.messages()) {
        if (message.text.contains(QLatin1String("minDB must be negative"))) {
            ++warnings;
        }
    }
    EXPECT_EQ(1, warnings);
    // -1 dB at parameter 0: the mid value gives 1 + 20 log10(y) with
    // y = 0.5 * 10^(-1/20) + 0.5.
    const double y = 0.5 * std::pow(10.0, -0.05) + 0.5;
    EXPECT_NEAR(1 + 20 * std::log10(y), pot.valueToParameter(0.5), 1e-12);
    EXPECT_NEAR(0.0, pot.valueToParameter(0.0), 1e-12);
    EXPECT_NEAR(1.0, pot.parameterToValue(1.0), 1e-12);
    EXPECT_NEAR(0.0, pot.parameterToValue(0.0), 1e-12);
}

TEST(ControlBehaviorTest, AudioTaperTable) {
    ControlAudioTaperPotBehavior pot(-12, 12, 0.5);
    const double maxGain = std::pow(10.0, 12 * 0.05);
    struct Case {
        double value;
        double parameter;
    };
    for (const Case& c : {Case{1.0, 0.5}, Case{0.0, 0.0}, Case{-1.0, 0.0}, Case{kNaN, 0.0},
                 Case{maxGain, 1.0}, Case{10.0, 1.0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.parameter, pot.valueToParameter(c.value));
    }
    EXPECT_EQ(1.0, pot.parameterToValue(0.5));
    EXPECT_EQ(0.0, pot.parameterToValue(0.0));
    EXPECT_DOUBLE_EQ(maxGain, pot.parameterToValue(1.0));
    // dB-linear halves: +6 dB at 0.75, -6 dB at 0.25.
    EXPECT_NEAR(std::pow(10.0, 6.0 / 20), pot.parameterToValue(0.75), 1e-12);
    EXPECT_NEAR(0.75, pot.valueToParameter(std::pow(10.0, 6.0 / 20)), 1e-12);
    EXPECT_NEAR(0.25, pot.valueToParameter(pot.parameterToValue(0.25)), 1e-12);
    // MIDI: 64 is exactly neutral, the halves are m/128 and (m-1)/126.
    EXPECT_EQ(0.5, pot.midiToParameter(64));
    EXPECT_EQ(0.0, pot.midiToParameter(0));
    EXPECT_DOUBLE_EQ(1.0, pot.midiToParameter(127));
    EXPECT_DOUBLE_EQ(32.0 / 128, pot.midiToParameter(32));
    EXPECT_DOUBLE_EQ(95.0 / 126, pot.midiToParameter(96));
    EXPECT_DOUBLE_EQ(64.0, pot.valueToMidiParameter(1.0));
    // Filter clamps to 0 .. 10^(12/20).
    double value = 100;
    pot.setFilter(&value);
    EXPECT_DOUBLE_EQ(maxGain, value);
}

TEST(ControlBehaviorTest, AudioTaperMidiRoundTripsForOddNeutral) {
    // A neutral parameter that is no whole MIDI step is moved to the next:
    // for 0.3 the lower segment ends at MIDI 39 and the upper one starts at
    // 38.1 + 0.9 * 0.7 / 0.3 = 40.2, where unity gain sits.
    ControlAudioTaperPotBehavior pot(-20, 6, 0.3);
    for (int m = 0; m <= 127; ++m) {
        if (m >= 39 && m <= 40) {
            continue;
        }
        const double parameter = pot.midiToParameter(m);
        EXPECT_NEAR(m, pot.valueToMidiParameter(pot.parameterToValue(parameter)), 1e-9) << m;
    }
    EXPECT_NEAR(40.2, pot.valueToMidiParameter(1.0), 1e-9);
    EXPECT_NEAR(0.3, pot.midiToParameter(40.2), 1e-12);
}

TEST(ControlBehaviorTest, AudioTaperWithNeutralAtTop) {
    ControlAudioTaperPotBehavior pot(-20, 0, 1);
    EXPECT_EQ(1.0, pot.parameterToValue(1.0));
    EXPECT_EQ(1.0, pot.valueToParameter(1.0));
    for (double m : {0.0, 10.0, 64.0, 127.0}) {
        EXPECT_EQ(m * 0.007874015748031496, pot.midiToParameter(m)) << m;
    }
    EXPECT_DOUBLE_EQ(127.0, pot.valueToMidiParameter(1.0));
}

TEST(ControlBehaviorTest, TTRotaryTable) {
    ControlTTRotaryBehavior rotary;
    struct Case {
        double parameter;
        double value;
    };
    for (const Case& c : {Case{0.5, 0.0}, Case{1.0, 64.0}, Case{0.0, -64.0}, Case{0.75, 16.0}}) {
        SCOPED_TRACE(c.parameter);
        EXPECT_EQ(c.value, rotary.parameterToValue(c.parameter));
    }
    // MIDI centre 64 lands just above 0.
    const double centre = rotary.parameterToValue(rotary.midiToParameter(64));
    EXPECT_GT(centre, 0.0);
    EXPECT_LT(centre, 0.01);
    EXPECT_NEAR(264.0, rotary.valueToMidiParameter(1.0), 1e-9);
    EXPECT_NEAR(64.0, rotary.valueToMidiParameter(0.0), 1e-9);
}

TEST(ControlBehaviorTest, EncoderPassesStepsThrough) {
    ControlEncoderBehavior encoder;
    EXPECT_EQ(-3.0, encoder.midiToParameter(-3.0));
    EXPECT_EQ(5.0, encoder.valueToMidiParameter(5.0));
    EXPECT_EQ(0.25, encoder.valueToParameter(0.25));
}

TEST(ControlBehaviorTest, NumericDefaults) {
    ControlNumericBehavior behavior;
    EXPECT_EQ(1.0, behavior.midiToParameter(127));
    EXPECT_EQ(63.5, behavior.valueToMidiParameter(0.5));
    double value = 42;
    EXPECT_TRUE(behavior.setFilter(&value));
    EXPECT_EQ(42, value);
}

TEST(ControlBehaviorTest, SteppedIntCarriesSmallMoves) {
    ControlLinSteppedIntPotBehavior pot(0.0, 10.0, false);
    struct Step {
        double parameter;
        double value;
    };
    // 0.02 keeps a carry; 0.04 adds it (0.06 -> 0.6 -> 1) and resets the
    // last parameter to 0.1.
    const Step steps[] = {
            {0.02, 0}, {0.04, 1}, {0.1, 1},  // equal to the last parameter: plain nearest value
            {0.13, 1},                       // carry +0.03
            {0.11, 1},                       // +0.01 plus the carry: 0.14 -> 1.4 -> 1, carry 0.04
            {0.16, 2},                       // +0.06 plus the carry: 0.2 -> 2
            {0.17, 2},                       // below the new last parameter 0.2: carry -0.03
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.parameter);
        EXPECT_EQ(s.value, pot.parameterToValue(s.parameter));
    }
    // Whole-number range from fractional bounds, halves away from zero.
    ControlLinSteppedIntPotBehavior rounded(-2.5, 3.4, false);
    EXPECT_EQ(-3.0, rounded.minValue());
    EXPECT_EQ(3.0, rounded.maxValue());
}

TEST(ControlBehaviorTest, SteppedIntCarryResetsOnDirectionChange) {
    ControlLinSteppedIntPotBehavior pot(0.0, 10.0, false);
    EXPECT_EQ(5, pot.parameterToValue(0.5));
    EXPECT_EQ(5, pot.parameterToValue(0.53));  // carry +0.03
    // A move down drops the upward carry (kept, it would give +0.01).
    EXPECT_EQ(5, pot.parameterToValue(0.48));  // carry -0.02
    // Down again: -0.04 plus the downward carry is -0.06 -> 4.4 -> 4.
    EXPECT_EQ(4, pot.parameterToValue(0.46));
}

}  // namespace
