#include "engine/enginevumeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "soxtestfiles.h"
#include "support/allocationcounter.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "util/realtime.h"

namespace {

const QString kMain = QStringLiteral("[Main]");
const QString kLegacy = QStringLiteral("[Master]");
const ConfigKey kSampleRateKey(QStringLiteral("[App]"), QStringLiteral("samplerate"));

double level(const QString& group, const char* item) {
    return ControlObject::get(ConfigKey(group, item));
}

class EngineVuMeterTest : public testing::Test {
  protected:
    void setUpMeter(int sampleRate) {
        m_pSampleRate = std::make_unique<ControlObject>(kSampleRateKey);
        m_pSampleRate->set(sampleRate);
        m_pMeter = std::make_unique<EngineVuMeter>(kMain, kLegacy, true);
    }

    void feed(std::vector<CSAMPLE> buffer) {
        m_pMeter->process(buffer.data(), buffer.size());
    }

    std::unique_ptr<ControlObject> m_pSampleRate;
    std::unique_ptr<EngineVuMeter> m_pMeter;
};

// 1 kHz at 48 kHz: 48 frames a period. 4 buffers of 480 frames exceed
// 48000 / 30 = 1600 frames and hold whole periods.
std::vector<CSAMPLE> sine(CSAMPLE amplitude, std::size_t frames) {
    std::vector<CSAMPLE> samples(frames * 2);
    for (std::size_t f = 0; f < frames; ++f) {
        const auto value = amplitude * static_cast<CSAMPLE>(std::sin(2 * M_PI * f / 48.0));
        samples[2 * f] = value;
        samples[2 * f + 1] = value;
    }
    return samples;
}

// level = log10(mean |x| x 32767 / 1000 + 1); a sine's mean |x| is 2 A / pi.
// A -20 dBFS sine: log10(0.063662 x 32.767 + 1) = 0.48940. (Its sampled
// mean over whole periods is 0.1 % lower: 0.48898; hence 1e-3.)
TEST_F(EngineVuMeterTest, LevelOfASoxSineFollowsTheLogarithmicScale) {
    KWELO_REQUIRE_TOOLS("sox");
    setUpMeter(48000);
    kwelo::test::TempDir dir;
    const QString raw = dir.filePath(QStringLiteral("sine.f32"));
    ASSERT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-t"),
                    QStringLiteral("f32"), raw, QStringLiteral("synth"), QStringLiteral("1"),
                    QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"),
                    QStringLiteral("-20dB")}));
    std::vector<CSAMPLE> input = kwelo::test::readRawFloats(raw);
    constexpr std::size_t kBuffer = 960;
    ASSERT_GE(input.size(), 4 * kBuffer);
    for (std::size_t i = 0; i < 3; ++i) {
        m_pMeter->process(input.data() + i * kBuffer, kBuffer);
        ASSERT_EQ(0.0, level(kMain, "vu_meter_left")) << "updated before 1600 frames";
    }
    m_pMeter->process(input.data() + 3 * kBuffer, kBuffer);
    EXPECT_NEAR(0.48940, level(kMain, "vu_meter_left"), 1e-3);
    EXPECT_NEAR(0.48940, level(kMain, "vu_meter_right"), 1e-3);
    EXPECT_NEAR(0.48940, level(kMain, "vu_meter"), 1e-3);
    EXPECT_EQ(level(kMain, "vu_meter_left"), level(kLegacy, "VuMeterL"));
    EXPECT_EQ(level(kMain, "vu_meter"), level(kLegacy, "VuMeter"));
}

// Per update (4 buffers): rises show at once, falls move 10 % of the way.
TEST_F(EngineVuMeterTest, LevelsRiseAtOnceAndFallByATenthPerUpdate) {
    setUpMeter(48000);
    struct Step {
        CSAMPLE amplitude;
        double expected;
    };
    const Step steps[] = {
            {0.0f, 0.0},
            {1.0f, 1.0},  // log10(2 / pi x 32.767 + 1) = 1.34, held at 1
            {0.0f, 0.9},
            {0.0f, 0.81},
            {0.1f, 0.81 - 0.1 * (0.81 - 0.48898)},  // below: still falling
            {1.0f, 1.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "amplitude " << step.amplitude);
        for (int i = 0; i < 4; ++i) {
            feed(sine(step.amplitude, 480));
        }
        EXPECT_NEAR(step.expected, level(kMain, "vu_meter_left"), 1e-4);
        EXPECT_NEAR(step.expected, level(kMain, "vu_meter_right"), 1e-4);
    }
}

// 44.1 kHz, 1024 samples: floor(floor(500 x 44100 / 1024) / 2000) = 10
// callbacks of hold after the clipping one; dark at the eleventh.
TEST_F(EngineVuMeterTest, OneClippedSampleHoldsItsSideForTenCallbacks) {
    setUpMeter(44100);
    struct Side {
        std::size_t clippedIndex;
        const char* lit;
        const char* dark;
    };
    for (const Side& side : {Side{0, "peak_indicator_left", "peak_indicator_right"},
                 Side{7, "peak_indicator_right", "peak_indicator_left"}}) {
        SCOPED_TRACE(side.lit);
        m_pMeter->reset();
        std::vector<CSAMPLE> clipped(1024, 0.5f);
        clipped[side.clippedIndex] = -1.01f;
        feed(clipped);
        for (int callback = 0; callback <= 12; ++callback) {
            // The clipping callback, then ten more.
            const double expected = callback <= 10 ? 1.0 : 0.0;
            EXPECT_EQ(expected, level(kMain, side.lit)) << "callback " << callback;
            EXPECT_EQ(expected, level(kMain, "peak_indicator")) << "callback " << callback;
            EXPECT_EQ(0.0, level(kMain, side.dark)) << "callback " << callback;
            feed(std::vector<CSAMPLE>(1024, 0.5f));
        }
    }
}

TEST_F(EngineVuMeterTest, ResetClearsLevelsAndIndicators) {
    setUpMeter(48000);
    std::vector<CSAMPLE> loud = sine(1.5f, 480);
    for (int i = 0; i < 4; ++i) {
        feed(loud);
    }
    ASSERT_EQ(1.0, level(kMain, "vu_meter"));
    ASSERT_EQ(1.0, level(kMain, "peak_indicator"));
    m_pMeter->reset();
    for (const char* item : {"vu_meter", "vu_meter_left", "vu_meter_right", "peak_indicator",
                 "peak_indicator_left", "peak_indicator_right"}) {
        EXPECT_EQ(0.0, level(kMain, item)) << item;
    }
    // The falling smoothing starts from 0 again, not from the old level.
    for (int i = 0; i < 4; ++i) {
        feed(sine(0.1f, 480));
    }
    EXPECT_NEAR(0.48898, level(kMain, "vu_meter_left"), 1e-4);
}

TEST_F(EngineVuMeterTest, AliasesGoWhereTheyAreAsked) {
    m_pSampleRate = std::make_unique<ControlObject>(kSampleRateKey);
    {
        EngineVuMeter channel(QStringLiteral("[Channel1]"), QString(), true);
        EXPECT_TRUE(ControlObject::exists(ConfigKey("[Channel1]", "VuMeterL")));
    }
    EngineVuMeter stem(QStringLiteral("[Channel1_Stem1]"), QString(), false);
    EXPECT_TRUE(ControlObject::exists(ConfigKey("[Channel1_Stem1]", "vu_meter_left")));
    EXPECT_FALSE(ControlObject::exists(ConfigKey("[Channel1_Stem1]", "VuMeterL")));
}

TEST_F(EngineVuMeterTest, ProcessAllocatesNothingAfterWarmUp) {
    setUpMeter(44100);
    std::vector<CSAMPLE> loud = sine(1.5f, 512);
    std::vector<CSAMPLE> quiet = sine(0.1f, 512);
    feed(loud);
    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        std::vector<CSAMPLE>& buffer = i % 20 < 3 ? loud : quiet;
        m_pMeter->process(buffer.data(), buffer.size());
    }
    m_pMeter->reset();
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

}  // namespace
