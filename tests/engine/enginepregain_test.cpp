#include "engine/enginepregain.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <chrono>
#include <memory>
#include <vector>

#include "control/controlaudiotaperpot.h"
#include "control/controlobject.h"
#include "soxtestfiles.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "util/realtime.h"

namespace {

const QString kGroup = QStringLiteral("[Channel1]");
const ConfigKey kEnabledKey(QStringLiteral("[ReplayGain]"), QStringLiteral("ReplayGainEnabled"));
const ConfigKey kBoostKey(QStringLiteral("[ReplayGain]"), QStringLiteral("ReplayGainBoost"));
const ConfigKey kDefaultBoostKey(QStringLiteral("[ReplayGain]"), QStringLiteral("DefaultBoost"));

constexpr std::size_t kFrames = 8;
constexpr std::size_t kSamples = kFrames * 2;
constexpr CSAMPLE kInput = 0.25f;
constexpr float kTolerance = 1e-5f;

// The fade's clock, moved by hand.
std::chrono::steady_clock::time_point s_now;
std::chrono::steady_clock::time_point fakeNow() {
    return s_now;
}

class EnginePregainTest : public testing::Test {
  protected:
    void SetUp() override {
        s_now = std::chrono::steady_clock::time_point();
        // Old controls go first: a key has one owner at a time.
        m_pPregain.reset();
        m_pPassthrough.reset();
        m_pPassthrough = std::make_unique<ControlObject>(ConfigKey(kGroup, "passthrough"));
        m_pPregain = std::make_unique<EnginePregain>(kGroup);
        m_pPregain->setClockForTesting(fakeNow);
    }

    // One callback of a constant input at the given speed; returns the
    // output.
    std::vector<CSAMPLE> run(double speed, bool scratching = false, CSAMPLE input = kInput) {
        std::vector<CSAMPLE> buffer(kSamples, input);
        m_pPregain->setSpeedAndScratching(speed, scratching);
        m_pPregain->process(buffer.data(), buffer.size());
        return buffer;
    }

    // The gain of a callback after a settled one at the same speed.
    CSAMPLE settledGain(double speed) {
        run(speed);
        run(speed);
        return run(speed).front() / kInput;
    }

    static void set(const QString& item, double value) {
        ControlObject::set(ConfigKey(kGroup, item), value);
    }

    std::unique_ptr<ControlObject> m_pPassthrough;
    std::unique_ptr<EnginePregain> m_pPregain;
};

// Gains by hand from log10(4 |speed| + 1) / log10(5), capped at 1 above a
// gain of 0.9 and at 0.9 / gain below it.
TEST_F(EnginePregainTest, SpeedFactorFollowsTheRecordLevelCurve) {
    struct Case {
        double knob;
        double speed;
        CSAMPLE expected;
    };
    const Case cases[] = {
            {1.0, 1.0, 1.0f},
            {1.0, -1.0, 1.0f},
            {1.0, 0.5, 0.682606f},       // log10(3) / log10(5)
            {1.0, 2.0, 1.0f},            // 1.365 capped at 1
            {0.5, 2.0, 0.682606f},       // log10(9) / log10(5) x 0.5
            {0.5, 4.0, 0.880187f},       // log10(17) / log10(5) x 0.5
            {0.5, 8.0, 0.9f},            // 2.172 capped at 0.9 / 0.5
            {3.981072, 2.0, 3.981072f},  // +12 dB at double speed: capped at 1
            {1.0, 0.0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "knob " << c.knob << " speed " << c.speed);
        set("pregain", c.knob);
        EXPECT_NEAR(c.expected, settledGain(c.speed), kTolerance);
    }
}

TEST_F(EnginePregainTest, SpeedZeroRampsToSilenceWithinOneBuffer) {
    const std::vector<CSAMPLE> first = run(0.0);
    // 1 -> 0 over 8 frames, the last frame at the new gain.
    EXPECT_NEAR(kInput * 7 / 8, first[0], kTolerance);
    EXPECT_EQ(0.0f, first[kSamples - 1]);
    for (CSAMPLE sample : run(0.0)) {
        ASSERT_EQ(0.0f, sample);
    }
}

// A direction change while scratching passes through 0 in the middle of the
// buffer; without the scratch flag the gain stays.
TEST_F(EnginePregainTest, ReversalDipsToSilenceOnlyWhileScratching) {
    struct Case {
        bool scratching;
        std::vector<CSAMPLE> frameGains;
    };
    const Case cases[] = {
            {true, {0.75f, 0.5f, 0.25f, 0.0f, 0.25f, 0.5f, 0.75f, 1.0f}},
            {false, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scratching ? "scratching" : "not scratching");
        SetUp();
        run(1.0, c.scratching, 1.0f);
        const std::vector<CSAMPLE> out = run(-1.0, c.scratching, 1.0f);
        for (std::size_t frame = 0; frame < kFrames; ++frame) {
            EXPECT_NEAR(c.frameGains[frame], out[2 * frame], kTolerance) << "frame " << frame;
            EXPECT_NEAR(c.frameGains[frame], out[2 * frame + 1], kTolerance) << "frame " << frame;
        }
    }
}

TEST_F(EnginePregainTest, ReplayGainAndBoostsMakeTheTotalGain) {
    struct Case {
        double enabled;
        double ratio;
        double passthrough;
        CSAMPLE expected;
    };
    // Knob 0.5, ReplayGainBoost 2, DefaultBoost 0.8.
    const Case cases[] = {
            {0, 1.5, 0, 0.5f},   // disabled: the knob alone
            {1, 0.0, 0, 0.4f},   // no value: the default boost
            {1, 1.5, 0, 1.5f},   // 1.5 x 2 x 0.5
            {1, 40.0, 0, 5.0f},  // damaged tag: 80 held at 10
            {1, -3.0, 0, 0.0f},  // negative: 0
            {1, 1.5, 1, 0.5f},   // passthrough: no ReplayGain
    };
    set("pregain", 0.5);
    ControlObject::set(kBoostKey, 2.0);
    ControlObject::set(kDefaultBoostKey, 0.8);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << " ratio " << c.ratio
                                        << " passthrough " << c.passthrough);
        ControlObject::set(kEnabledKey, c.enabled);
        set("replaygain", c.ratio);
        set("passthrough", c.passthrough);
        // Past any fade of a value that just became known.
        s_now += std::chrono::seconds(2);
        EXPECT_NEAR(c.expected, settledGain(1.0), kTolerance);
        EXPECT_NEAR(c.expected, ControlObject::get(ConfigKey(kGroup, "total_gain")), kTolerance);
    }
}

// A value that arrives while the deck plays fades in linearly from the
// default boost over one second; the knob applies on top throughout.
TEST_F(EnginePregainTest, ReplayGainArrivingWhilePlayingFadesInOverOneSecond) {
    ControlObject::set(kEnabledKey, 1.0);
    ControlObject::set(kDefaultBoostKey, 0.5);
    set("pregain", 2.0);
    EXPECT_NEAR(1.0f, settledGain(1.0), kTolerance);

    set("replaygain", 2.0);
    struct Step {
        double seconds;
        CSAMPLE expected;  // (0.5 + (2 - 0.5) x t) x 2
    };
    const Step steps[] = {
            {0.0, 1.0f}, {0.25, 1.75f}, {0.5, 2.5f}, {0.9, 3.7f}, {1.0, 4.0f}, {2.0, 4.0f}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.seconds << " s");
        s_now = std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(step.seconds)));
        EXPECT_NEAR(step.expected, run(1.0).back() / kInput, kTolerance);
    }
}

TEST_F(EnginePregainTest, ReplayGainArrivingWhileStoppedAppliesAtOnce) {
    ControlObject::set(kEnabledKey, 1.0);
    ControlObject::set(kDefaultBoostKey, 0.5);
    run(0.0);
    set("replaygain", 2.0);
    run(0.0);
    s_now += std::chrono::milliseconds(100);
    // Starting later: no fade left, the full value at once.
    EXPECT_NEAR(2.0f, settledGain(1.0), kTolerance);
}

// The shared controls live as long as any pregain: removing one deck must
// leave the others' ReplayGain working.
TEST_F(EnginePregainTest, SharedReplayGainControlsOutliveAllButTheLastPregain) {
    const QString group2 = QStringLiteral("[Channel2]");
    ControlObject passthrough2(ConfigKey(group2, "passthrough"));
    auto pSecond = std::make_unique<EnginePregain>(group2);

    m_pPregain.reset();
    ASSERT_TRUE(ControlObject::exists(kEnabledKey));
    ASSERT_NE(nullptr, EnginePregain::s_pDefaultBoost);
    ControlObject::set(kEnabledKey, 1.0);
    ControlObject::set(kDefaultBoostKey, 0.5);
    std::vector<CSAMPLE> buffer(kSamples, kInput);
    for (int i = 0; i < 2; ++i) {
        buffer.assign(kSamples, kInput);
        pSecond->setSpeedAndScratching(1.0, false);
        pSecond->process(buffer.data(), buffer.size());
    }
    EXPECT_NEAR(kInput * 0.5f, buffer.front(), kTolerance);

    pSecond.reset();
    EXPECT_FALSE(ControlObject::exists(kEnabledKey));
    EXPECT_FALSE(ControlObject::exists(kBoostKey));
    EXPECT_EQ(nullptr, EnginePregain::s_pEnableReplayGain);
    EXPECT_EQ(nullptr, EnginePregain::s_pReplayGainBoost);

    // A pregain made afterwards makes them again.
    m_pPregain = std::make_unique<EnginePregain>(kGroup);
    EXPECT_TRUE(ControlObject::exists(kDefaultBoostKey));
    EXPECT_EQ(1.0, ControlObject::get(kDefaultBoostKey));
}

TEST_F(EnginePregainTest, ProcessAllocatesNothingAfterWarmUp) {
    ControlObject::set(kEnabledKey, 1.0);
    std::vector<CSAMPLE> buffer(1024, kInput);
    m_pPregain->setSpeedAndScratching(1.0, false);
    m_pPregain->process(buffer.data(), buffer.size());
    PollingControlProxy replayGain(kGroup, QStringLiteral("replaygain"));
    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 50; ++i) {
        // A value arriving now and then: the fade runs too.
        replayGain.set(i % 7 ? 1.5 : 0.0);
        m_pPregain->setSpeedAndScratching(i % 2 ? 1.0 : -0.5, i % 4 == 0);
        m_pPregain->process(buffer.data(), buffer.size());
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

// The knob at x2 raises a sox-made -20 dBFS sine by 20 log10(2) = 6.02 dB as
// sox measures it.
TEST_F(EnginePregainTest, KnobAtTwoRaisesASineBySixDecibels) {
    KWELO_REQUIRE_TOOLS("sox", "sh");
    kwelo::test::TempDir dir;
    const QString raw = dir.filePath(QStringLiteral("sine.f32"));
    ASSERT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-t"),
                    QStringLiteral("f32"), raw, QStringLiteral("synth"), QStringLiteral("1"),
                    QStringLiteral("sine"), QStringLiteral("1000"), QStringLiteral("vol"),
                    QStringLiteral("-20dB")}));
    std::vector<CSAMPLE> input = kwelo::test::readRawFloats(raw);
    constexpr std::size_t kBuffer = 1024;
    // Whole buffers, the first dropped: it carries the ramp from unity.
    input.resize(input.size() / kBuffer * kBuffer);
    ASSERT_GE(input.size(), 20 * kBuffer);

    set("pregain", 2.0);
    std::vector<CSAMPLE> output = input;
    for (std::size_t start = 0; start < output.size(); start += kBuffer) {
        m_pPregain->setSpeedAndScratching(1.0, false);
        m_pPregain->process(output.data() + start, kBuffer);
    }
    input.erase(input.begin(), input.begin() + kBuffer);
    output.erase(output.begin(), output.begin() + kBuffer);

    const auto stereo = kwelo::audio::ChannelCount(2);
    const auto rate = kwelo::audio::SampleRate(48000);
    const QString inWav = dir.filePath(QStringLiteral("in.wav"));
    const QString outWav = dir.filePath(QStringLiteral("out.wav"));
    ASSERT_TRUE(kwelo::test::DeckDriver::writeWav(inWav, input, stereo, rate));
    ASSERT_TRUE(kwelo::test::DeckDriver::writeWav(outWav, output, stereo, rate));
    const double inDb = kwelo::test::soxRmsDb(inWav);
    const double outDb = kwelo::test::soxRmsDb(outWav);
    // A sine's RMS is its peak / sqrt(2): -20 - 3.01 dB.
    EXPECT_NEAR(-23.01, inDb, 0.05);
    EXPECT_NEAR(6.02, outDb - inDb, 0.05);
}

}  // namespace
