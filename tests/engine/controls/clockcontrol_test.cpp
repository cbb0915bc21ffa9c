// The beat indicator "beat_active": a clock control without a deck around it
// is walked along a 120 BPM grid callback by callback, forwards, backwards,
// turning and looping; the loop controls are owned here.

#include "engine/controls/clockcontrol.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "support/allocationcounter.h"
#include "track/track.h"
#include "util/realtime.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

const QString kGroup = QStringLiteral("[Channel1]");
const SampleRate kSampleRate(44100);
constexpr double kBeat = 22050;
constexpr double kWindow = 4410;
constexpr double kStep = 256;

// A change of the indicator: where it happened and to what.
struct Change {
    double position;
    double value;
};

class ClockControlTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* item : {"loop_enabled", "loop_start_position", "loop_end_position"}) {
            m_owned.push_back(std::make_unique<ControlObject>(
                    ConfigKey(kGroup, QString::fromLatin1(item))));
        }
        set("loop_start_position", -1);
        set("loop_end_position", -1);
        m_pClock = std::make_unique<ClockControl>(kGroup, UserSettingsPointer());
        m_pClock->trackBeatsUpdated(
                kwelo::Beats::fromConstTempo(kSampleRate, FramePos(0), kwelo::Bpm(120)));
    }
    void TearDown() override {
        m_pClock.reset();
        m_owned.clear();
    }

    static void set(const char* item, double value) {
        ControlObject::set(ConfigKey(kGroup, QString::fromLatin1(item)), value);
    }
    static double beatActive() {
        return ControlObject::get(ConfigKey(kGroup, QStringLiteral("beat_active")));
    }

    // One callback at the position; records a change of the indicator.
    void update(double rate, double position) {
        const double before = beatActive();
        m_pClock->updateIndicators(rate, FramePos(position), kSampleRate);
        if (beatActive() != before) {
            m_changes.push_back({position, beatActive()});
        }
    }
    // Callbacks of kStep frames from `from` while short of `to`.
    double play(double rate, double from, double to) {
        double position = from;
        while (rate > 0 ? position < to : position > to) {
            update(rate, position);
            position += rate * kStep;
        }
        return position;
    }

    std::vector<std::unique_ptr<ControlObject>> m_owned;
    std::unique_ptr<ClockControl> m_pClock;
    std::vector<Change> m_changes;
};

// The first position at or after x on the walk from `from` in steps.
double firstStepAtOrAfter(double from, double x) {
    return from + std::ceil((x - from) / kStep) * kStep;
}

TEST_F(ClockControlTest, forwardPlayLightsAFifthOfTheBeatAfterEachBeat) {
    // Starting outside any window.
    const double from = 5000;
    const double to = 3 * kBeat + 1000;
    play(1.0, from, to);
    std::vector<Change> expected;
    for (int beat = 1; beat <= 3; ++beat) {
        const double b = beat * kBeat;
        // The first update after the beat, and the first beyond its window.
        expected.push_back({firstStepAtOrAfter(from, b + 1e-9), 1});
        const double off = firstStepAtOrAfter(from, b + kWindow + 1e-9);
        if (off < to) {
            expected.push_back({off, 0});
        }
    }
    ASSERT_EQ(expected.size(), m_changes.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].position, m_changes[i].position);
        EXPECT_EQ(expected[i].value, m_changes[i].value);
    }
}

TEST_F(ClockControlTest, reversePlayLightsAFifthOfTheBeatBelowEachBeat) {
    const double from = 3 * kBeat + 1000;
    play(-1.0, from, kBeat - kWindow - 1000);
    std::vector<Change> expected;
    for (int beat = 3; beat >= 1; --beat) {
        const double b = beat * kBeat;
        // The first position below the beat, then the first below b - W.
        expected.push_back({from - std::ceil((from - b + 1e-9) / kStep) * kStep, 2});
        expected.push_back({from - std::ceil((from - (b - kWindow) + 1e-9) / kStep) * kStep, 0});
    }
    ASSERT_EQ(expected.size(), m_changes.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].position, m_changes[i].position);
        EXPECT_EQ(expected[i].value, m_changes[i].value);
    }
}

TEST_F(ClockControlTest, turningInsideTheWindowPutsTheLightOut) {
    // Forward past beat 1 and 1000 frames on, then back across it.
    update(1.0, kBeat - 500);
    update(1.0, kBeat + 500);
    ASSERT_EQ(1.0, beatActive());
    update(1.0, kBeat + 1000);
    update(-1.0, kBeat + 700);
    EXPECT_EQ(0.0, beatActive());
    update(-1.0, kBeat + 300);
    EXPECT_EQ(0.0, beatActive());
    // Back across the beat: reverse play shows it as usual.
    update(-1.0, kBeat - 100);
    EXPECT_EQ(2.0, beatActive());

    // And the other way round: turning forward just below the beat.
    update(1.0, kBeat - 50);
    EXPECT_EQ(0.0, beatActive());
    update(1.0, kBeat + 100);
    EXPECT_EQ(1.0, beatActive());
}

TEST_F(ClockControlTest, aStoppedDeckPutsTheLightOutOnceItsUpdateRuns) {
    struct Case {
        const char* name;
        double stopPosition;
        double value;
    };
    const Case cases[] = {
            // Within 5 ms (220.5 frames) of the last update: skipped.
            {"stopped where it was", kBeat + 1000 + 200, 1},
            {"a stopped deck jumps to a cue", 5 * kBeat + 1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        update(1.0, kBeat - 500);
        update(1.0, kBeat + 1000);
        ASSERT_EQ(1.0, beatActive());
        update(0.0, c.stopPosition);
        EXPECT_EQ(c.value, beatActive());
        // Start over far from any beat.
        update(0.0, 10 * kBeat + 10000);
        ASSERT_EQ(0.0, beatActive());
    }
}

TEST_F(ClockControlTest, aLoopInsideTheBeatStandsInForTheBeats) {
    // A quarter-beat loop inside beat 2: the light is on for a fifth of the
    // loop after each loop start.
    const double loopStart = 2 * kBeat + 5000;
    const double loopLength = kBeat / 4;
    set("loop_start_position", 2 * loopStart);
    set("loop_end_position", 2 * (loopStart + loopLength));
    set("loop_enabled", 1);
    update(1.0, loopStart - 300);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        m_changes.clear();
        play(1.0, loopStart + 37, loopStart + loopLength);
        ASSERT_EQ(2u, m_changes.size());
        EXPECT_EQ(1.0, m_changes[0].value);
        EXPECT_EQ(loopStart + 37, m_changes[0].position);
        EXPECT_EQ(0.0, m_changes[1].value);
        EXPECT_EQ(firstStepAtOrAfter(loopStart + 37, loopStart + 0.2 * loopLength + 1e-9),
                m_changes[1].position);
    }
}

TEST_F(ClockControlTest, aLoopLongerThanTheBeatLeavesTheBeatsAsReferences) {
    set("loop_start_position", 2 * (kBeat - 3000));
    set("loop_end_position", 2 * (5 * kBeat - 3000));
    set("loop_enabled", 1);
    const double from = kBeat - 3000;
    play(1.0, from, 2 * kBeat - 100);
    ASSERT_EQ(2u, m_changes.size());
    EXPECT_EQ(firstStepAtOrAfter(from, kBeat + 1e-9), m_changes[0].position);
    EXPECT_EQ(firstStepAtOrAfter(from, kBeat + kWindow + 1e-9), m_changes[1].position);
}

TEST_F(ClockControlTest, withoutBeatsTheLightStaysOut) {
    m_pClock->trackLoaded(TrackPointer());
    for (const double rate : {1.0, -1.0, 3.0}) {
        play(rate, rate > 0 ? 0 : 4 * kBeat, rate > 0 ? 4 * kBeat : 0);
    }
    EXPECT_TRUE(m_changes.empty());
    EXPECT_EQ(0.0, beatActive());
}

TEST_F(ClockControlTest, newBeatsPutTheLightOut) {
    update(1.0, kBeat - 500);
    update(1.0, kBeat + 500);
    ASSERT_EQ(1.0, beatActive());
    m_pClock->trackBeatsUpdated(
            kwelo::Beats::fromConstTempo(kSampleRate, FramePos(0), kwelo::Bpm(100)));
    EXPECT_EQ(0.0, beatActive());
}

// A grid moved while the deck stands between two old beats: the new beat
// inside that stretch lights the indicator.
TEST_F(ClockControlTest, aMovedGridLightsItsOwnBeats) {
    constexpr double kShift = 10000;
    play(1.0, 1000, 2000);
    m_pClock->trackBeatsUpdated(
            kwelo::Beats::fromConstTempo(kSampleRate, FramePos(kShift), kwelo::Bpm(120)));
    m_changes.clear();
    play(1.0, 2000, kShift + 1000);
    ASSERT_EQ(1u, m_changes.size());
    EXPECT_EQ(firstStepAtOrAfter(2000, kShift + 1e-9), m_changes[0].position);
    EXPECT_EQ(1.0, m_changes[0].value);
}

TEST_F(ClockControlTest, updatesAllocateNothing) {
    play(1.0, 0, 2 * kBeat);
    const kwelo::realtime::ScopedEngineThread engineThread;
    const kwelo::test::ScopedAllocationCounter counter;
    double position = 2 * kBeat;
    for (int i = 0; i < 2000; ++i) {
        const double rate = (i / 300) % 2 == 0 ? 1.0 : -1.0;
        m_pClock->updateIndicators(rate, FramePos(position), kSampleRate);
        position += rate * kStep;
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
