// Beat loops, a loop roll and beat jumps played through a whole deck (the
// deck driver) on a click track made by sox, with the controls written
// between callbacks as a controller would.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/enginebuffer.h"
#include "engine/soxtestfiles.h"
#include "support/deckdriver/deckdriver.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "track/beats.h"
#include "track/bpm.h"
#include "track/track.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::test::DeckDriver;
using kwelo::test::readRawFloats;
using kwelo::test::runToolSpawned;

constexpr int kSampleRate = 44100;
// 120 BPM at 44.1 kHz.
constexpr double kBeat = 22050;
constexpr int kClickFrames = 44;
constexpr int kBeats = 64;
constexpr std::size_t kCallbackFrames = 256;
constexpr float kClickThreshold = 0.25f;
constexpr float kSilence = 1e-4f;
// A jump to a point between two frames softens the first frame after it by
// about 1 %; a step would be off by the click's whole height.
constexpr float kWrapFade = 0.01f;

// Frames where the left channel rises above the threshold after a quiet
// stretch.
std::vector<double> clickOnsets(const std::vector<CSAMPLE>& out, std::size_t fromFrame) {
    std::vector<double> onsets;
    std::size_t quietFrames = 2 * kClickFrames + 1;
    for (std::size_t frame = 0; frame < out.size() / 2; ++frame) {
        if (std::fabs(out[frame * 2]) < kClickThreshold) {
            ++quietFrames;
            continue;
        }
        if (quietFrames > 2 * kClickFrames && frame >= fromFrame) {
            onsets.push_back(static_cast<double>(frame));
        }
        quietFrames = 0;
    }
    return onsets;
}

class BeatLoopDeckTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(m_tempDir.isValid());
        m_clickPath = m_tempDir.filePath(QStringLiteral("click.wav"));
        ASSERT_TRUE(kwelo::test::writeSoxClickTrack(
                m_clickPath, kSampleRate, static_cast<int>(kBeat), kClickFrames, kBeats));
        const QString raw = m_clickPath + QStringLiteral(".f32");
        ASSERT_TRUE(runToolSpawned(QStringLiteral("sox"),
                {m_clickPath, QStringLiteral("-t"), QStringLiteral("f32"), raw}));
        m_source = readRawFloats(raw);
        ASSERT_EQ(static_cast<std::size_t>(kBeats * kBeat * 2), m_source.size());
    }

    TrackPointer trackWithGrid() const {
        TrackPointer pTrack = Track::newTemporary(m_clickPath);
        pTrack->trySetBeats(kwelo::Beats::fromConstTempo(
                kwelo::audio::SampleRate(kSampleRate), FramePos(0), kwelo::Bpm(120)));
        return pTrack;
    }

    kwelo::test::TempDir m_tempDir;
    QString m_clickPath;
    std::vector<CSAMPLE> m_source;
};

// Runs callbacks, appending their output, until the output holds at least
// the given number of frames.
void renderUntil(DeckDriver* pDriver, std::vector<CSAMPLE>* pOut, double frames) {
    std::vector<CSAMPLE> buffer(pDriver->samplesPerCallback());
    while (static_cast<double>(pOut->size() / 2) < frames) {
        pDriver->runCallback(buffer.data());
        pOut->insert(pOut->end(), buffer.begin(), buffer.end());
    }
}

double outputFrames(const std::vector<CSAMPLE>& out) {
    return static_cast<double>(out.size() / 2);
}

// A 4-beat beat loop for two passes, a quarter-beat roll held for three
// wraps, then beat jumps of +4 and -4. The loop and the jumps move by whole
// beats, so every click of the track stays on a multiple of 22050 output
// frames; the roll repeats the click at its start every quarter beat; and
// after the roll the deck is where it would have been without it.
TEST_F(BeatLoopDeckTest, loopsRollsAndJumpsKeepEveryClickOnItsFrame) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(trackWithGrid()));
    driver.set(QStringLiteral("quantize"), 1);
    driver.set(QStringLiteral("play"), 1);
    std::vector<CSAMPLE> out;

    // 0.1 beat after beat 2: the quantized loop starts on beat 2.
    renderUntil(&driver, &out, 2.1 * kBeat);
    driver.set(QStringLiteral("beatloop"), 4);
    EXPECT_EQ(2 * 2 * kBeat, driver.get(QStringLiteral("loop_start_position")));
    EXPECT_EQ(1.0, driver.get(QStringLiteral("beatloop_4_enabled")));
    // Two passes: the track lags the output by 8 beats afterwards.
    renderUntil(&driver, &out, 12.1 * kBeat);
    driver.set(QStringLiteral("beatloop_4_toggle"), 1);
    driver.set(QStringLiteral("beatloop_4_toggle"), 0);
    EXPECT_EQ(0.0, driver.get(QStringLiteral("loop_enabled")));
    constexpr double kLoopLag = 8 * kBeat;

    // Just after output beat 14 (track beat 6): a quarter-beat roll from it.
    renderUntil(&driver, &out, 14 * kBeat + 200);
    const double rollPressed = outputFrames(out);
    driver.set(QStringLiteral("beatlooproll_0.25_activate"), 1);
    EXPECT_EQ(1.0, driver.get(QStringLiteral("slip_enabled")));
    renderUntil(&driver, &out, 14 * kBeat + 3.6 * kBeat / 4);
    const double rollReleased = outputFrames(out);
    driver.set(QStringLiteral("beatlooproll_0.25_activate"), 0);
    EXPECT_EQ(0.0, driver.get(QStringLiteral("loop_enabled")));
    EXPECT_EQ(0.0, driver.get(QStringLiteral("slip_enabled")));
    // The loop before the roll (the 4-beat one, now off) is back.
    EXPECT_EQ(2 * 2 * kBeat, driver.get(QStringLiteral("loop_start_position")));
    renderUntil(&driver, &out, rollReleased + kCallbackFrames);
    EXPECT_NEAR(outputFrames(out) - kLoopLag, driver.deck().getPlayPos().value(), 1.0);

    renderUntil(&driver, &out, 17.3 * kBeat);
    driver.set(QStringLiteral("beatjump"), 4);
    renderUntil(&driver, &out, 17.3 * kBeat + kCallbackFrames);
    EXPECT_NEAR(outputFrames(out) - kLoopLag + 4 * kBeat, driver.deck().getPlayPos().value(), 1.0);
    renderUntil(&driver, &out, 20.3 * kBeat);
    driver.set(QStringLiteral("beatjump"), -4);
    renderUntil(&driver, &out, 20.3 * kBeat + kCallbackFrames);
    EXPECT_NEAR(outputFrames(out) - kLoopLag, driver.deck().getPlayPos().value(), 1.0);
    renderUntil(&driver, &out, 24 * kBeat);

    // Every click where the script puts it; the first callback ramps in.
    std::vector<double> expected;
    for (double frame = kBeat; frame + kClickFrames < outputFrames(out); frame += kBeat) {
        expected.push_back(frame);
        if (frame == 14 * kBeat) {
            for (int wrap = 1; wrap <= 3; ++wrap) {
                expected.push_back(frame + wrap * kBeat / 4);
            }
        }
    }
    const std::vector<double> onsets = clickOnsets(out, kCallbackFrames);
    ASSERT_EQ(expected.size(), onsets.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(expected[i], onsets[i], 1.0) << "click " << i;
    }

    // No wrap, roll release or jump shows a step: away from the clicks the
    // output is silent, and every click is the track's click as sox made it.
    for (const double onset : onsets) {
        const std::size_t start = static_cast<std::size_t>(std::lround(onset));
        for (std::size_t i = 0; i < kClickFrames * 2; ++i) {
            ASSERT_NEAR(m_source[i], out[start * 2 + i], kWrapFade) << "click at " << onset;
        }
    }
    std::size_t loudOutsideClicks = 0;
    for (std::size_t frame = kCallbackFrames; frame < out.size() / 2; ++frame) {
        bool inClick = false;
        for (const double onset : onsets) {
            inClick = inClick || (frame + 1 >= onset && frame < onset + kClickFrames + 1);
        }
        if (!inClick && (std::fabs(out[frame * 2]) >= kSilence ||
                                std::fabs(out[frame * 2 + 1]) >= kSilence)) {
            ++loudOutsideClicks;
        }
    }
    EXPECT_EQ(0u, loudOutsideClicks);
    EXPECT_GT(rollReleased, rollPressed);
}

// A beat loop asked for right after a jump (a hot cue, a click on the
// waveform) belongs where the jump lands, not where the deck was.
TEST_F(BeatLoopDeckTest, aBeatLoopAfterAQueuedJumpStartsAtItsTarget) {
    constexpr double kTarget = 10 * kBeat + 1000;
    DeckDriver driver;
    ASSERT_TRUE(driver.load(trackWithGrid()));
    // Unquantized, the loop starts exactly at the target.
    driver.set(QStringLiteral("quantize"), 0);
    driver.set(QStringLiteral("play"), 1);
    driver.render(8);
    driver.deck().seekExact(FramePos(kTarget));
    driver.set(QStringLiteral("beatloop"), 2);
    EXPECT_EQ(kTarget * 2, driver.get(QStringLiteral("loop_start_position")));
    EXPECT_EQ((kTarget + 2 * kBeat) * 2, driver.get(QStringLiteral("loop_end_position")));
    driver.render(2);
    const double position = driver.deck().getPlayPos().value();
    EXPECT_GE(position, kTarget);
    EXPECT_LT(position, kTarget + 2 * kBeat);
}

} // namespace
