// The rate and quantize controls inside a playing deck: the deck driver
// plays a sox tone and the play position shows the speed the controls chose.

#include <gtest/gtest.h>

#include <vector>

#include "control/pollingcontrolproxy.h"
#include "engine/controls/ratecontrol.h"
#include "engine/enginebuffer.h"
#include "engine/soxtestfiles.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "track/track.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::test::DeckDriver;

constexpr int kSampleRate = 44100;
constexpr std::size_t kFrames = 256;
constexpr FramePos kStart(44100);

class DeckSpeedTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(m_tempDir.isValid());
        m_tonePath = m_tempDir.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(kwelo::test::writeSoxTone(m_tonePath, kSampleRate, 2, 4.0));
        RateControl::setRateRampMode(RateControl::RampMode::Stepping);
        RateControl::setTemporaryRateChangeCoarseAmount(4.0);
        RateControl::setRateRampSensitivity(250);
    }

    // Frames the deck moves per callback after settling.
    double framesPerCallback(DeckDriver* pDriver) {
        std::vector<CSAMPLE> out(pDriver->samplesPerCallback());
        for (int i = 0; i < 4; ++i) {
            pDriver->runCallback(out.data());
        }
        const FramePos before = pDriver->deck().getPlayPos();
        pDriver->runCallback(out.data());
        return pDriver->deck().getPlayPos() - before;
    }

    kwelo::test::TempDir m_tempDir;
    QString m_tonePath;
};

TEST_F(DeckSpeedTest, TheDeckMovesAtTheSpeedTheRateControlChose) {
    struct Case {
        const char* name;
        const char* item;
        double value;
        double speed;
    };
    const Case cases[] = {
            {"normal", "rate", 0.0, 1.0},
            {"reverse", "reverse", 1, -1.0},
            {"fast forward", "fwd", 1, 4.0},
            {"fast back", "back", 1, -4.0},
            {"nudge down", "rate_temp_down", 1, 0.96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDriver driver;
        ASSERT_TRUE(driver.load(m_tonePath, true));
        driver.deck().seekExact(kStart);
        driver.set(QString::fromLatin1(c.item), c.value);
        EXPECT_NEAR(c.speed * kFrames, framesPerCallback(&driver), 1e-6);
    }
}

TEST_F(DeckSpeedTest, ThePlayingDeckShowsTheBeatsAroundItAndAllocatesNothing) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    driver.track()->trySetBeats(kwelo::Beats::fromConstTempo(
            kwelo::audio::SampleRate(kSampleRate), FramePos(0), kwelo::Bpm(120)));
    driver.set(QStringLiteral("quantize"), 1);
    std::vector<CSAMPLE> out(driver.samplesPerCallback());
    driver.deck().seekExact(FramePos(30000));
    driver.runCallback(out.data());
    driver.set(QStringLiteral("play"), 0);
    driver.runCallback(out.data());
    const double frame = driver.deck().getPlayPos().value();
    ASSERT_GT(frame, 22050);
    ASSERT_LT(frame, 44100);
    EXPECT_EQ(44100.0, driver.get(QStringLiteral("beat_prev")));
    EXPECT_EQ(88200.0, driver.get(QStringLiteral("beat_next")));
    driver.set(QStringLiteral("play"), 1);

    PollingControlProxy jog(QStringLiteral("[Channel1]"), QStringLiteral("jog"));
    PollingControlProxy nudge(QStringLiteral("[Channel1]"), QStringLiteral("rate_temp_up"));
    PollingControlProxy scratch(
            QStringLiteral("[Channel1]"), QStringLiteral("scratch_position_enable"));
    PollingControlProxy scratchPosition(
            QStringLiteral("[Channel1]"), QStringLiteral("scratch_position"));
    // Playing, nudged and jogged; then paused and scratched by position.
    // (Scratching a playing deck changes the cue light's blinking, which
    // is the cue control's to do without allocating.)
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        driver.set(QStringLiteral("play"), playing ? 1 : 0);
        // Warm-up: every path once.
        scratch.set(playing ? 0 : 1);
        for (int i = 0; i < 40; ++i) {
            driver.runCallback(out.data());
        }
        const kwelo::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 300; ++i) {
            jog.set(i % 5 == 0 ? 0.3 : 0.0);
            nudge.set(i % 60 < 30 ? 1 : 0);
            if (!playing) {
                scratch.set(i % 100 > 80 ? 0 : 1);
                scratchPosition.set(300.0 * i);
            }
            driver.deck().process(out.data(), out.size());
            driver.deck().postProcess(out.size());
        }
        EXPECT_EQ(0u, counter.allocations());
        EXPECT_EQ(0u, counter.frees());
    }
}

} // namespace
