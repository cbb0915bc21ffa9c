#include "engine/bufferscalers/enginebufferscalerubberband.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/bufferscalers/rubberbandworkerpool.h"
#include "engine/bufferscalers/scalertestsupport.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/realtime.h"

namespace {

using kwelo::audio::ChannelCount;
using kwelo::test::FakeReadAheadManager;

constexpr auto kSampleRate = kwelo::audio::SampleRate(44100);
constexpr double kRate = 44100.0;
constexpr SINT kBufferFrames = 1024;
constexpr SINT kAnalysedFrames = 16384;
constexpr double kBinHz = kRate / kAnalysedFrames;
const double kSemitone = std::pow(2.0, 1.0 / 12.0);

struct EngineCase {
    const char* name;
    bool finer;
    bool shortWindow;
    int engineVersion;
};

const EngineCase kR2{"R2", false, false, 2};
const EngineCase kR3{"R3", true, false, 3};
const EngineCase kR3Short{"R3Short", true, true, 3};

// Creates the process-wide pool for one test.
class ScopedPool {
  public:
    ScopedPool(const kwelo::test::TempDir& dir, bool multithreading, int idealThreadCount) {
        auto pConfig = std::make_shared<UserSettings>(
                dir.filePath(QStringLiteral("kwelo.cfg")), dir.path(), dir.path());
        pConfig->setValue(
                ConfigKey(QStringLiteral("[App]"), QStringLiteral("keylock_multithreading")),
                multithreading);
        RubberBandWorkerPool::createInstance(pConfig, idealThreadCount);
    }
    ~ScopedPool() {
        RubberBandWorkerPool::destroy();
    }
    ScopedPool(const ScopedPool&) = delete;
    ScopedPool& operator=(const ScopedPool&) = delete;
};

// Interleaved floats of a sox-made signal: `channels` channels of `seconds`
// seconds; `synth` are the arguments after "synth <seconds>" (one sine per
// channel, or one for all).
std::vector<CSAMPLE> soxSignal(const kwelo::test::TempDir& dir,
        int channels,
        double seconds,
        const QStringList& synth,
        const QStringList& effects = {}) {
    const QString path = dir.filePath(QStringLiteral("signal.raw"));
    QStringList args{QStringLiteral("-n"),
            QStringLiteral("-r"),
            QStringLiteral("44100"),
            QStringLiteral("-c"),
            QString::number(channels),
            QStringLiteral("-t"),
            QStringLiteral("raw"),
            QStringLiteral("-e"),
            QStringLiteral("floating-point"),
            QStringLiteral("-b"),
            QStringLiteral("32"),
            path,
            QStringLiteral("synth"),
            QString::number(seconds)};
    args << synth << effects;
    if (!kwelo::test::runToolSpawned(QStringLiteral("sox"), args)) {
        return {};
    }
    return kwelo::test::readRawFloats(path);
}

std::vector<CSAMPLE> soxSine440(const kwelo::test::TempDir& dir, double seconds) {
    return soxSignal(dir,
            2,
            seconds,
            {QStringLiteral("sine"), QStringLiteral("440")},
            {QStringLiteral("vol"), QStringLiteral("0.5")});
}

void chooseEngine(EngineBufferScaleRubberBand* pScaler, const EngineCase& engine) {
    pScaler->useEngineFiner(engine.finer);
    pScaler->useOptionWindowShort(engine.shortWindow);
}

// Renders `frames` frames in callbacks of kBufferFrames; returns the frames
// consumed as the scaler reports them.
double render(EngineBufferScaleRubberBand* pScaler,
        std::vector<CSAMPLE>* pOutput,
        SINT frames,
        int channels) {
    pOutput->assign(static_cast<std::size_t>(frames * channels), 0.0f);
    double consumed = 0.0;
    for (SINT frame = 0; frame + kBufferFrames <= frames; frame += kBufferFrames) {
        consumed += pScaler->scaleBuffer(
                pOutput->data() + frame * channels, kBufferFrames * channels);
    }
    return consumed;
}

// The peak frequency of one channel stretched by a bare mono Rubber Band
// stretcher with the engine's options: what the library itself makes of it.
double bareStretcherPeak(const std::vector<CSAMPLE>& interleaved,
        int channels,
        int channel,
        const EngineCase& engine,
        double tempo,
        double pitch) {
    using RubberBand::RubberBandStretcher;
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessRealTime;
    if (engine.finer) {
        options |= RubberBandStretcher::OptionEngineFiner;
        if (engine.shortWindow) {
            options |= RubberBandStretcher::OptionWindowShort;
        }
    }
    RubberBandStretcher stretcher(44100, 1, options);
    stretcher.setTimeRatio(1.0 / tempo);
    stretcher.setPitchScale(pitch);
    const std::size_t frames = interleaved.size() / channels;
    std::vector<float> mono(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        mono[i] = interleaved[i * channels + channel];
    }
    std::vector<CSAMPLE> stereoOut;
    std::vector<float> block(8192);
    std::size_t position = 0;
    while (stereoOut.size() < 2u * (44100 + kAnalysedFrames) && position + 4096 < frames) {
        const std::size_t required =
                std::clamp<std::size_t>(stretcher.getSamplesRequired(), 1, 4096);
        const float* pInput = mono.data() + position;
        stretcher.process(&pInput, required, false);
        position += required;
        while (stretcher.available() > 0) {
            float* pOutput = block.data();
            const std::size_t got = stretcher.retrieve(&pOutput,
                    std::min<std::size_t>(stretcher.available(), block.size()));
            for (std::size_t i = 0; i < got; ++i) {
                stereoOut.push_back(block[i]);
                stereoOut.push_back(block[i]);
            }
        }
    }
    if (stereoOut.size() < 2u * (44100 + kAnalysedFrames)) {
        return 0.0;
    }
    return kwelo::test::peakFrequency(stereoOut, 44100, kAnalysedFrames, kRate);
}

// The finer engine holds a sine's pitch to a bin; the faster one smears a
// pure sine by up to 3 % when stretching, as the bare library does.
double pitchTolerance(const EngineCase& engine, double hz) {
    return engine.finer ? kBinHz : 0.03 * hz;
}

// Our output's peak lies within the engine's tolerance of the expected
// frequency; with the finer engine also within a bin of the bare library's
// (the faster engine's smear depends on the block sizes fed).
void expectPitch(const std::vector<CSAMPLE>& output,
        int channels,
        int channel,
        SINT firstFrame,
        const std::vector<CSAMPLE>& input,
        const EngineCase& engine,
        double tempo,
        double pitch,
        double expectedHz) {
    const double ours = kwelo::test::peakFrequencyOfChannel(
            output, channels, channel, firstFrame, kAnalysedFrames, kRate);
    EXPECT_NEAR(expectedHz, ours, pitchTolerance(engine, expectedHz)) << "channel " << channel;
    if (engine.finer) {
        EXPECT_NEAR(bareStretcherPeak(input, channels, channel, engine, tempo, pitch),
                ours,
                kBinHz)
                << "channel " << channel;
    }
}

double rms(const std::vector<CSAMPLE>& samples, std::size_t first, std::size_t count) {
    double sum = 0.0;
    for (std::size_t i = first; i < first + count; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

struct SignalCase {
    const char* name;
    double tempo;
    double pitch;
    double expectedHz;
};

class RubberBandScalerSignalTest
        : public testing::TestWithParam<std::tuple<EngineCase, SignalCase>> {};

// A sox 440 Hz sine: key lock keeps its pitch at any tempo and reads tempo
// times the frames it renders; a pitch of one semitone up gives 466.16 Hz.
TEST_P(RubberBandScalerSignalTest, keepsOrShiftsThePitchAndReadsAtTheTempo) {
    KWELO_REQUIRE_TOOLS("sox");
    const auto& [engine, signal] = GetParam();
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, false, 4);
    const std::vector<CSAMPLE> input = soxSine440(dir, 6.0);
    ASSERT_EQ(2u * 44100 * 6, input.size());

    FakeReadAheadManager reader(input, 2, 0);
    EngineBufferScaleRubberBand scaler(&reader);
    chooseEngine(&scaler, engine);
    scaler.setSignal(kSampleRate, ChannelCount::stereo());
    EXPECT_EQ(engine.engineVersion, scaler.wrapper().getEngineVersion());
    scaler.clear();
    double tempo = signal.tempo;
    double pitch = signal.pitch;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    EXPECT_EQ(signal.tempo, tempo);

    constexpr SINT kOutputFrames = 3 * 44100;
    std::vector<CSAMPLE> output;
    const double consumed = render(&scaler, &output, kOutputFrames, 2);
    const SINT rendered = kOutputFrames / kBufferFrames * kBufferFrames;
    EXPECT_NEAR(signal.tempo * rendered, consumed, 1.0);
    // What the reader really gave, give or take what the stretcher holds.
    EXPECT_NEAR(signal.tempo * rendered, static_cast<double>(reader.frame()), 0.05 * rendered);
    expectPitch(output, 2, 0, 44100, input, engine, signal.tempo, signal.pitch, signal.expectedHz);
}

INSTANTIATE_TEST_SUITE_P(Signals,
        RubberBandScalerSignalTest,
        testing::Combine(testing::Values(kR2, kR3, kR3Short),
                testing::Values(SignalCase{"keyLockFaster", 1.25, 1.0, 440.0},
                        SignalCase{"keyLockSlower", 0.8, 1.0, 440.0},
                        SignalCase{"semitoneUp", 1.0, kSemitone, 466.16},
                        SignalCase{"semitoneUpFaster", 1.25, kSemitone, 466.16})),
        [](const auto& info) {
            return std::string(std::get<0>(info.param).name) + "_" +
                    std::get<1>(info.param).name;
        });

class RubberBandScalerEngineTest : public testing::TestWithParam<EngineCase> {};

// A negative tempo stretches by its size and reads the track backwards.
TEST_P(RubberBandScalerEngineTest, negativeTempoReadsBackwards) {
    KWELO_REQUIRE_TOOLS("sox");
    const EngineCase& engine = GetParam();
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, false, 4);
    constexpr SINT kStart = 5 * 44100;
    const std::vector<CSAMPLE> input = soxSine440(dir, 6.0);
    FakeReadAheadManager reader(input, 2, kStart);
    EngineBufferScaleRubberBand scaler(&reader);
    chooseEngine(&scaler, engine);
    scaler.setSignal(kSampleRate, ChannelCount::stereo());
    scaler.clear();
    double tempo = -1.25;
    double pitch = 1.0;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    EXPECT_EQ(-1.25, tempo);

    constexpr SINT kOutputFrames = 2 * 44100;
    std::vector<CSAMPLE> output;
    render(&scaler, &output, kOutputFrames, 2);
    EXPECT_DOUBLE_EQ(-1.25, reader.lastRate());
    EXPECT_NEAR(static_cast<double>(kStart - 1.25 * kOutputFrames),
            static_cast<double>(reader.frame()),
            0.05 * kOutputFrames);
    expectPitch(output, 2, 0, 44100 / 2, input, engine, 1.25, 1.0, 440.0);
}

// At a speed of 0.005 the faster engine cannot stretch: it hands back a
// tempo of 0 and is silent; the finer engine plays on.
TEST_P(RubberBandScalerEngineTest, verySlowSpeedIsSilentOnlyWithTheFasterEngine) {
    KWELO_REQUIRE_TOOLS("sox");
    const EngineCase& engine = GetParam();
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, false, 4);
    FakeReadAheadManager reader(soxSine440(dir, 2.0), 2, 0);
    EngineBufferScaleRubberBand scaler(&reader);
    chooseEngine(&scaler, engine);
    scaler.setSignal(kSampleRate, ChannelCount::stereo());
    scaler.clear();
    double tempo = 0.005;
    double pitch = 1.0;
    scaler.setScaleParameters(1.0, &tempo, &pitch);

    std::vector<CSAMPLE> output;
    const double consumed = render(&scaler, &output, 2 * 44100, 2);
    const double level = rms(output, output.size() / 2, output.size() / 2);
    if (engine.engineVersion == 2) {
        EXPECT_EQ(0.0, tempo);
        EXPECT_EQ(0.0, consumed);
        EXPECT_EQ(0.0, level);
    } else {
        EXPECT_EQ(0.005, tempo);
        EXPECT_GT(consumed, 0.0);
        EXPECT_GT(level, 0.1);
    }
}

// After a clear the stretchers' start delay is dropped: a tone that starts
// half a second into the track starts half a second into the output.
TEST_P(RubberBandScalerEngineTest, dropsTheStartDelayAfterAClear) {
    KWELO_REQUIRE_TOOLS("sox");
    const EngineCase& engine = GetParam();
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, false, 4);
    const std::vector<CSAMPLE> input = soxSignal(dir,
            2,
            1.5,
            {QStringLiteral("sine"), QStringLiteral("440")},
            {QStringLiteral("vol"), QStringLiteral("0.5"), QStringLiteral("pad"),
                    QStringLiteral("0.5")});
    FakeReadAheadManager reader(input, 2, 0);
    EngineBufferScaleRubberBand scaler(&reader);
    chooseEngine(&scaler, engine);
    scaler.setSignal(kSampleRate, ChannelCount::stereo());
    scaler.clear();
    ASSERT_GT(scaler.wrapper().getStartDelay(), 400u);
    double tempo = 1.0;
    double pitch = 1.0;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    std::vector<CSAMPLE> output;
    render(&scaler, &output, 44100, 2);
    SINT onset = 0;
    while (onset < 44100 && std::fabs(output[2 * onset]) < 0.1f) {
        ++onset;
    }
    // Within 5 ms; the start delays are 10 ms and more.
    EXPECT_NEAR(22050.0, static_cast<double>(onset), 220.0);
}

// An engine chosen on another thread takes effect at the engine thread's
// next call, with the stretchers primed anew.
TEST_P(RubberBandScalerEngineTest, engineChangeIsAppliedAtTheNextCall) {
    KWELO_REQUIRE_TOOLS("sox");
    const EngineCase& engine = GetParam();
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, false, 4);
    const std::vector<CSAMPLE> input = soxSine440(dir, 4.0);
    FakeReadAheadManager reader(input, 2, 0);
    EngineBufferScaleRubberBand scaler(&reader);
    chooseEngine(&scaler, engine.finer ? kR2 : kR3);
    scaler.setSignal(kSampleRate, ChannelCount::stereo());
    scaler.clear();
    std::vector<CSAMPLE> output;
    render(&scaler, &output, 44100, 2);

    std::thread([&scaler, &engine] { chooseEngine(&scaler, engine); }).join();
    EXPECT_NE(engine.engineVersion, scaler.wrapper().getEngineVersion());
    double tempo = 1.25;
    double pitch = 1.0;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    EXPECT_EQ(engine.engineVersion, scaler.wrapper().getEngineVersion());
    render(&scaler, &output, 44100, 2);
    expectPitch(output, 2, 0, 8192, input, engine, 1.25, 1.0, 440.0);
}

// A reader with nothing to give: silence, and the callback completes.
TEST_P(RubberBandScalerEngineTest, emptyReaderGivesSilenceWithoutStalling) {
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, false, 4);
    FakeReadAheadManager reader({}, 2, 0);
    EngineBufferScaleRubberBand scaler(&reader);
    chooseEngine(&scaler, GetParam());
    scaler.setSignal(kSampleRate, ChannelCount::stereo());
    scaler.clear();
    std::vector<CSAMPLE> output(2 * kBufferFrames, 0.25f);
    scaler.scaleBuffer(output.data(), 2 * kBufferFrames);
    EXPECT_EQ(0.0, rms(output, 0, output.size()));
    EXPECT_GE(reader.calls(), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines,
        RubberBandScalerEngineTest,
        testing::Values(kR2, kR3, kR3Short),
        [](const auto& info) {
            return std::string(info.param.name);
        });

struct StemCase {
    EngineCase engine;
    int idealThreadCount;
    bool layoutAsserts;
};

class RubberBandScalerStemTest : public testing::TestWithParam<StemCase> {};

// Eight channels of different tones, multithreaded: four groups of two
// channels on four and on three cores (where the groups cannot be spread
// evenly), and every channel keeps its own pitch under key lock.
TEST_P(RubberBandScalerStemTest, everyChannelKeepsItsPitch) {
    KWELO_REQUIRE_TOOLS("sox");
    const StemCase& c = GetParam();
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, true, c.idealThreadCount);
    const QList<int> tones{220, 330, 440, 550, 660, 770, 880, 990};
    QStringList synth;
    for (int tone : tones) {
        synth << QStringLiteral("sine") << QString::number(tone);
    }
    const std::vector<CSAMPLE> input =
            soxSignal(dir, 8, 5.0, synth, {QStringLiteral("vol"), QStringLiteral("0.5")});
    ASSERT_EQ(8u * 44100 * 5, input.size());

    FakeReadAheadManager reader(input, 8, 0);
    EngineBufferScaleRubberBand scaler(&reader, ChannelCount::stem());
    chooseEngine(&scaler, c.engine);
    {
        kwelo::test::LogCapture capture;
        scaler.setSignal(kSampleRate, ChannelCount::stem());
        EXPECT_EQ(c.layoutAsserts,
                capture.contains(QtCriticalMsg,
                        QStringLiteral("numTasks % maxThreadCount == 0")));
    }
    EXPECT_EQ(4, scaler.wrapper().taskCount());
    EXPECT_EQ(2, scaler.wrapper().channelsPerTask());
    scaler.clear();
    double tempo = 1.25;
    double pitch = 1.0;
    scaler.setScaleParameters(1.0, &tempo, &pitch);
    std::vector<CSAMPLE> output;
    render(&scaler, &output, 3 * 44100, 8);
    for (int channel = 0; channel < 8; ++channel) {
        expectPitch(output, 8, channel, 44100, input, c.engine, 1.25, 1.0, tones[channel]);
    }
}

INSTANTIATE_TEST_SUITE_P(Stems,
        RubberBandScalerStemTest,
        testing::Values(StemCase{kR2, 4, false},
                StemCase{kR3, 4, false},
                StemCase{kR3Short, 4, false},
                StemCase{kR2, 3, true},
                StemCase{kR3, 3, true}),
        [](const auto& info) {
            return std::string(info.param.engine.name) + "_" +
                    std::to_string(info.param.idealThreadCount) + "cores";
        });

// Serves a sine in every channel of whatever signal is asked for.
class SineReader : public ReadAheadManager {
  public:
    SINT getNextSamples(double, CSAMPLE* pOutput, SINT samples, ChannelCount channels) override {
        for (SINT i = 0; i < samples; i += channels) {
            const auto value = static_cast<CSAMPLE>(0.5 * std::sin(0.06 * m_frame++));
            std::fill_n(pOutput + i, static_cast<int>(channels), value);
        }
        return samples;
    }

  private:
    double m_frame = 0.0;
};

// Engine thread: after the set-up, playing with a changing tempo and loads
// that switch between stereo and eight channels allocate nothing (the groups
// run on the pool). The pitch stays at 1: inside the library, both engines'
// resamplers allocate when a stretcher first processes a new pitch ratio,
// and the faster engine's after every reset while the pitch is shifted.
TEST_P(RubberBandScalerEngineTest, rendersWithoutHeapAllocationsAfterSetUp) {
    kwelo::test::TempDir dir;
    const ScopedPool pool(dir, true, 4);
    SineReader reader;
    EngineBufferScaleRubberBand scaler(&reader, ChannelCount::stem());
    chooseEngine(&scaler, GetParam());
    scaler.setSignal(kSampleRate, ChannelCount::stereo());
    std::vector<CSAMPLE> output(8 * 512);
    const auto play = [&](ChannelCount channels, int callbacks) {
        scaler.setSignal(kSampleRate, channels);
        scaler.clear();
        for (int callback = 0; callback < callbacks; ++callback) {
            double tempo = callback % 2 ? 1.05 : -0.93;
            double pitch = 1.0;
            scaler.setScaleParameters(1.0, &tempo, &pitch);
            scaler.scaleBuffer(output.data(), 512 * channels);
        }
    };
    // Warm-up with stereo only: the eight channels were prepared unused.
    play(ChannelCount::stereo(), 50);

    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    play(ChannelCount::stereo(), 100);
    play(ChannelCount::stem(), 100);
    play(ChannelCount::stereo(), 100);
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
