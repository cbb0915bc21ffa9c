// Loops played through a whole deck (the deck driver) on files made by sox.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/controls/loopingcontrol.h"
#include "engine/enginebuffer.h"
#include "engine/soxtestfiles.h"
#include "support/deckdriver/deckdriver.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::test::DeckDriver;
using kwelo::test::readRawFloats;
using kwelo::test::runToolSpawned;

constexpr int kSampleRate = 44100;
// 120 BPM at 44.1 kHz.
constexpr int kBeatFrames = 22050;
constexpr int kClickFrames = 44;
constexpr int kBeats = 16;
constexpr int kLoopStartBeat = 1;
constexpr int kLoopBeats = 4;
constexpr int kLoopPasses = 8;
constexpr std::size_t kCallbackFrames = 256;
constexpr float kClickThreshold = 0.25f;
constexpr float kSilence = 1e-4f;

class LoopingControlDeckTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(m_tempDir.isValid());
        m_clickPath = m_tempDir.filePath(QStringLiteral("click.wav"));
        ASSERT_TRUE(kwelo::test::writeSoxClickTrack(
                m_clickPath, kSampleRate, kBeatFrames, kClickFrames, kBeats));
        const QString raw = m_clickPath + QStringLiteral(".f32");
        ASSERT_TRUE(runToolSpawned(QStringLiteral("sox"),
                {m_clickPath, QStringLiteral("-t"), QStringLiteral("f32"), raw}));
        m_source = readRawFloats(raw);
        ASSERT_EQ(static_cast<std::size_t>(kBeats * kBeatFrames * 2), m_source.size());
    }

    // Sets a loop through the position controls (engine samples) and
    // switches it on.
    static void setLoop(DeckDriver* pDriver, double startFrame, double endFrame) {
        pDriver->set(QStringLiteral("loop_start_position"), startFrame * 2);
        pDriver->set(QStringLiteral("loop_end_position"), endFrame * 2);
        pDriver->set(QStringLiteral("loop_enabled"), 1);
    }

    kwelo::test::TempDir m_tempDir;
    QString m_clickPath;
    std::vector<CSAMPLE> m_source;
};

// Frames where the left channel rises above the threshold after a quiet
// stretch.
std::vector<std::size_t> clickOnsets(const std::vector<CSAMPLE>& out, std::size_t fromFrame) {
    std::vector<std::size_t> onsets;
    std::size_t quietFrames = kBeatFrames;
    for (std::size_t frame = 0; frame < out.size() / 2; ++frame) {
        if (std::fabs(out[frame * 2]) < kClickThreshold) {
            ++quietFrames;
            continue;
        }
        if (quietFrames > 2 * kClickFrames && frame >= fromFrame) {
            onsets.push_back(frame);
        }
        quietFrames = 0;
    }
    return onsets;
}

TEST_F(LoopingControlDeckTest, aFourBeatLoopKeepsEveryClickOnItsBeatForEightPasses) {
    constexpr double kLoopStart = kLoopStartBeat * kBeatFrames;
    constexpr double kLoopEnd = (kLoopStartBeat + kLoopBeats) * kBeatFrames;
    constexpr std::size_t kLoopFrames = kLoopBeats * kBeatFrames;
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_clickPath));
    setLoop(&driver, kLoopStart, kLoopEnd);
    ASSERT_EQ(1.0, driver.get(QStringLiteral("loop_enabled")));
    driver.set(QStringLiteral("play"), 1);
    const std::size_t totalFrames = static_cast<std::size_t>(kLoopStart) + kLoopPasses * kLoopFrames;
    const std::size_t callbacks = (totalFrames + kCallbackFrames - 1) / kCallbackFrames;
    const std::vector<CSAMPLE> out = driver.render(callbacks);
    ASSERT_EQ(callbacks * kCallbackFrames * 2, out.size());

    // The loop holds whole beats, so the clicks keep the beat across every
    // wrap: one on each multiple of 22050 frames. The first callback ramps
    // in after the load, so its click is not counted.
    const std::vector<std::size_t> onsets = clickOnsets(out, kCallbackFrames);
    std::vector<std::size_t> expected;
    for (std::size_t frame = kBeatFrames; frame + kClickFrames < out.size() / 2;
            frame += kBeatFrames) {
        expected.push_back(frame);
    }
    ASSERT_EQ(expected.size(), onsets.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(expected[i]), static_cast<double>(onsets[i]), 1.0)
                << "click " << i;
    }

    // At each wrap: silence up to it, then the loop start's click as sox
    // decodes it, with nothing left of the crossfade.
    int wraps = 0;
    for (std::size_t wrap = static_cast<std::size_t>(kLoopEnd); wrap + kClickFrames < out.size() / 2;
            wrap += kLoopFrames, ++wraps) {
        SCOPED_TRACE(testing::Message() << "wrap at output frame " << wrap);
        for (std::size_t frame = wrap - 2 * kClickFrames; frame < wrap; ++frame) {
            ASSERT_LT(std::fabs(out[frame * 2]), kSilence) << frame;
            ASSERT_LT(std::fabs(out[frame * 2 + 1]), kSilence) << frame;
        }
        const std::size_t sourceStart = static_cast<std::size_t>(kLoopStart) * 2;
        for (std::size_t i = 0; i < kClickFrames * 2; ++i) {
            ASSERT_NEAR(m_source[sourceStart + i], out[wrap * 2 + i], 1e-6) << i;
        }
    }
    // One at the end of every pass.
    EXPECT_EQ(kLoopPasses, wraps);
    const FramePos end = driver.deck().getPlayPos();
    EXPECT_GE(end.value(), kLoopStart);
    EXPECT_LT(end.value(), kLoopEnd);
}

TEST_F(LoopingControlDeckTest, scalingAPausedLoopMovesThePositionToTheSamePlace) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_clickPath));
    setLoop(&driver, 1000, 2000);
    driver.deck().seekExact(FramePos(1700));
    driver.render(2);
    ASSERT_EQ(FramePos(1700), driver.deck().getPlayPos());
    driver.set(QStringLiteral("loop_scale"), 0.5);
    driver.render(2);
    EXPECT_EQ(FramePos(1200), driver.deck().getPlayPos());
}

TEST_F(LoopingControlDeckTest, reloopJumpsBackOnlyToALoopBehindThePosition) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_clickPath));
    for (const double position : {500.0, 3000.0}) {
        setLoop(&driver, 1000, 2000);
        driver.set(QStringLiteral("reloop_toggle"), 1);
        driver.set(QStringLiteral("reloop_toggle"), 0);
        ASSERT_EQ(0.0, driver.get(QStringLiteral("loop_enabled")));
        driver.deck().seekExact(FramePos(position));
        driver.render(2);
        driver.set(QStringLiteral("reloop_toggle"), 1);
        driver.set(QStringLiteral("reloop_toggle"), 0);
        driver.render(2);
        EXPECT_EQ(1.0, driver.get(QStringLiteral("loop_enabled")));
        EXPECT_EQ(FramePos(position < 2000 ? position : 1000), driver.deck().getPlayPos());
        driver.set(QStringLiteral("loop_remove"), 1);
    }
}

// The read-ahead stage tells the rate control about every loop wrap, so a
// position scratch that follows the deck at normal speed is not thrown by
// the jump back: its speed stays near 1 through every wrap.
TEST_F(LoopingControlDeckTest, aPositionScratchRidesThroughLoopWraps) {
    constexpr double kLoopStart = kBeatFrames;
    constexpr double kLoopEnd = 2 * kBeatFrames;
    constexpr int kWarmUpCallbacks = 100;
    constexpr int kCallbacks = 600;
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_clickPath, true));
    setLoop(&driver, kLoopStart, kLoopEnd);
    driver.set(QStringLiteral("scratch_position_enable"), 1);
    double scratchPosition = 0;
    double worstDeviation = 0;
    int wraps = 0;
    double lastPosition = driver.deck().getPlayPos().value();
    std::vector<CSAMPLE> out(driver.samplesPerCallback());
    for (int i = 0; i < kCallbacks; ++i) {
        // The hand moves one buffer's worth of engine samples per callback.
        scratchPosition += static_cast<double>(kCallbackFrames * 2);
        driver.set(QStringLiteral("scratch_position"), scratchPosition);
        driver.runCallback(out.data());
        const double position = driver.deck().getPlayPos().value();
        if (position < lastPosition) {
            ++wraps;
        }
        lastPosition = position;
        if (i >= kWarmUpCallbacks) {
            worstDeviation = std::max(worstDeviation, std::fabs(driver.deck().getSpeed() - 1.0));
        }
    }
    EXPECT_GE(wraps, 5);
    EXPECT_LT(worstDeviation, 0.25);
}

} // namespace

// The main cue on the same click track: wherever the deck stopped, each
// cue-and-play starts it at the cue, so every pass renders the same frames,
// clicks on their beats.
TEST_F(LoopingControlDeckTest, CueAndPlayReturnsToTheSameFrameEachTime) {
    constexpr double kCueFrame = 2 * kBeatFrames + kBeatFrames / 2;
    constexpr std::size_t kPassCallbacks = (3 * kBeatFrames) / kCallbackFrames;
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_clickPath));
    driver.deck().seekAbs(FramePos(kCueFrame));
    driver.render(2);
    driver.set(QStringLiteral("cue_set"), 1);
    driver.set(QStringLiteral("cue_set"), 0);
    ASSERT_EQ(kCueFrame * 2, driver.get(QStringLiteral("cue_point")));

    std::vector<std::vector<CSAMPLE>> passes;
    for (int pass = 0; pass < 3; ++pass) {
        driver.set(QStringLiteral("cue_gotoandplay"), 1);
        driver.set(QStringLiteral("cue_gotoandplay"), 0);
        passes.push_back(driver.render(kPassCallbacks));
        // Stopped elsewhere each time: the next pass must come back.
        driver.set(QStringLiteral("play"), 0);
        driver.deck().seekAbs(FramePos((7 + pass) * kBeatFrames + 1000));
        driver.render(2);
    }
    // The next beat after the cue lies half a beat in, then one per beat.
    const std::vector<std::size_t> onsets = clickOnsets(passes.front(), 0);
    const std::vector<std::size_t> expected = {kBeatFrames / 2, kBeatFrames / 2 + kBeatFrames,
            kBeatFrames / 2 + 2 * kBeatFrames};
    ASSERT_EQ(expected.size(), onsets.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(expected[i]), static_cast<double>(onsets[i]), 1.0) << i;
    }
    EXPECT_EQ(passes[0], passes[1]);
    EXPECT_EQ(passes[0], passes[2]);
}
