// Key lock through a whole deck: a sox-made 440 Hz sine played by the deck
// driver with the key control, the rate control and SoundTouch in the path;
// the pitch is measured with an FFT (FFTW) of what the deck rendered and the
// speed with the play position.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "engine/bufferscalers/scalertestsupport.h"
#include "engine/enginebuffer.h"
#include "support/deckdriver/deckdriver.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::test::DeckDriver;

constexpr double kSampleRate = 44100;
constexpr std::size_t kBufferFrames = 1024;
constexpr int kWarmUpCallbacks = 10;
constexpr int kMeasuredCallbacks = 40;
constexpr SINT kAnalysedFrames = 16384;

struct KeyLockCase {
    const char* name;
    bool keylock;
    double rateRatio;
    double pitch;
    bool reverse;
    double frequency;
    double speed;
};

void PrintTo(const KeyLockCase& c, std::ostream* pStream) {
    *pStream << c.name;
}

class KeyLockDeckTest : public testing::TestWithParam<KeyLockCase> {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(m_tempDir.isValid());
        m_sinePath = m_tempDir.filePath(QStringLiteral("sine.wav"));
        ASSERT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("sox"),
                {QStringLiteral("-n"),
                        QStringLiteral("-r"),
                        QStringLiteral("44100"),
                        QStringLiteral("-c"),
                        QStringLiteral("2"),
                        QStringLiteral("-b"),
                        QStringLiteral("16"),
                        m_sinePath,
                        QStringLiteral("synth"),
                        QStringLiteral("12"),
                        QStringLiteral("sine"),
                        QStringLiteral("440"),
                        QStringLiteral("vol"),
                        QStringLiteral("0.5")}));
    }

    kwelo::test::TempDir m_tempDir;
    QString m_sinePath;
};

TEST_P(KeyLockDeckTest, pitchAndSpeedOfTheRenderedSine) {
    const KeyLockCase& c = GetParam();
    DeckDriver::Options options;
    options.bufferFrames = kBufferFrames;
    DeckDriver driver(options);
    ASSERT_TRUE(driver.load(m_sinePath, false));
    // What the player does on a load: the shift starts at the file's key.
    driver.set(QStringLiteral("pitch_adjust"), 0);
    driver.set(QStringLiteral("rateRange"), 0.9);
    driver.set(QStringLiteral("keylock"), c.keylock ? 1 : 0);
    driver.set(QStringLiteral("rate_ratio"), c.rateRatio);
    if (c.pitch != 0) {
        driver.set(QStringLiteral("pitch"), c.pitch);
    }
    driver.set(QStringLiteral("reverse"), c.reverse ? 1 : 0);
    driver.deck().seekExact(FramePos(c.reverse ? 10 * kSampleRate : kSampleRate));
    driver.set(QStringLiteral("play"), 1);

    driver.render(kWarmUpCallbacks);
    const FramePos before = driver.deck().getPlayPos();
    const std::vector<CSAMPLE> output = driver.render(kMeasuredCallbacks);
    const double moved = driver.deck().getPlayPos() - before;
    const double frames = static_cast<double>(kMeasuredCallbacks * kBufferFrames);
    // The frames the deck consumed per frame it rendered.
    EXPECT_NEAR(c.speed, moved / frames, 0.01 * std::fabs(c.speed));

    ASSERT_GE(output.size(), 2u * kAnalysedFrames);
    const double binHz = kSampleRate / kAnalysedFrames;
    EXPECT_NEAR(c.frequency,
            kwelo::test::peakFrequency(output, 0, kAnalysedFrames, kSampleRate),
            binHz);
}

const double kSemitoneUp = std::exp2(1.0 / 12);

INSTANTIATE_TEST_SUITE_P(KeyLock,
        KeyLockDeckTest,
        testing::Values(
                KeyLockCase{"lockedAtTempo125KeepsThePitch", true, 1.25, 0, false, 440.0, 1.25},
                KeyLockCase{"unlockedAtTempo125RaisesIt", false, 1.25, 0, false, 550.0, 1.25},
                KeyLockCase{"oneSemitoneUp", true, 1.0, 1, false, 440.0 * kSemitoneUp, 1.0},
                KeyLockCase{"oneSemitoneUpAtTempo125", true, 1.25, 1, false,
                        440.0 * kSemitoneUp, 1.25},
                KeyLockCase{"lockedInReverseReadsBackwards", true, 1.25, 0, true, 440.0,
                        -1.25}),
        [](const testing::TestParamInfo<KeyLockCase>& info) {
            return std::string(info.param.name);
        });

} // namespace
