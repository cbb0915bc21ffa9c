// Renders of sox-made signals through the render tool's driver: what the
// main output holds against the input and the mixer's gains.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <QFile>
#include <cmath>
#include <vector>

#include "control/controlobject.h"
#include "engine/soxtestfiles.h"
#include "mixdriver.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::rendermix::MixDriver;
using kwelo::rendermix::MixSetup;
using kwelo::rendermix::Output;

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 256;
constexpr std::size_t kSamplesPerCallback = kFrames * 2;

// Interleaved float samples of a WAV file as libsndfile reads it.
std::vector<CSAMPLE> readWav(const QString& path) {
    SF_INFO info{};
    SNDFILE* pFile = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!pFile) {
        return {};
    }
    std::vector<CSAMPLE> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(pFile, samples.data(), info.frames);
    sf_close(pFile);
    return samples;
}

class MixRenderTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tempDir.isValid());
        m_setup.decks = 2;
        m_setup.sampleRate = kwelo::audio::SampleRate(kRate);
        m_setup.bufferFrames = kFrames;
    }

    // sox: a -20 dBFS 1 kHz sine, stereo at 48 kHz.
    QString makeSine(double seconds) {
        const QString path = m_tempDir.filePath(QStringLiteral("sine.wav"));
        return kwelo::test::writeSoxSine(path, kRate, seconds) ? path : QString();
    }

    // Runs callbacks and collects an output of each.
    static std::vector<CSAMPLE> render(MixDriver* pDriver, std::size_t callbacks, Output output) {
        std::vector<CSAMPLE> out;
        for (std::size_t i = 0; i < callbacks; ++i) {
            pDriver->runCallback();
            const std::span<const CSAMPLE> samples = pDriver->output(output);
            out.insert(out.end(), samples.begin(), samples.end());
        }
        return out;
    }

    void expectMainIsTheDeckTimesItsGains(const QString& file);

    kwelo::test::TempDir m_tempDir;
    MixSetup m_setup;
};

// After the first callback, which ramps the deck in, the main output is the
// file times the crossfader gain of the deck's side times its volume, sample
// for sample. No consistency check reports (a report fails the test).
// Besides the sine, whose period would hide a shift by whole periods, a
// tone with noise in which every sample differs.
TEST_F(MixRenderTest, MainIsTheDeckTimesCrossfaderAndVolumeAfterTheFirstBuffer) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString sine = makeSine(1.0);
    ASSERT_FALSE(sine.isEmpty());
    const QString tone = m_tempDir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxTone(tone, kRate, 2, 1.0));
    for (const QString& file : {sine, tone}) {
        SCOPED_TRACE(file.toStdString());
        expectMainIsTheDeckTimesItsGains(file);
    }
}

void MixRenderTest::expectMainIsTheDeckTimesItsGains(const QString& file) {
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(file);
    constexpr std::size_t kCallbacks = 40;
    ASSERT_GE(input.size(), kCallbacks * kSamplesPerCallback);

    const struct {
        const char* name;
        double orientation; // 0 left, 1 centre, 2 right
        double crossfader;
        double volume;
        CSAMPLE gain;
    } cases[] = {
            {"centre, unity", 1, 0.0, 1.0, 1.0f},
            {"centre ignores the crossfader", 1, 1.0, 1.0, 1.0f},
            {"left, crossfader left, half volume", 0, -1.0, 0.5, 0.5f},
            {"right, crossfader fully left", 2, -1.0, 1.0, 0.0f},
            {"left, crossfader fully right, quarter volume", 0, 1.0, 0.25, 0.0f},
            {"right, crossfader right, quarter volume", 2, 1.0, 0.25, 0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixDriver driver(m_setup);
        QString error;
        ASSERT_TRUE(driver.load(QStringLiteral("[Channel1]"), file, &error))
                << error.toStdString();
        ASSERT_TRUE(driver.set(QStringLiteral("[Channel1]"), QStringLiteral("orientation"),
                c.orientation));
        ASSERT_TRUE(driver.set(QStringLiteral("[Master]"), QStringLiteral("crossfader"),
                c.crossfader));
        ASSERT_TRUE(driver.set(QStringLiteral("[Channel1]"), QStringLiteral("volume"), c.volume));
        ASSERT_TRUE(driver.set(QStringLiteral("[Channel1]"), QStringLiteral("play"), 1.0));
        const std::vector<CSAMPLE> main = render(&driver, kCallbacks, Output::Main);
        ASSERT_EQ(kCallbacks * kSamplesPerCallback, main.size());
        std::size_t mismatches = 0;
        for (std::size_t i = kSamplesPerCallback; i < main.size(); ++i) {
            if (main[i] != input[i] * c.gain && mismatches++ < 5) {
                ADD_FAILURE() << "sample " << i << ": " << main[i] << " != " << input[i]
                              << " x " << c.gain;
            }
        }
        EXPECT_EQ(0u, mismatches);
    }
}

// sox cannot write a single-sample impulse; libsndfile writes one, and the
// main delay of 10 ms at 48 kHz moves it by 480 frames, 960 samples.
TEST_F(MixRenderTest, TenMillisecondsOfMainDelayShiftAnImpulseBy960Samples) {
    const QString impulse = m_tempDir.filePath(QStringLiteral("impulse.wav"));
    constexpr std::size_t kImpulseFrame = 3000;
    {
        std::vector<float> samples(2 * kRate / 2, 0.0f);
        samples[2 * kImpulseFrame] = 0.5f;
        samples[2 * kImpulseFrame + 1] = -0.5f;
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* pFile = sf_open(QFile::encodeName(impulse).constData(), SFM_WRITE, &info);
        ASSERT_NE(nullptr, pFile);
        ASSERT_EQ(kRate / 2, sf_writef_float(pFile, samples.data(), kRate / 2));
        sf_close(pFile);
    }
    const auto impulseIndex = [](const std::vector<CSAMPLE>& samples) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i] != 0.0f) {
                found.push_back(i);
            }
        }
        return found;
    };
    std::vector<std::size_t> positions;
    for (const double delayMs : {0.0, 10.0}) {
        SCOPED_TRACE(delayMs);
        MixDriver driver(m_setup);
        QString error;
        ASSERT_TRUE(driver.load(QStringLiteral("[Channel1]"), impulse, &error))
                << error.toStdString();
        ASSERT_TRUE(driver.set(QStringLiteral("[Channel1]"), QStringLiteral("orientation"), 1));
        ASSERT_TRUE(driver.set(QStringLiteral("[Master]"), QStringLiteral("delay"), delayMs));
        ASSERT_TRUE(driver.set(QStringLiteral("[Channel1]"), QStringLiteral("play"), 1.0));
        const std::vector<CSAMPLE> main = render(&driver, 20, Output::Main);
        const std::vector<std::size_t> found = impulseIndex(main);
        ASSERT_EQ(2u, found.size());
        EXPECT_EQ(found[0] + 1, found[1]);
        EXPECT_EQ(0.5f, main[found[0]]);
        EXPECT_EQ(-0.5f, main[found[1]]);
        positions.push_back(found[0]);
    }
    EXPECT_EQ(2 * kImpulseFrame, positions[0]);
    EXPECT_EQ(positions[0] + 960, positions[1]);
}

// A write timed on the command line lands before the first callback at or
// after its time: the volume drops to 0 within that callback, the callback
// before is still the file at unity gain. Through the whole render, written
// to WAV and read back by libsndfile.
TEST_F(MixRenderTest, TimedWritesLandOnTheirCallback) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString sine = makeSine(1.0);
    ASSERT_FALSE(sine.isEmpty());
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(sine);
    m_setup.seconds = 0.5;
    m_setup.loads = {{QStringLiteral("[Channel1]"), sine}};
    m_setup.outputPaths[static_cast<std::size_t>(Output::Main)] =
            m_tempDir.filePath(QStringLiteral("main.wav"));
    m_setup.writes = {{0.25, QStringLiteral("[Channel1]"), QStringLiteral("volume"), 0.0},
            {0.0, QStringLiteral("[Channel1]"), QStringLiteral("orientation"), 1.0},
            {0.0, QStringLiteral("[Channel1]"), QStringLiteral("play"), 1.0}};
    QString error;
    ASSERT_EQ(0, MixDriver(m_setup).render(&error)) << error.toStdString();
    const std::vector<CSAMPLE> main = readWav(m_setup.outputPaths[0]);
    // 0.5 s in callbacks of 256 frames: 94 callbacks (the last one ends
    // after 0.5 s); 0.25 s is frame 12000, inside callback 46.
    ASSERT_EQ(94 * kSamplesPerCallback, main.size());
    constexpr std::size_t kSwitch = 47;
    for (std::size_t i = kSamplesPerCallback; i < kSwitch * kSamplesPerCallback; ++i) {
        ASSERT_EQ(input[i], main[i]) << i;
    }
    // The fade takes one callback; then silence.
    for (std::size_t i = (kSwitch + 1) * kSamplesPerCallback; i < main.size(); ++i) {
        ASSERT_EQ(0.0f, main[i]) << i;
    }
}

} // namespace

namespace {

// A file given as a microphone's device input reaches the main output through
// the talkover mix once talkover is on, sample for sample after the first
// callback; without talkover the microphone stays out of the main mix.
TEST_F(MixRenderTest, AMicrophoneInputIsHeardThroughTalkover) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString voice = m_tempDir.filePath(QStringLiteral("voice.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxTone(voice, kRate, 2, 0.5));
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(voice);
    for (const double talkover : {1.0, 0.0}) {
        SCOPED_TRACE(talkover);
        m_setup.seconds = 0.25;
        m_setup.inputs = {{QStringLiteral("[Microphone]"), voice}};
        m_setup.outputPaths[0] = m_tempDir.filePath(QStringLiteral("main.wav"));
        m_setup.writes = {
                {0.0, QStringLiteral("[Microphone]"), QStringLiteral("talkover"), talkover}};
        QString error;
        ASSERT_EQ(0, MixDriver(m_setup).render(&error)) << error.toStdString();
        const std::vector<CSAMPLE> main = readWav(m_setup.outputPaths[0]);
        ASSERT_EQ(47 * kSamplesPerCallback, main.size());
        for (std::size_t i = kSamplesPerCallback; i < main.size(); ++i) {
            ASSERT_EQ(input[i] * static_cast<CSAMPLE>(talkover), main[i]) << i;
        }
    }
}

} // namespace
