// Scratching by position: the controller's timing, its start, stop, coast
// and the jumps it must not count as movement.

#include "engine/positionscratchcontroller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "control/controlobject.h"

namespace {

using kwelo::audio::FramePos;

const QString kGroup = QStringLiteral("[Channel1]");
constexpr double kOutputSampleRate = 44100;

class PositionScratchControllerTest : public testing::Test {
  protected:
    void SetUp() override {
        // Tests that run several cases set up again: the old controls go
        // first, so the keys are free.
        m_pController.reset();
        m_pSampleRate.reset();
        m_pSampleRate = std::make_unique<ControlObject>(
                ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate")));
        m_pSampleRate->set(kOutputSampleRate);
        m_pController = std::make_unique<PositionScratchController>(kGroup);
    }

    static void set(const char* item, double value) {
        ControlObject::set(ConfigKey(kGroup, QString::fromLatin1(item)), value);
    }

    // One callback of a deck at `position` (engine samples).
    double process(double position,
            double releaseRate,
            std::size_t bufferSize,
            int wrappedAround = 0,
            FramePos trigger = FramePos(),
            FramePos target = FramePos()) {
        m_pController->process(position, releaseRate, bufferSize, 1.0, wrappedAround, trigger, target);
        return m_pController->getRate();
    }

    std::unique_ptr<ControlObject> m_pSampleRate;
    std::unique_ptr<PositionScratchController> m_pController;
};

TEST_F(PositionScratchControllerTest, TheTimingFollowsTheBufferSize) {
    struct Case {
        std::size_t bufferSize;
        double callbackPeriod;
        double callsPerPositionSample;
        double filterFactor;
    };
    // 512 and 2048 frames at 44.1 kHz.
    const Case cases[] = {{1024, 0.011610, 2, 0.4}, {4096, 0.046440, 1, 1.0}};
    for (const Case& c : cases) {
        const auto parameters =
                PositionScratchController::filterParameters(kOutputSampleRate, c.bufferSize);
        EXPECT_NEAR(c.callbackPeriod, parameters.callbackPeriod, 1e-6) << c.bufferSize;
        EXPECT_EQ(c.callsPerPositionSample, parameters.callsPerPositionSample) << c.bufferSize;
        EXPECT_EQ(c.filterFactor, parameters.filterFactor) << c.bufferSize;
        EXPECT_DOUBLE_EQ(parameters.callbackPeriod, parameters.timeScale) << c.bufferSize;
    }
}

// A scratch that is switched on and never moves: the deck goes on at its
// speed for one position sample, then stops once the position counts as
// still (0.04 s). At 1024 samples a position sample spans two callbacks.
TEST_F(PositionScratchControllerTest, AScratchThatDoesNotMoveStopsTheDeckAfterTheStopDelay) {
    struct Case {
        std::size_t bufferSize;
        int callbacksAtSpeed;
    };
    for (const Case& c : {Case{1024, 4}, Case{4096, 1}}) {
        SetUp();
        set("scratch_position_enable", 1);
        double position = 10000;
        for (int i = 0; i < c.callbacksAtSpeed; ++i) {
            EXPECT_DOUBLE_EQ(1.0, process(position, 1.0, c.bufferSize)) << c.bufferSize << " " << i;
            EXPECT_TRUE(m_pController->isEnabled());
            position += static_cast<double>(c.bufferSize);
        }
        EXPECT_EQ(0.0, process(position, 1.0, c.bufferSize)) << c.bufferSize;
        EXPECT_TRUE(m_pController->isEnabled());
    }
}

TEST_F(PositionScratchControllerTest, AFastReleaseCoastsDownToTheDeckSpeed) {
    constexpr std::size_t kBuffer = 1024;
    set("scratch_position_enable", 1);
    ASSERT_DOUBLE_EQ(3.0, process(0, 3.0, kBuffer));
    set("scratch_position_enable", 0);
    EXPECT_DOUBLE_EQ(3.0, process(3072, 1.0, kBuffer));
    ASSERT_TRUE(m_pController->isEnabled());
    // 0.01 per second, for one callback of 512 frames.
    const double decay = std::pow(0.01, 512 / kOutputSampleRate);
    double expected = 3.0;
    int coastingCallbacks = 0;
    while (m_pController->isEnabled() && coastingCallbacks < 100) {
        expected *= decay;
        EXPECT_NEAR(expected, process(0, 1.0, kBuffer), 1e-9);
        ++coastingCallbacks;
    }
    EXPECT_LT(m_pController->getRate(), 1.0);
    // ln 3 / -ln decay: 20.5 callbacks.
    EXPECT_EQ(21, coastingCallbacks);
}

TEST_F(PositionScratchControllerTest, ASlowReleaseEndsScratchingAtOnce) {
    set("scratch_position_enable", 1);
    process(0, 2.0, 1024);
    set("scratch_position_enable", 0);
    process(2048, 1.0, 1024);
    EXPECT_FALSE(m_pController->isEnabled());
}

// The same scratch run twice: once straight, once with a disturbance the
// controller must not take for movement. The rates must not differ.
class PositionScratchRunTest : public PositionScratchControllerTest {
  protected:
    enum class Disturbance {
        None,
        LoopJump,
        InvalidJump,
        Seek,
        InvalidSeek,
        InvalidPosition,
    };

    std::vector<double> run(Disturbance disturbance) {
        SetUp();
        constexpr std::size_t kBuffer = 1024;
        constexpr int kJumpAt = 30;
        constexpr double kJump = 80000; // engine samples back
        set("scratch_position_enable", 1);
        set("scratch_position", 0);
        std::vector<double> rates;
        double deck = 50000;
        double offset = 0;
        for (int i = 0; i < 80; ++i) {
            // The hand drags at 1.5 times the normal speed.
            set("scratch_position", 1.5 * kBuffer * i);
            int wrapped = 0;
            FramePos trigger;
            FramePos target;
            double reported = deck + offset;
            if (i == kJumpAt) {
                switch (disturbance) {
                case Disturbance::None:
                    break;
                case Disturbance::LoopJump:
                    offset -= kJump;
                    reported = deck + offset;
                    wrapped = 1;
                    trigger = FramePos((deck - 500) / 2);
                    target = FramePos((deck - 500 - kJump) / 2);
                    break;
                case Disturbance::InvalidJump:
                    wrapped = 1;
                    break;
                case Disturbance::Seek:
                    // The deck reports where it was before the seek; from
                    // the next callback on it reports from the new place.
                    offset -= kJump;
                    m_pController->notifySeek(FramePos((deck + offset) / 2));
                    break;
                case Disturbance::InvalidSeek:
                    m_pController->notifySeek(FramePos());
                    break;
                case Disturbance::InvalidPosition:
                    reported = std::nan("");
                    break;
                }
            }
            rates.push_back(process(reported, 1.0, kBuffer, wrapped, trigger, target));
            deck += rates.back() * kBuffer;
        }
        return rates;
    }
};

TEST_F(PositionScratchRunTest, JumpsAndSeeksAreNoMovementAndNothingInvalidPoisonsTheRate) {
    const std::vector<double> straight = run(Disturbance::None);
    // The controller follows the hand.
    EXPECT_NEAR(1.5, straight.back(), 0.05);
    const struct {
        const char* name;
        Disturbance disturbance;
    } cases[] = {
            {"loop jump", Disturbance::LoopJump},
            {"jump without positions", Disturbance::InvalidJump},
            {"seek", Disturbance::Seek},
            {"invalid seek", Disturbance::InvalidSeek},
    };
    for (const auto& c : cases) {
        const std::vector<double> disturbed = run(c.disturbance);
        ASSERT_EQ(straight.size(), disturbed.size());
        for (std::size_t i = 0; i < straight.size(); ++i) {
            ASSERT_TRUE(std::isfinite(disturbed[i])) << c.name << " at " << i;
            ASSERT_NEAR(straight[i], disturbed[i], 1e-9) << c.name << " at " << i;
        }
    }
    // A callback without a valid position changes nothing; the deck goes
    // on from the last valid one.
    const std::vector<double> invalid = run(Disturbance::InvalidPosition);
    for (std::size_t i = 0; i < invalid.size(); ++i) {
        ASSERT_TRUE(std::isfinite(invalid[i])) << i;
    }
    EXPECT_NEAR(1.5, invalid.back(), 0.05);
}

TEST_F(PositionScratchControllerTest, AResetEndsScratchingAndSwitchesTheInputOff) {
    set("scratch_position_enable", 1);
    process(0, 3.0, 1024);
    ASSERT_TRUE(m_pController->isEnabled());
    m_pController->reset();
    EXPECT_FALSE(m_pController->isEnabled());
    EXPECT_EQ(0.0, m_pController->getRate());
    EXPECT_EQ(0.0, ControlObject::get(ConfigKey(kGroup, QStringLiteral("scratch_position_enable"))));
}

} // namespace

namespace {

// Before the sound device runs the output sample rate is 0: the controller
// keeps its last timing instead of dividing by it.
TEST_F(PositionScratchControllerTest, AMissingOutputSampleRateNeverMakesTheRateInvalid) {
    m_pSampleRate->set(0);
    set("scratch_position_enable", 1);
    for (int i = 0; i < 20; ++i) {
        set("scratch_position", 3000.0 * i);
        ASSERT_TRUE(std::isfinite(process(1024.0 * i, 1.0, 1024))) << i;
    }
}

} // namespace
