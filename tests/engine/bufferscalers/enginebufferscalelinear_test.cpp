#include "engine/bufferscalers/enginebufferscalelinear.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/bufferscalers/scalertestsupport.h"
#include "engine/reportedconditions.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/realtime.h"

namespace {

using kwelo::test::FakeReadAheadManager;
using kwelo::test::frameIndexRamp;

constexpr auto kStereo = kwelo::audio::ChannelCount::stereo();
constexpr auto kSampleRate = kwelo::audio::SampleRate(44100);
// Output values hold frame indices of a few thousand in single precision.
constexpr double kPositionTolerance = 2e-3;

void setRate(EngineBufferScaleLinear* pScaler, double rate) {
    double tempo = rate;
    double pitch = 1.0;
    pScaler->setScaleParameters(1.0, &tempo, &pitch);
}

// Frames covered after i output frames while the rate ramps linearly from r0
// to r1 over n output frames: the sum of r0 + k (r1 - r0) / n for k < i.
double rampDistance(double r0, double r1, SINT n, SINT i) {
    const auto frames = static_cast<double>(i);
    return frames * r0 + (r1 - r0) / static_cast<double>(n) * frames * (frames - 1.0) / 2.0;
}

struct RampCase {
    const char* name;
    double fromRate;
    double toRate;
    SINT rampFrames;
};

class LinearScalerRampTest : public testing::TestWithParam<RampCase> {};

// The source holds its own frame index, so every output sample is the file
// position the scaler interpolated at: a settled buffer at the first rate, a
// buffer ramping to the second, a settled buffer at the second.
TEST_P(LinearScalerRampTest, interpolatesAtThePositionsOfALinearRateRamp) {
    const RampCase& c = GetParam();
    const bool reverse = c.fromRate < 0.0;
    const SINT startFrame = reverse ? 6000 : 100;
    FakeReadAheadManager reader(frameIndexRamp(8000), 2, startFrame);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    // The file position of a distance travelled from the start.
    const auto filePosition = [&](double distance) {
        return reverse ? static_cast<double>(startFrame) - 1.0 - distance
                       : static_cast<double>(startFrame) + distance;
    };

    constexpr SINT kSettledFrames = 256;
    std::vector<CSAMPLE> out(2 * std::max(kSettledFrames, c.rampFrames));
    double travelled = 0.0;

    setRate(&scaler, c.fromRate);
    scaler.clear(); // no ramp from the initial rate
    EXPECT_DOUBLE_EQ(kSettledFrames * std::fabs(c.fromRate),
            scaler.scaleBuffer(out.data(), 2 * kSettledFrames));
    for (SINT i = 0; i < kSettledFrames; ++i) {
        ASSERT_NEAR(filePosition(i * std::fabs(c.fromRate)), out[2 * i], kPositionTolerance)
                << "settled frame " << i;
    }
    travelled += kSettledFrames * std::fabs(c.fromRate);

    setRate(&scaler, c.toRate);
    EXPECT_NEAR(std::fabs(rampDistance(c.fromRate, c.toRate, c.rampFrames, c.rampFrames)),
            scaler.scaleBuffer(out.data(), 2 * c.rampFrames),
            1e-9);
    for (SINT i = 0; i < c.rampFrames; ++i) {
        const double expected = filePosition(
                travelled + std::fabs(rampDistance(c.fromRate, c.toRate, c.rampFrames, i)));
        ASSERT_NEAR(expected, out[2 * i], kPositionTolerance) << "ramp frame " << i;
        ASSERT_EQ(out[2 * i], out[2 * i + 1]);
    }
    travelled += std::fabs(rampDistance(c.fromRate, c.toRate, c.rampFrames, c.rampFrames));

    setRate(&scaler, c.toRate);
    scaler.scaleBuffer(out.data(), 2 * kSettledFrames);
    for (SINT i = 0; i < kSettledFrames; ++i) {
        ASSERT_NEAR(filePosition(travelled + i * std::fabs(c.toRate)), out[2 * i], kPositionTolerance)
                << "frame " << i << " after the ramp";
    }
}

INSTANTIATE_TEST_SUITE_P(Ramps,
        LinearScalerRampTest,
        testing::Values(
                // 1024 output frames consume 1024 + 1023 / 2 = 1535.5 input frames.
                RampCase{"doubling", 1.0, 2.0, 1024},
                RampCase{"slowingDown", 2.0, 0.5, 256},
                RampCase{"pitchBend", 1.0, 1.05, 256},
                RampCase{"reverseSpeedingUp", -1.0, -2.0, 512},
                RampCase{"toStandstill", 0.75, 0.0, 300}),
        [](const testing::TestParamInfo<RampCase>& info) {
            return std::string(info.param.name);
        });

TEST(LinearScalerTest, rateOneCopiesTheInputExactly) {
    const std::vector<CSAMPLE> source = frameIndexRamp(5000);
    FakeReadAheadManager reader(source, 2, 10);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    setRate(&scaler, 1.0);
    std::vector<CSAMPLE> out(2 * 1000);
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(1000.0, scaler.scaleBuffer(out.data(), 2000));
        for (SINT i = 0; i < 2000; ++i) {
            ASSERT_EQ(source[2 * (10 + call * 1000) + i], out[i]) << "call " << call;
        }
    }
}

TEST(LinearScalerTest, clearStartsWithoutRampFromTheOldRate) {
    FakeReadAheadManager reader(frameIndexRamp(5000), 2, 1000);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    setRate(&scaler, 2.0);
    scaler.clear();
    std::vector<CSAMPLE> out(2 * 512);
    EXPECT_EQ(1024.0, scaler.scaleBuffer(out.data(), 1024));
    for (SINT i = 0; i < 512; ++i) {
        ASSERT_NEAR(1000.0 + 2.0 * i, out[2 * i], kPositionTolerance) << i;
    }
}

// Forward at rate 1 into a buffer that reverses to rate -1: the first half
// decelerates to a standstill (position i - i (i - 1) / 1024 from the start of
// the buffer, 256.5 at its end), the second half accelerates backwards from
// there (256.5 - j (j - 1) / 1024), and the next buffer goes on backwards at
// rate 1 from one frame further back.
TEST(LinearScalerTest, directionChangeStopsInTheFirstHalfAndReturnsInTheSecond) {
    constexpr SINT kStart = 1000;
    FakeReadAheadManager reader(frameIndexRamp(5000), 2, kStart);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    setRate(&scaler, 1.0);
    scaler.clear();
    std::vector<CSAMPLE> out(2 * 1024);
    scaler.scaleBuffer(out.data(), 2 * 256);
    const double base = kStart + 256.0;

    setRate(&scaler, -1.0);
    scaler.scaleBuffer(out.data(), 2 * 1024);
    for (SINT i = 0; i < 512; ++i) {
        const double expected = base + i - i * (i - 1.0) / 1024.0;
        ASSERT_NEAR(expected, out[2 * i], kPositionTolerance) << "decelerating frame " << i;
    }
    for (SINT j = 0; j < 512; ++j) {
        const double expected = base + 256.5 - j * (j - 1.0) / 1024.0;
        ASSERT_NEAR(expected, out[2 * (512 + j)], kPositionTolerance)
                << "accelerating frame " << j;
    }
    EXPECT_LT(reader.lastRate(), 0.0);

    setRate(&scaler, -1.0);
    scaler.scaleBuffer(out.data(), 2 * 256);
    for (SINT k = 0; k < 256; ++k) {
        ASSERT_NEAR(base + 1.0 - k, out[2 * k], kPositionTolerance) << "backward frame " << k;
    }
}

struct DirectionChangeCase {
    const char* name;
    double fromRate;
    double toRate;
};

class LinearScalerDirectionChangeTest : public testing::TestWithParam<DirectionChangeCase> {};

// The same at rates other than 1, where the scaler interpolates before the
// change too and so holds input read ahead in the old direction that it must
// give back. Over h = 512 frames the rate falls from r0 to 0 (distance
// i r0 - r0 i (i - 1) / 2h, D = r0 (h + 1) / 2 at the standstill), then
// rises to r1 in the other direction (back by |r1| j (j - 1) / 2h).
TEST_P(LinearScalerDirectionChangeTest, turnsAroundAtTheStandstill) {
    const DirectionChangeCase& c = GetParam();
    constexpr SINT kStart = 3000;
    constexpr SINT kHalf = 512;
    constexpr SINT kSettledFrames = 256;
    const bool reverse = c.fromRate < 0.0;
    FakeReadAheadManager reader(frameIndexRamp(8000), 2, kStart);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    const double origin = reverse ? kStart - 1.0 : static_cast<double>(kStart);
    const double sign = reverse ? -1.0 : 1.0;
    const double r0 = std::fabs(c.fromRate);
    const double r1 = std::fabs(c.toRate);

    setRate(&scaler, c.fromRate);
    scaler.clear();
    std::vector<CSAMPLE> out(2 * 2 * kHalf);
    scaler.scaleBuffer(out.data(), 2 * kSettledFrames);
    const double settled = kSettledFrames * r0;

    setRate(&scaler, c.toRate);
    scaler.scaleBuffer(out.data(), 2 * 2 * kHalf);
    for (SINT i = 0; i < kHalf; ++i) {
        const double distance = i * r0 - r0 * i * (i - 1.0) / (2.0 * kHalf);
        ASSERT_NEAR(origin + sign * (settled + distance), out[2 * i], kPositionTolerance)
                << "decelerating frame " << i;
    }
    const double standstill = settled + r0 * (kHalf + 1.0) / 2.0;
    for (SINT j = 0; j < kHalf; ++j) {
        const double back = r1 * j * (j - 1.0) / (2.0 * kHalf);
        ASSERT_NEAR(origin + sign * (standstill - back), out[2 * (kHalf + j)], kPositionTolerance)
                << "accelerating frame " << j;
    }

    setRate(&scaler, c.toRate);
    scaler.scaleBuffer(out.data(), 2 * kSettledFrames);
    const double turned = standstill - r1 * (kHalf - 1.0) / 2.0;
    for (SINT k = 0; k < kSettledFrames; ++k) {
        ASSERT_NEAR(origin + sign * (turned - r1 * k), out[2 * k], kPositionTolerance)
                << "frame " << k << " after the change";
    }
}

INSTANTIATE_TEST_SUITE_P(Changes,
        LinearScalerDirectionChangeTest,
        testing::Values(DirectionChangeCase{"forwardToBackward", 1.5, -1.5},
                DirectionChangeCase{"backwardToForward", -0.8, 1.3},
                DirectionChangeCase{"fastForwardToSlowBackward", 2.0, -0.5}),
        [](const testing::TestParamInfo<DirectionChangeCase>& info) {
            return std::string(info.param.name);
        });

struct EmptyReaderCase {
    const char* name;
    double rate;
    int emptyReads;
    int expectedCalls;
    bool expectAudio;
};

class LinearScalerEmptyReaderTest : public testing::TestWithParam<EmptyReaderCase> {};

// A reader with nothing to give must not keep the audio thread in the
// scaler: one empty read is tolerated, after the second the rest of the
// buffer is silence.
TEST_P(LinearScalerEmptyReaderTest, givesUpAfterTheSecondEmptyRead) {
    const EmptyReaderCase& c = GetParam();
    FakeReadAheadManager reader(frameIndexRamp(5000), 2, 1000);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    setRate(&scaler, c.rate);
    scaler.clear();
    reader.serveNothingFor(c.emptyReads);
    std::vector<CSAMPLE> out(2 * 256, 0.5f);
    scaler.scaleBuffer(out.data(), 2 * 256);
    EXPECT_EQ(c.expectedCalls, reader.calls());
    for (SINT i = 0; i < 256; ++i) {
        if (c.expectAudio) {
            ASSERT_NEAR(1000.0 + i * c.rate, out[2 * i], kPositionTolerance) << i;
        } else {
            ASSERT_EQ(0.0f, out[2 * i]) << i;
            ASSERT_EQ(0.0f, out[2 * i + 1]) << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers,
        LinearScalerEmptyReaderTest,
        testing::Values(
                // The reader would serve again after 1000 empty reads: a scaler
                // without the bound asks that often before it gets anything.
                EmptyReaderCase{"copyNeverServed", 1.0, 1000, 2, false},
                EmptyReaderCase{"interpolatingNeverServed", 1.05, 1000, 2, false},
                EmptyReaderCase{"copyServedOnSecondRead", 1.0, 1, 2, true},
                EmptyReaderCase{"interpolatingServedOnSecondRead", 1.05, 1, 3, true}),
        [](const testing::TestParamInfo<EmptyReaderCase>& info) {
            return std::string(info.param.name);
        });

// Mono and stem decks: every channel is interpolated at the same position.
// Channel c of frame n holds 10 n + c.
TEST(LinearScalerTest, interpolatesEveryChannelOfAFrame) {
    for (const SINT channels : {1, 2, 8}) {
        for (const double rate : {1.0, 1.5, -0.75}) {
            SCOPED_TRACE(channels);
            SCOPED_TRACE(rate);
            constexpr SINT kFrames = 4000;
            constexpr SINT kStart = 2000;
            std::vector<CSAMPLE> source(kFrames * channels);
            for (SINT n = 0; n < kFrames; ++n) {
                for (SINT c = 0; c < channels; ++c) {
                    source[n * channels + c] = static_cast<CSAMPLE>(10 * n + c);
                }
            }
            FakeReadAheadManager reader(source, channels, kStart);
            EngineBufferScaleLinear scaler(&reader);
            scaler.setSignal(kSampleRate,
                    kwelo::audio::ChannelCount(static_cast<std::uint8_t>(channels)));
            setRate(&scaler, rate);
            scaler.clear();
            constexpr SINT kOutputFrames = 300;
            std::vector<CSAMPLE> out(kOutputFrames * channels);
            for (int call = 0; call < 2; ++call) {
                scaler.scaleBuffer(out.data(), kOutputFrames * channels);
                for (SINT i = 0; i < kOutputFrames; ++i) {
                    const double distance = (call * kOutputFrames + i) * std::fabs(rate);
                    const double frame = rate < 0.0 ? kStart - 1 - distance : kStart + distance;
                    for (SINT c = 0; c < channels; ++c) {
                        ASSERT_NEAR(10.0 * frame + c, out[i * channels + c], 10 * kPositionTolerance)
                                << "call " << call << " frame " << i << " channel " << c;
                    }
                }
            }
        }
    }
}

// A signal without channels or with a rate outside 8000 to 192000 Hz is
// reported and ignored; the scaler goes on with the last valid one.
TEST(LinearScalerTest, invalidSignalIsReportedAndIgnored) {
    FakeReadAheadManager reader(frameIndexRamp(5000), 2, 100);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    {
        kwelo::test::LogCapture log;
        scaler.setSignal(kSampleRate, kwelo::audio::ChannelCount());
        scaler.setSignal(kwelo::audio::SampleRate(4000), kStereo);
        EXPECT_EQ(kwelo::test::reportedConditions(log),
                QStringList({QStringLiteral("channelCount.isValid()"),
                        QStringLiteral("sampleRate.isValid()")}));
    }
    EXPECT_EQ(kStereo, scaler.getChannelCount());
    EXPECT_EQ(kSampleRate, scaler.getSampleRate());
    setRate(&scaler, 1.5);
    scaler.clear();
    std::vector<CSAMPLE> out(2 * 64);
    EXPECT_EQ(96.0, scaler.scaleBuffer(out.data(), 2 * 64));
    EXPECT_NEAR(100.0 + 1.5 * 63, out[2 * 63], kPositionTolerance);
}

// A sine made by sox, played at a rate, peaks at the rate times its
// frequency; backwards too.
TEST(LinearScalerTest, sineFrequencyFollowsTheRate) {
    KWELO_REQUIRE_TOOLS("sox");
    kwelo::test::TempDir tempDir;
    const QString sinePath = tempDir.filePath(QStringLiteral("sine.raw"));
    ASSERT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"),
                    QStringLiteral("-r"),
                    QStringLiteral("44100"),
                    QStringLiteral("-c"),
                    QStringLiteral("2"),
                    QStringLiteral("-e"),
                    QStringLiteral("floating-point"),
                    QStringLiteral("-b"),
                    QStringLiteral("32"),
                    sinePath,
                    QStringLiteral("synth"),
                    QStringLiteral("4"),
                    QStringLiteral("sine"),
                    QStringLiteral("440"),
                    QStringLiteral("vol"),
                    QStringLiteral("0.5")}));
    const std::vector<CSAMPLE> sine = kwelo::test::readRawFloats(sinePath);
    ASSERT_EQ(2u * 4 * 44100, sine.size());

    constexpr SINT kAnalysedFrames = 32768;
    constexpr SINT kBufferFrames = 1024;
    const struct {
        double rate;
        double expectedHz;
    } cases[] = {{2.0, 880.0}, {0.5, 220.0}, {-1.5, 660.0}, {1.0, 440.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        FakeReadAheadManager reader(sine, 2, c.rate < 0.0 ? 4 * 44100 : 0);
        EngineBufferScaleLinear scaler(&reader);
        scaler.setSignal(kSampleRate, kStereo);
        setRate(&scaler, c.rate);
        scaler.clear();
        std::vector<CSAMPLE> out(2 * kAnalysedFrames);
        for (SINT frame = 0; frame < kAnalysedFrames; frame += kBufferFrames) {
            scaler.scaleBuffer(out.data() + 2 * frame, 2 * kBufferFrames);
        }
        const double binHz = 44100.0 / kAnalysedFrames;
        EXPECT_NEAR(c.expectedHz,
                kwelo::test::peakFrequency(out, 0, kAnalysedFrames, 44100.0),
                binHz);
    }
}

// Engine thread: after warm-up a callback allocates nothing.
TEST(LinearScalerTest, rendersWithoutHeapAllocationsAfterWarmUp) {
    FakeReadAheadManager reader(frameIndexRamp(200000), 2, 0);
    EngineBufferScaleLinear scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    std::vector<CSAMPLE> out(2 * 256);
    setRate(&scaler, 1.05);
    scaler.scaleBuffer(out.data(), 2 * 256);

    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    for (int callback = 0; callback < 200; ++callback) {
        setRate(&scaler, callback % 50 == 0 ? -1.05 : 1.05);
        scaler.setSignal(kSampleRate, kStereo);
        scaler.scaleBuffer(out.data(), 2 * 256);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
