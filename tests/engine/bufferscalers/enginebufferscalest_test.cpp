#include "engine/bufferscalers/enginebufferscalest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/bufferscalers/scalertestsupport.h"
#include "support/allocationcounter.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/realtime.h"

namespace {

using kwelo::test::FakeReadAheadManager;
using kwelo::test::halfScaleSine;

constexpr auto kStereo = kwelo::audio::ChannelCount::stereo();
constexpr auto kSampleRate = kwelo::audio::SampleRate(44100);
constexpr double kRate = 44100.0;

// The first and one past the last frame of the left channel louder than the
// threshold.
std::pair<SINT, SINT> soundingSpan(const std::vector<CSAMPLE>& stereo, CSAMPLE threshold) {
    const SINT frames = static_cast<SINT>(stereo.size()) / 2;
    SINT first = 0;
    while (first < frames && std::fabs(stereo[2 * first]) <= threshold) {
        ++first;
    }
    SINT last = frames;
    while (last > first && std::fabs(stereo[2 * (last - 1)]) <= threshold) {
        --last;
    }
    return {first, last};
}

// Key lock at tempo 1.25 against SoundTouch's own command-line tool on the
// same sox-made file: the sine keeps its pitch and lasts 1 / 1.25 as long.
TEST(SoundTouchScalerTest, tempoKeepsThePitchAndShortensLikeSoundstretch) {
    KWELO_REQUIRE_TOOLS("sox", "soundstretch");
    kwelo::test::TempDir tempDir;
    const QString inPath = tempDir.filePath(QStringLiteral("sine.wav"));
    const QString outPath = tempDir.filePath(QStringLiteral("stretched.wav"));
    // Half a second of silence, two seconds of 440 Hz, one of silence.
    ASSERT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("sox"),
            {QStringLiteral("-n"),
                    QStringLiteral("-r"),
                    QStringLiteral("44100"),
                    QStringLiteral("-c"),
                    QStringLiteral("2"),
                    QStringLiteral("-b"),
                    QStringLiteral("16"),
                    inPath,
                    QStringLiteral("synth"),
                    QStringLiteral("2"),
                    QStringLiteral("sine"),
                    QStringLiteral("440"),
                    QStringLiteral("vol"),
                    QStringLiteral("0.5"),
                    QStringLiteral("pad"),
                    QStringLiteral("0.5"),
                    QStringLiteral("1")}));
    ASSERT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("soundstretch"),
            {inPath, outPath, QStringLiteral("-tempo=25")}));
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(
            inPath, tempDir.filePath(QStringLiteral("in.raw")));
    const std::vector<CSAMPLE> reference = kwelo::test::decodeWithSox(
            outPath, tempDir.filePath(QStringLiteral("reference.raw")));
    ASSERT_EQ(2u * 44100 * 7 / 2, input.size());
    ASSERT_FALSE(reference.empty());

    FakeReadAheadManager reader(input, 2, 0);
    EngineBufferScaleST scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    double tempo = 1.25;
    double pitch = 1.0;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    EXPECT_EQ(1.25, tempo);
    constexpr SINT kBufferFrames = 512;
    const SINT outputFrames = static_cast<SINT>(input.size() / 2 / 1.25) + 44100;
    std::vector<CSAMPLE> output(2 * outputFrames);
    for (SINT frame = 0; frame + kBufferFrames <= outputFrames; frame += kBufferFrames) {
        scaler.scaleBuffer(output.data() + 2 * frame, 2 * kBufferFrames);
    }

    constexpr CSAMPLE kThreshold = 0.05f;
    const auto [ourFirst, ourEnd] = soundingSpan(output, kThreshold);
    const auto [theirFirst, theirEnd] = soundingSpan(reference, kThreshold);
    const double expectedLength = 2.0 * kRate / 1.25;
    // Within 10 ms of each other and of the ideal length.
    EXPECT_NEAR(static_cast<double>(theirEnd - theirFirst), expectedLength, 441.0);
    EXPECT_NEAR(static_cast<double>(ourEnd - ourFirst), expectedLength, 441.0);
    EXPECT_NEAR(static_cast<double>(ourEnd - ourFirst),
            static_cast<double>(theirEnd - theirFirst),
            441.0);
    EXPECT_NEAR(static_cast<double>(ourFirst), static_cast<double>(theirFirst), 441.0);

    constexpr SINT kAnalysedFrames = 16384;
    const double binHz = kRate / kAnalysedFrames;
    ASSERT_GT(ourEnd - ourFirst, kAnalysedFrames);
    EXPECT_NEAR(440.0,
            kwelo::test::peakFrequency(output, ourFirst + 4096, kAnalysedFrames, kRate),
            binHz);
    EXPECT_NEAR(440.0,
            kwelo::test::peakFrequency(reference, theirFirst + 4096, kAnalysedFrames, kRate),
            binHz);
}

struct ParameterCase {
    const char* name;
    double tempo;
    double pitch;
    double writtenBackTempo;
    bool silent;
    bool readsBackward;
};

class SoundTouchScalerParameterTest : public testing::TestWithParam<ParameterCase> {};

TEST_P(SoundTouchScalerParameterTest, clampsTempoAndReadsInItsDirection) {
    const ParameterCase& c = GetParam();
    FakeReadAheadManager reader(halfScaleSine(2 * 100000, 0.05), 2, 50000);
    EngineBufferScaleST scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    double tempo = c.tempo;
    double pitch = c.pitch;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    EXPECT_EQ(c.writtenBackTempo, tempo);

    std::vector<CSAMPLE> out(2 * 1024, 0.25f);
    double consumed = 0.0;
    for (int callback = 0; callback < 8; ++callback) {
        consumed += scaler.scaleBuffer(out.data(), 2 * 1024);
    }
    if (c.silent) {
        EXPECT_EQ(0.0, consumed);
        EXPECT_EQ(0, reader.calls());
        for (CSAMPLE sample : out) {
            ASSERT_EQ(0.0f, sample);
        }
        return;
    }
    ASSERT_GT(reader.calls(), 0);
    EXPECT_EQ(c.readsBackward, reader.lastRate() < 0.0);
    EXPECT_DOUBLE_EQ(std::fabs(c.writtenBackTempo), std::fabs(reader.lastRate()));
    EXPECT_EQ(2 * 512, reader.lastRequest());
    EXPECT_EQ(c.readsBackward, reader.frame() < 50000);
}

INSTANTIATE_TEST_SUITE_P(Parameters,
        SoundTouchScalerParameterTest,
        testing::Values(ParameterCase{"forward", 1.0, 1.0, 1.0, false, false},
                ParameterCase{"reverseKeyLock", -1.0, 1.0, -1.0, false, true},
                ParameterCase{"clampedAbove", 150.0, 1.0, 100.0, false, false},
                ParameterCase{"clampedAboveReverse", -150.0, 1.0, -100.0, false, true},
                ParameterCase{"tooSlowIsSilent", 0.005, 1.0, 0.0, true, false},
                ParameterCase{"pitchZeroIsSilent", 1.0, 0.0, 1.0, true, false}),
        [](const testing::TestParamInfo<ParameterCase>& info) {
            return std::string(info.param.name);
        });

// A reader with nothing to give: the scaler feeds silence after the second
// empty read and the callback completes.
TEST(SoundTouchScalerTest, emptyReaderGivesSilenceWithoutStalling) {
    FakeReadAheadManager reader({}, 2, 0);
    EngineBufferScaleST scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    std::vector<CSAMPLE> out(2 * 1024, 0.25f);
    scaler.scaleBuffer(out.data(), 2 * 1024);
    for (CSAMPLE sample : out) {
        ASSERT_EQ(0.0f, sample);
    }
    EXPECT_GE(reader.calls(), 2);
}

// Engine thread: key lock (tempo and pitch changed) allocates nothing after
// warm-up.
TEST(SoundTouchScalerTest, rendersWithoutHeapAllocationsAfterWarmUp) {
    FakeReadAheadManager reader(halfScaleSine(2 * 400000, 0.03), 2, 0);
    EngineBufferScaleST scaler(&reader);
    scaler.setSignal(kSampleRate, kStereo);
    double tempo = 1.05;
    double pitch = 1.12;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    std::vector<CSAMPLE> out(2 * 256);
    for (int callback = 0; callback < 50; ++callback) {
        scaler.scaleBuffer(out.data(), 2 * 256);
    }

    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    for (int callback = 0; callback < 400; ++callback) {
        tempo = 1.05;
        pitch = 1.12;
        scaler.setSignal(kSampleRate, kStereo);
        scaler.setScaleParameters(1.0, &tempo, &pitch);
        scaler.scaleBuffer(out.data(), 2 * 256);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace

namespace {

// Serves a sine in every channel of whatever signal is asked for.
class AnyChannelSineReader : public ReadAheadManager {
  public:
    SINT getNextSamples(double,
            CSAMPLE* pOutput,
            SINT samples,
            kwelo::audio::ChannelCount channels) override {
        for (SINT i = 0; i < samples; i += channels) {
            const auto value = static_cast<CSAMPLE>(0.5 * std::sin(0.05 * m_frame++));
            std::fill_n(pOutput + i, static_cast<int>(channels), value);
        }
        return samples;
    }

  private:
    double m_frame = 0.0;
};

// A stem deck's scaler is prepared for both signals: loads that switch
// between stereo and eight channels allocate nothing on the engine thread.
TEST(SoundTouchScalerTest, switchingBetweenStereoAndStemsAllocatesNothing) {
    AnyChannelSineReader reader;
    EngineBufferScaleST scaler(&reader, kwelo::audio::ChannelCount::stem());
    scaler.setSignal(kSampleRate, kStereo);
    std::vector<CSAMPLE> out(8 * 256);
    const auto play = [&](kwelo::audio::ChannelCount channels) {
        scaler.setSignal(kSampleRate, channels);
        for (int callback = 0; callback < 50; ++callback) {
            double tempo = 1.05;
            double pitch = 1.12;
            scaler.setScaleParameters(1.0, &tempo, &pitch);
            scaler.scaleBuffer(out.data(), 256 * channels);
        }
    };
    // Warm-up with stereo only: the wider signal was prepared unused.
    play(kStereo);

    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    play(kwelo::audio::ChannelCount::stem());
    play(kStereo);
    play(kwelo::audio::ChannelCount::stem());
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
    EXPECT_GT(std::fabs(out[8 * 255]), 0.0f);
}

} // namespace
