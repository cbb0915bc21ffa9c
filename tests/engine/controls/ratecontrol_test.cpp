// The deck's speed: every input of calculateSpeed, the slider handlers and
// the temporary rate buttons, on a rate control without a deck around it.

#include "engine/controls/ratecontrol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

const QString kGroup = QStringLiteral("[Channel1]");
constexpr double kOutputSampleRate = 44100;
constexpr std::size_t kSamplesPerBuffer = 1024;

// What the deck preferences write before any deck plays.
void setDefaultDeckPreferences() {
    RateControl::setRateRampMode(RateControl::RampMode::Stepping);
    RateControl::setRateRampSensitivity(250);
    RateControl::setTemporaryRateChangeCoarseAmount(4.0);
    RateControl::setTemporaryRateChangeFineAmount(2.0);
    RateControl::setPermanentRateChangeCoarseAmount(0.5);
    RateControl::setPermanentRateChangeFineAmount(0.05);
}

class RateControlTest : public testing::Test {
  protected:
    void SetUp() override {
        setDefaultDeckPreferences();
        m_owned.push_back(own(QStringLiteral("[App]"), "samplerate", kOutputSampleRate));
        // Owned by the sync control, the deck and vinyl control.
        m_owned.push_back(own(kGroup, "sync_mode"));
        m_owned.push_back(own(kGroup, "slip_enabled"));
        m_owned.push_back(own(kGroup, "vinylcontrol_enabled"));
        m_owned.push_back(own(kGroup, "vinylcontrol_scratching"));
        m_owned.push_back(own(kGroup, "vinylcontrol_mode"));
        m_pRate = std::make_unique<RateControl>(kGroup, UserSettingsPointer());
        m_pRate->setFrameInfo(FramePos(1000), FramePos(1000000), SampleRate(44100));
    }
    void TearDown() override {
        m_pRate.reset();
        m_owned.clear();
        setDefaultDeckPreferences();
    }

    static std::unique_ptr<ControlObject> own(
            const QString& group, const char* item, double value = 0) {
        auto pControl = std::make_unique<ControlObject>(ConfigKey(group, QString::fromLatin1(item)));
        pControl->set(value);
        return pControl;
    }

    static void set(const char* item, double value) {
        ControlObject::set(ConfigKey(kGroup, QString::fromLatin1(item)), value);
    }
    static double get(const char* item) {
        return ControlObject::get(ConfigKey(kGroup, QString::fromLatin1(item)));
    }

    struct Result {
        double speed;
        bool scratching;
        bool reverse;
    };
    Result callback(double speed,
            bool paused,
            std::size_t samplesPerBuffer = kSamplesPerBuffer,
            double baseRate = 1.0) {
        Result result{};
        result.speed = m_pRate->calculateSpeed(baseRate,
                speed,
                paused,
                samplesPerBuffer,
                &result.scratching,
                &result.reverse);
        return result;
    }

    std::vector<std::unique_ptr<ControlObject>> m_owned;
    std::unique_ptr<RateControl> m_pRate;
};

struct SpeedCase {
    const char* name;
    bool paused;
    double speedArgument;
    // Inputs; 0 leaves a control untouched.
    double rateSearch;
    double wheel;
    double scratch;
    bool scratchEnabled;
    bool reverse;
    int syncMode;
    bool vinylEnabled;
    int vinylMode;
    bool vinylScratching;
    // Expectations.
    double speed;
    bool scratching;
    bool reversed;
};

TEST_F(RateControlTest, OneCallbackCombinesTheInputsInOrder) {
    const SpeedCase cases[] = {
            // name, paused, arg, search, wheel, scratch, scr.en, rev, sync,
            // vinyl, vmode, vscr -> speed, scratching, reversed
            {"fast search beats every other input", false, 1.0, 4, 0.5, 2, true, true, 1,
                    true, 1, true, 4, false, false},
            {"fast search while paused", true, 1.0, 4, 0, 0, false, false, 0, false, 0, false,
                    4, false, false},
            {"fast search backwards is not reversed again", false, 1.0, -4, 0, 0, false, true,
                    0, false, 0, false, -4, false, false},
            {"playing", false, 1.1, 0, 0, 0, false, false, 0, false, 0, false, 1.1, false,
                    false},
            {"playing with the wheel", false, 1.0, 0, 0.25, 0, false, false, 0, false, 0,
                    false, 1.25, false, false},
            {"paused with the wheel", true, 1.0, 0, 0.25, 0, false, false, 0, false, 0, false,
                    0.25, false, false},
            {"paused scratching with the wheel", true, 1.0, 0, 0.25, 0.5, true, false, 0,
                    false, 0, false, 0.5 + 40 * 0.25, true, false},
            {"playing scratching", false, 1.0, 0, 0.25, -1.5, true, false, 0, false, 0, false,
                    -1.5, true, false},
            {"reverse", false, 1.0, 0, 0, 0, false, true, 0, false, 0, false, -1.0, false,
                    true},
            {"reverse while scratching", false, 1.0, 0, 0, 0.7, true, true, 0, false, 0, false,
                    0.7, true, false},
            {"vinyl absolute with reverse", false, 0.9, 0, 0.25, 0, false, true, 0, true, 0,
                    false, 0.9, false, false},
            {"vinyl relative with reverse", false, 0.9, 0, 0.25, 0, false, true, 0, true, 1,
                    false, -0.9, false, true},
            {"vinyl scratching, paused", true, 0.9, 0, 0, 0, false, false, 0, true, 1, true,
                    0.9, true, false},
            {"sync follower while paused", true, 1.0, 0, 0.25, 0, false, false, 1, false, 0,
                    false, 0.25, false, false},
            {"sync follower without a tempo source", false, 0.8, 0, 0.25, 0, false, true, 1,
                    false, 0, false, 1.0, false, false},
            {"sync leader without a tempo source", false, 0.8, 0, 0, 0, false, false, 3, false,
                    0, false, 1.0, false, false},
            {"sync while scratching", false, 0.8, 0, 0, 0.3, true, false, 2, false, 0, false,
                    0.3, true, false},
            {"sync with vinyl", false, 0.8, 0, 0, 0, false, false, 1, true, 1, false, 0.8,
                    false, false},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        set("rateSearch", c.rateSearch);
        set("wheel", c.wheel);
        set("scratch2", c.scratch);
        set("scratch2_enable", c.scratchEnabled ? 1 : 0);
        set("reverse", c.reverse ? 1 : 0);
        set("sync_mode", c.syncMode);
        set("vinylcontrol_enabled", c.vinylEnabled ? 1 : 0);
        set("vinylcontrol_mode", c.vinylMode);
        set("vinylcontrol_scratching", c.vinylScratching ? 1 : 0);
        const Result result = callback(c.speedArgument, c.paused);
        EXPECT_DOUBLE_EQ(c.speed, result.speed);
        EXPECT_EQ(c.scratching, result.scratching);
        EXPECT_EQ(c.reversed, result.reverse);
    }
}

TEST_F(RateControlTest, OneJogMovementIsSpreadOverTwentyFiveCallbacks) {
    set("jog", 1.0);
    for (int i = 0; i < 25; ++i) {
        EXPECT_NEAR(18 * 0.1 / 25, callback(1.0, true).speed, 1e-12) << i;
        EXPECT_EQ(0.0, get("jog")) << i;
    }
    EXPECT_NEAR(0.0, callback(1.0, true).speed, 1e-12);
}

TEST_F(RateControlTest, TheNudgeAloneNeverMakesAPlayingDeckGoBackwards) {
    // An amount beyond 100 % is limited to a full stop.
    RateControl::setTemporaryRateChangeCoarseAmount(150.0);
    set("rate_temp_down", 1);
    EXPECT_DOUBLE_EQ(0.0, callback(0.5, false).speed);
    set("wheel", 0.1);
    EXPECT_DOUBLE_EQ(0.1, callback(0.5, false).speed);
    set("jog", 1.0);
    EXPECT_NEAR(0.1 + 0.1 / 25, callback(0.5, false).speed, 1e-12);
}

TEST_F(RateControlTest, PositionScratchingOverridesSync) {
    set("sync_mode", 1);
    ASSERT_DOUBLE_EQ(1.0, callback(0.8, false).speed);
    set("scratch_position_enable", 1);
    const Result result = callback(0.8, false);
    // The controller starts from the speed the deck would have.
    EXPECT_DOUBLE_EQ(0.8, result.speed);
    EXPECT_TRUE(result.scratching);
    EXPECT_FALSE(result.reverse);
}

TEST_F(RateControlTest, TheSliderRangeAndRatioFollowEachOther) {
    set("rate_dir", -1);
    set("rateRange", 0.08);
    set("rate", 0.5);
    EXPECT_DOUBLE_EQ(0.96, get("rate_ratio"));
    set("rateRange", 0.16);
    EXPECT_DOUBLE_EQ(0.25, get("rate"));
    EXPECT_DOUBLE_EQ(0.96, get("rate_ratio"));
    set("rate_dir", 1);
    EXPECT_DOUBLE_EQ(-0.25, get("rate"));
    set("rate_ratio", 1.08);
    EXPECT_DOUBLE_EQ(0.5, get("rate"));
    // Beyond the slider's travel the ratio still decides.
    set("rate_ratio", 1.32);
    EXPECT_DOUBLE_EQ(2.0, get("rate"));
}

TEST_F(RateControlTest, APermanentStepMovesTheRatioByTheAmountWhateverTheRange) {
    struct Case {
        const char* button;
        double direction;
        double range;
        double sliderStep;
        double ratioStep;
    };
    const Case cases[] = {
            {"rate_perm_up", -1, 0.08, -0.0625, 0.005},
            {"rate_perm_down", -1, 0.08, 0.0625, -0.005},
            {"rate_perm_up_small", 1, 0.5, 0.001, 0.0005},
            {"rate_perm_down_small", 1, 0.16, -0.05 / 16, -0.0005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        set("rate_dir", c.direction);
        set("rateRange", c.range);
        set("rate", 0.0);
        set(c.button, 1);
        EXPECT_NEAR(c.sliderStep, get("rate"), 1e-12);
        EXPECT_NEAR(1.0 + c.ratioStep, get("rate_ratio"), 1e-12);
        // A release steps nothing; a second press steps again.
        set(c.button, 0);
        EXPECT_NEAR(c.sliderStep, get("rate"), 1e-12);
        set(c.button, 1);
        EXPECT_NEAR(1.0 + 2 * c.ratioStep, get("rate_ratio"), 1e-12);
        set(c.button, 0);
    }
}

TEST_F(RateControlTest, ASteppingNudgeHoldsItsFullSizeUntilReleased) {
    set("rate_temp_down", 1);
    EXPECT_DOUBLE_EQ(0.96, callback(1.0, false).speed);
    EXPECT_DOUBLE_EQ(0.96, callback(1.0, false).speed);
    // A second button while the first is held keeps the nudge started.
    set("rate_temp_up", 1);
    EXPECT_DOUBLE_EQ(0.96, callback(1.0, false).speed);
    set("rate_temp_up", 0);
    set("rate_temp_down", 0);
    EXPECT_DOUBLE_EQ(1.0, callback(1.0, false).speed);
    set("rate_temp_up_small", 1);
    EXPECT_DOUBLE_EQ(1.02, callback(1.0, false).speed);
}

TEST_F(RateControlTest, ALinearNudgeGrowsEveryCallbackAtAFixedStep) {
    RateControl::setRateRampMode(RateControl::RampMode::Linear);
    set("rateRange", 0.08);
    set("rate_temp_up", 1);
    // range x samples / (stored sensitivity x 0.01 x output rate), with the
    // preference at 250: about 7.9e-5.
    const double step = 0.08 * 1024 / (2350 * 0.01 * 44100);
    ASSERT_NEAR(7.9e-5, step, 0.05e-5);
    for (int i = 1; i <= 100; ++i) {
        const double speed = callback(1.0, false).speed;
        ASSERT_NEAR(1.0 + i * step, speed, 1e-8) << i;
    }
    // The step was fixed when the ramp began: a longer buffer keeps it.
    EXPECT_NEAR(1.0 + 101 * step, callback(1.0, false, 4 * kSamplesPerBuffer).speed, 1e-8);
    set("rate_temp_up", 0);
    EXPECT_DOUBLE_EQ(1.0, callback(1.0, false).speed);
    // The fine button ramps as fast, and the ramp stops at a full speed
    // offset.
    set("rate_temp_down_small", 1);
    EXPECT_NEAR(1.0 - step, callback(1.0, false).speed, 1e-8);
    const std::size_t hugeBuffer = 1 << 20;
    set("rate_temp_down_small", 0);
    callback(1.0, false);
    set("rate_temp_down_small", 1);
    for (int i = 0; i < 20; ++i) {
        callback(2.0, false, hugeBuffer);
    }
    EXPECT_DOUBLE_EQ(1.0, callback(2.0, false, hugeBuffer).speed);
}

// The ramp grows by range x 200 / 2350 per second (about 0.0068 at a range
// of 0.08), whatever the buffer size.
TEST_F(RateControlTest, ALinearNudgeGrowsAsFastPerSecondAtEveryBufferSize) {
    RateControl::setRateRampMode(RateControl::RampMode::Linear);
    set("rateRange", 0.08);
    for (const std::size_t samplesPerBuffer : {128, 1024, 4096}) {
        SCOPED_TRACE(samplesPerBuffer);
        set("rate_temp_up", 1);
        // One second of stereo samples.
        const std::size_t callbacks = 2 * 44100 / samplesPerBuffer;
        double speed = 0;
        for (std::size_t i = 0; i < callbacks; ++i) {
            speed = callback(1.0, false, samplesPerBuffer).speed;
        }
        const double seconds = static_cast<double>(callbacks * samplesPerBuffer) / (2 * 44100);
        EXPECT_NEAR(0.0068, (speed - 1.0) / seconds, 0.00005);
        set("rate_temp_up", 0);
        callback(1.0, false);
    }
}

TEST_F(RateControlTest, TheRampSensitivityIsStoredInvertedAndLimited) {
    const struct {
        int preference;
        int stored;
    } cases[] = {{2550, 100}, {0, 2500}, {250, 2350}, {2600, 100}, {-100, 2500}};
    for (const auto& c : cases) {
        RateControl::setRateRampSensitivity(c.preference);
        EXPECT_EQ(c.stored, RateControl::getRateRampSensitivity()) << c.preference;
    }
}

TEST_F(RateControlTest, FastSearchFollowsTheLastButtonPressed) {
    set("fwd", 1);
    EXPECT_DOUBLE_EQ(4.0, callback(1.0, false).speed);
    set("back", 1);
    EXPECT_DOUBLE_EQ(-4.0, callback(1.0, false).speed);
    set("fwd", 0);
    EXPECT_DOUBLE_EQ(0.0, get("rateSearch"));
    EXPECT_DOUBLE_EQ(1.0, callback(1.0, false).speed);
}

TEST_F(RateControlTest, ReverseRollTurnsSlipOnAroundTheReverse) {
    set("reverseroll", 1);
    EXPECT_EQ(1.0, get("slip_enabled"));
    EXPECT_TRUE(m_pRate->isReverseButtonPressed());
    EXPECT_TRUE(callback(1.0, false).reverse);
    set("reverseroll", 0);
    EXPECT_EQ(0.0, get("slip_enabled"));
    EXPECT_FALSE(m_pRate->isReverseButtonPressed());
}

TEST_F(RateControlTest, AWrapAroundWithoutPositionsIsReportedAndNeverPoisonsTheSpeed) {
    const kwelo::test::LogCapture log;
    set("scratch_position_enable", 1);
    callback(1.0, false);
    for (int i = 0; i < 10; ++i) {
        m_pRate->notifyWrapAround(FramePos(), FramePos(500));
        m_pRate->setFrameInfo(FramePos(1000 + 512 * (i + 1)), FramePos(1000000),
                SampleRate(44100));
        EXPECT_TRUE(std::isfinite(callback(1.0, false).speed)) << i;
    }
    EXPECT_EQ(10, log.debugAsserts().size());
}

TEST_F(RateControlTest, TheSpeedCalculationAllocatesNothing) {
    RateControl::setRateRampMode(RateControl::RampMode::Linear);
    set("sync_mode", 1);
    // Warm up every path once.
    callback(1.0, false);
    set("scratch_position_enable", 1);
    callback(1.0, false);
    PollingControlProxy jog(kGroup, QStringLiteral("jog"));
    PollingControlProxy nudge(kGroup, QStringLiteral("rate_temp_up"));
    PollingControlProxy scratchEnable(kGroup, QStringLiteral("scratch_position_enable"));
    PollingControlProxy scratchPosition(kGroup, QStringLiteral("scratch_position"));
    const kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 200; ++i) {
        jog.set(i % 7 == 0 ? 0.5 : 0.0);
        nudge.set(i % 50 < 25 ? 1 : 0);
        scratchEnable.set(i % 40 < 20 ? 1 : 0);
        scratchPosition.set(100.0 * i);
        m_pRate->notifyWrapAround(FramePos(2000), FramePos(1000));
        m_pRate->setFrameInfo(FramePos(1000 + 512 * i), FramePos(1000000), SampleRate(44100));
        callback(1.0, i % 3 == 0);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
