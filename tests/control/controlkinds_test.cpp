#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "control/controlaudiotaperpot.h"
#include "control/controleffectknob.h"
#include "control/controlencoder.h"
#include "control/controlindicator.h"
#include "control/controlindicatortimer.h"
#include "control/controllinpotmeter.h"
#include "control/controlpotmeter.h"
#include "control/controlpushbutton.h"
#include "control/controlttrotary.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"

namespace {

using ButtonMode = kwelo::control::ButtonMode;
using namespace std::chrono_literals;

std::chrono::steady_clock::time_point s_now;

std::chrono::steady_clock::time_point testNow() {
    return s_now;
}

// Drives the long-press window with a clock the test moves by hand.
class ControlPushButtonTest : public testing::Test {
  protected:
    void SetUp() override {
        s_now = std::chrono::steady_clock::time_point{} + 1h;
        ControlPushButtonBehavior::setClockForTesting(&testNow);
    }
    void TearDown() override {
        ControlPushButtonBehavior::setClockForTesting(nullptr);
    }

    enum class Ev { Press, Release, NoteOffHigh, NoteOnZero, NaNValue };
    struct Step {
        std::chrono::milliseconds after;
        Ev event;
        double expected;
    };

    static void run(ControlPushButton* pButton, const std::vector<Step>& steps) {
        int index = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(index++);
            s_now += step.after;
            switch (step.event) {
                case Ev::Press:
                    pButton->setValueFromMidi(MidiOpCode::NoteOn, 127);
                    break;
                case Ev::Release:
                    pButton->setValueFromMidi(MidiOpCode::NoteOff, 0);
                    break;
                case Ev::NoteOffHigh:
                    pButton->setValueFromMidi(MidiOpCode::NoteOff, 127);
                    break;
                case Ev::NoteOnZero:
                    pButton->setValueFromMidi(MidiOpCode::NoteOn, 0);
                    break;
                case Ev::NaNValue:
                    pButton->setValueFromMidi(
                            MidiOpCode::ControlChange, std::numeric_limits<double>::quiet_NaN());
                    break;
            }
            EXPECT_EQ(step.expected, pButton->get());
        }
    }
};

TEST_F(ControlPushButtonTest, ModeSequences) {
    struct Case {
        const char* name;
        ButtonMode mode;
        int states;
        double start;
        std::vector<Step> steps;
    };
    const Case cases[] = {
            {"push", ButtonMode::Push, 2, 0,
                    {{0ms, Ev::Press, 1}, {10ms, Ev::Release, 0}, {0ms, Ev::Press, 1},
                            {0ms, Ev::NoteOffHigh, 0}, {0ms, Ev::Press, 1},
                            {0ms, Ev::NoteOnZero, 0}, {0ms, Ev::Press, 1}, {0ms, Ev::NaNValue, 0}}},
            {"trigger", ButtonMode::Trigger, 2, 0, {{0ms, Ev::Press, 1}, {500ms, Ev::Release, 0}}},
            {"toggle 3", ButtonMode::Toggle, 3, 0,
                    {{0ms, Ev::Press, 1}, {0ms, Ev::Release, 1}, {0ms, Ev::Press, 2},
                            {0ms, Ev::Release, 2}, {0ms, Ev::Press, 0}, {0ms, Ev::Press, 1}}},
            {"toggle 1 does nothing", ButtonMode::Toggle, 1, 0,
                    {{0ms, Ev::Press, 0}, {0ms, Ev::Release, 0}}},
            {"long press latching, short press", ButtonMode::LongPressLatching, 2, 0,
                    {{0ms, Ev::Press, 1}, {100ms, Ev::Release, 0}}},
            {"long press latching, long press", ButtonMode::LongPressLatching, 2, 0,
                    {{0ms, Ev::Press, 1}, {400ms, Ev::Release, 1}}},
            {"long press latching, exactly 300 ms is long", ButtonMode::LongPressLatching, 2, 0,
                    {{0ms, Ev::Press, 1}, {300ms, Ev::Release, 1}}},
            {"long press latching, wrap is not stepped back", ButtonMode::LongPressLatching, 2, 1,
                    {{0ms, Ev::Press, 0}, {100ms, Ev::Release, 0}}},
            {"long press latching 3 states", ButtonMode::LongPressLatching, 3, 0,
                    {{0ms, Ev::Press, 1}, {500ms, Ev::Release, 1}, {0ms, Ev::Press, 2},
                            {50ms, Ev::Release, 1}}},
            {"power window, short press latches", ButtonMode::PowerWindow, 2, 0,
                    {{0ms, Ev::Press, 1}, {299ms, Ev::Release, 1}, {1s, Ev::Press, 0},
                            {10ms, Ev::Release, 0}}},
            {"power window, long press is momentary", ButtonMode::PowerWindow, 2, 0,
                    {{0ms, Ev::Press, 1}, {301ms, Ev::Release, 0}}},
            {"power window with 3 states acts as push", ButtonMode::PowerWindow, 3, 0,
                    {{0ms, Ev::Press, 1}, {10ms, Ev::Release, 0}}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlPushButton button(ConfigKey("[TestButtonModes]", QString::number(index++)));
        button.setBehavior(c.mode, c.states);
        button.set(c.start);
        run(&button, c.steps);
    }
}

TEST_F(ControlPushButtonTest, ToggleWithFourStatesAndUnchangedModeKeepsBehavior) {
    ControlPushButton button(ConfigKey("[TestButton]", "cycle"));
    button.setButtonMode(ButtonMode::Toggle);
    button.setStates(4);
    EXPECT_EQ(ButtonMode::Toggle, button.getButtonMode());
    EXPECT_EQ(4, button.getNumStates());
    run(&button,
            {{0ms, Ev::Press, 1}, {0ms, Ev::Press, 2}, {0ms, Ev::Press, 3}, {0ms, Ev::Press, 0}});

    // The long-press window survives setting the same mode again, and is
    // lost with a new behaviour.
    button.setBehavior(ButtonMode::LongPressLatching, 2);
    run(&button, {{0ms, Ev::Press, 1}});
    button.setButtonMode(ButtonMode::LongPressLatching);
    run(&button, {{100ms, Ev::Release, 0}, {0ms, Ev::Press, 1}});
    button.setStates(3);
    run(&button, {{100ms, Ev::Release, 1}});
}

struct AttachedCase {
    double start;
    const char* suffix;
    double expected;
};

TEST(ControlPotmeterTest, AttachedControlsActOnThePot) {
    const ConfigKey key("[Channel1]", "volume");
    ControlPotmeter pot(key, -1.0, 1.0);
    const AttachedCase cases[] = {
            {0.0, "_up", 0.2},
            {0.9, "_up", 1.0},
            {0.0, "_down", -0.2},
            {-0.9, "_down", -1.0},
            {0.0, "_up_small", 0.02},
            {0.0, "_down_small", -0.02},
            {0.5, "_set_default", 0.0},
            {0.5, "_set_zero", 0.0},
            {0.5, "_set_one", 1.0},
            {0.5, "_set_minus_one", -1.0},
            {0.5, "_toggle", 0.0},
            {-0.5, "_toggle", 1.0},
            {0.5, "_minus_toggle", -1.0},
            {-0.5, "_minus_toggle", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.suffix << " from " << c.start);
        const ConfigKey buttonKey(key.group, key.item + QLatin1String(c.suffix));
        pot.set(c.start);
        // A release does nothing; a press acts.
        ControlObject::set(buttonKey, 0.0);
        EXPECT_EQ(c.start, pot.get());
        ControlObject::set(buttonKey, 1.0);
        EXPECT_NEAR(c.expected, pot.get(), 1e-12);
        ControlObject::set(buttonKey, 0.0);
    }
    for (const char* suffix : {"_up", "_down", "_up_small", "_down_small"}) {
        EXPECT_TRUE(ControlDoublePrivate::getControl(
                ConfigKey(key.group, key.item + QLatin1String(suffix)))
                            ->isKeyboardRepeatable())
                << suffix;
    }
    EXPECT_FALSE(ControlDoublePrivate::getControl(ConfigKey(key.group, "volume_toggle"))
                         ->isKeyboardRepeatable());
}

TEST(ControlPotmeterTest, SetDefaultButtonShowsWhetherThePotIsAtItsDefault) {
    const ConfigKey key("[TestPotDefault]", "pot");
    const ConfigKey setDefault("[TestPotDefault]", "pot_set_default");
    // The default argument only serves persistence; the default is the middle.
    ControlPotmeter pot(key, -1.0, 1.0, false, true, false, false, 0.3);
    EXPECT_EQ(0.0, pot.get());
    EXPECT_EQ(0.0, pot.getDefault());
    EXPECT_EQ(1.0, ControlObject::get(setDefault));
    pot.set(0.5);
    EXPECT_EQ(0.0, ControlObject::get(setDefault));
    pot.set(1e-17);
    EXPECT_EQ(0.0, ControlObject::get(setDefault));
    ControlObject::set(setDefault, 1.0);
    EXPECT_EQ(0.0, pot.get());
    EXPECT_EQ(1.0, ControlObject::get(setDefault));
}

TEST(ControlPotmeterTest, StepCounts) {
    ControlPotmeter pot(ConfigKey("[TestSteps]", "pot"));
    pot.setStepCount(4);
    pot.setSmallStepCount(8);
    pot.set(0.5);
    ControlObject::set(ConfigKey("[TestSteps]", "pot_up"), 1);
    EXPECT_EQ(0.75, pot.get());
    ControlObject::set(ConfigKey("[TestSteps]", "pot_down_small"), 1);
    EXPECT_EQ(0.625, pot.get());

    ControlLinPotmeter lin(ConfigKey("[TestSteps]", "lin"), -1.0, 1.0, 0.1, 0.01);
    EXPECT_EQ(20, lin.getStepCount());
    EXPECT_EQ(200, lin.getSmallStepCount());
    ControlLinPotmeter plain(ConfigKey("[TestSteps]", "plain"), -1.0, 1.0, 0, 0);
    EXPECT_EQ(10, plain.getStepCount());
    EXPECT_EQ(100, plain.getSmallStepCount());
}

TEST(ControlPotmeterTest, AudioTaperPotStartsAtUnity) {
    ControlAudioTaperPot pot(ConfigKey("[TestTaper]", "gain"), -12, 12, 0.5);
    EXPECT_EQ(1.0, pot.get());
    EXPECT_EQ(1.0, pot.getDefault());
    EXPECT_EQ(0.5, pot.getParameter());
    EXPECT_EQ(1.0, ControlObject::get(ConfigKey("[TestTaper]", "gain_set_default")));
    pot.setValueFromMidi(MidiOpCode::ControlChange, 127);
    EXPECT_DOUBLE_EQ(std::pow(10.0, 12.0 / 20), pot.get());
    pot.setValueFromMidi(MidiOpCode::ControlChange, 64);
    EXPECT_EQ(1.0, pot.get());
    EXPECT_EQ(64.0, pot.getMidiParameter());
}

TEST(ControlPotmeterTest, EffectKnobScalings) {
    using ValueScaler = EffectManifestParameter::ValueScaler;
    struct Case {
        ValueScaler scaler;
        double min;
        double max;
        double parameter;
        double value;
    };
    const double gainAt75 = std::pow(10.0, 20 * std::log10(4.0) * 0.5 / 20);
    const Case cases[] = {
            {ValueScaler::Linear, 0, 4, 0.25, 1.0},
            {ValueScaler::LinearInverse, 0, 4, 0.25, 3.0},
            // 0..4: audio taper -12 dB .. 20 log10(4) dB, neutral at 0.5.
            {ValueScaler::Logarithmic, 0, 4, 0.5, 1.0},
            {ValueScaler::Logarithmic, 0, 4, 1.0, 4.0},
            {ValueScaler::Logarithmic, 0, 4, 0.75, gainAt75},
            // 0..1: unity at the top.
            {ValueScaler::Logarithmic, 0, 1, 1.0, 1.0},
            // Any other range: a -40 dB fader.
            {ValueScaler::Logarithmic, 1, 3, 0.0, 1.0},
            {ValueScaler::Logarithmic, 1, 3, 1.0, 3.0},
            {ValueScaler::LogarithmicInverse, 1, 3, 0.0, 3.0},
            {ValueScaler::Integral, 0, 10, 0.5, 5.0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        ControlEffectKnob knob(ConfigKey("[TestKnob]", QString::number(index++)), c.min, c.max);
        knob.setBehaviour(c.scaler, c.min, c.max);
        knob.setParameter(c.parameter);
        EXPECT_NEAR(c.value, knob.get(), 1e-9);
    }
    // The log fader's middle: a = 10^(-1), value = (0.1 - 0.01) * 2 / 0.99 + 1.
    ControlEffectKnob fader(ConfigKey("[TestKnob]", "fader"), 1, 3);
    fader.setBehaviour(ValueScaler::Logarithmic, 1, 3);
    fader.setParameter(0.5);
    EXPECT_NEAR((0.1 - 0.01) * 2 / 0.99 + 1, fader.get(), 1e-12);
    // Toggle and None leave the behaviour alone.
    ControlEffectKnob knob(ConfigKey("[TestKnob]", "unchanged"), 0, 4);
    knob.setBehaviour(ValueScaler::Toggle, 0, 4);
    knob.setBehaviour(ValueScaler::None, 0, 4);
    knob.setParameter(0.25);
    EXPECT_EQ(1.0, knob.get());
}

TEST(ControlKindsTest, EncoderAndRotaryTakeMidi) {
    ControlEncoder encoder(ConfigKey("[TestEncoder]", "enc"));
    encoder.setValueFromMidi(MidiOpCode::ControlChange, -3);
    EXPECT_EQ(-3.0, encoder.get());
    EXPECT_EQ(-3.0, encoder.getMidiParameter());

    ControlTTRotary wheel(ConfigKey("[TestRotary]", "wheel"));
    wheel.setValueFromMidi(MidiOpCode::ControlChange, 127);
    EXPECT_EQ(64.0, wheel.get());
    wheel.setValueFromMidi(MidiOpCode::ControlChange, 0);
    EXPECT_EQ(-64.0, wheel.get());
}

TEST(ControlIndicatorTest, TimerPhases) {
    QObject parent;
    auto* pTimer = new kwelo::ControlIndicatorTimer(&parent);
    const ConfigKey key250("[App]", "indicator_250ms");
    const ConfigKey key500("[App]", "indicator_500ms");
    struct Phase {
        int ticks;
        double v250;
        double v500;
    };
    EXPECT_EQ(0.0, ControlObject::get(key250));
    int ticks = 0;
    for (const Phase& p :
            {Phase{1, 1, 0}, Phase{2, 0, 1}, Phase{3, 1, 1}, Phase{4, 0, 0}, Phase{5, 1, 0}}) {
        while (ticks < p.ticks) {
            pTimer->slotTimeout();
            ++ticks;
        }
        SCOPED_TRACE(p.ticks);
        EXPECT_EQ(p.v250, ControlObject::get(key250));
        EXPECT_EQ(p.v500, ControlObject::get(key500));
    }
    // Read-only for everybody else.
    kwelo::test::LogCapture capture;
    ControlObject::set(key250, 0.0);
    EXPECT_EQ(1.0, ControlObject::get(key250));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("is read-only")));
    // The old keys still lead there.
    EXPECT_EQ(1.0, ControlObject::get(ConfigKey("[Master]", "indicator_250millis")));
}

TEST(ControlIndicatorTest, BlinkModes) {
    QObject parent;
    auto* pTimer = new kwelo::ControlIndicatorTimer(&parent);
    ControlIndicator first(ConfigKey("[TestIndicator]", "a"));
    ControlIndicator second(ConfigKey("[TestIndicator]", "b"));
    first.setBlinkValue(ControlIndicator::BlinkValue::Blink250ms);
    pTimer->slotTimeout();  // 250 ms control goes to 1
    second.setBlinkValue(ControlIndicator::BlinkValue::Blink250ms);
    EXPECT_EQ(1.0, first.get());
    EXPECT_EQ(1.0, second.get());
    pTimer->slotTimeout();
    // In phase.
    EXPECT_EQ(0.0, first.get());
    EXPECT_EQ(0.0, second.get());

    first.setBlinkValue(ControlIndicator::BlinkValue::On);
    EXPECT_EQ(1.0, first.get());
    pTimer->slotTimeout();
    pTimer->slotTimeout();
    EXPECT_EQ(1.0, first.get());
    EXPECT_EQ(0.0, second.get());
    first.setBlinkValue(ControlIndicator::BlinkValue::Off);
    EXPECT_EQ(0.0, first.get());

    // The 500 ms mode follows its own control.
    first.setBlinkValue(ControlIndicator::BlinkValue::Blink500ms);
    const double v500 = ControlObject::get(ConfigKey("[App]", "indicator_500ms"));
    EXPECT_EQ(v500, first.get());
    pTimer->slotTimeout();
    pTimer->slotTimeout();
    EXPECT_EQ(1.0 - v500, first.get());
}

// The deck's lights change mode on the engine thread: no allocation, no
// free, no connection lock there; the timer keeps driving blinking modes and
// the last mode set decides what shows.
TEST(ControlIndicatorTest, ModeChangesOnTheEngineThreadAllocateNothing) {
    QObject parent;
    auto* pTimer = new kwelo::ControlIndicatorTimer(&parent);
    ControlIndicator light(ConfigKey("[TestIndicator]", "engine"));
    using BV = ControlIndicator::BlinkValue;
    const BV modes[] = {BV::Blink250ms, BV::On, BV::Blink500ms, BV::Off};
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::thread engine([&] {
        kwelo::test::ScopedAllocationCounter counter;
        for (int round = 0; round < 1000; ++round) {
            for (BV mode : modes) {
                light.setBlinkValue(mode);
            }
        }
        allocations = counter.allocations();
        frees = counter.frees();
    });
    engine.join();
    EXPECT_EQ(0u, allocations);
    EXPECT_EQ(0u, frees);
    EXPECT_EQ(0.0, light.get());

    // Still following the timer after all those switches.
    light.setBlinkValue(BV::Blink250ms);
    const double before = ControlObject::get(ConfigKey("[App]", "indicator_250ms"));
    EXPECT_EQ(before, light.get());
    pTimer->slotTimeout();
    EXPECT_EQ(1.0 - before, light.get());
    // A timer tick of the mode no longer shown changes nothing.
    light.setBlinkValue(BV::On);
    pTimer->slotTimeout();
    pTimer->slotTimeout();
    EXPECT_EQ(1.0, light.get());
}

}  // namespace
