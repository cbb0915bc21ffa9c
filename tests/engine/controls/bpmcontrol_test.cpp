// The deck's tempo: "bpm" and "rate_ratio" coupling, tap tempo through a
// test clock, the grid edits, and the phase arithmetic of sync, on a BPM
// control without a deck around it (its neighbours' controls are owned
// here), plus a phase seek of a playing deck.

#include "engine/controls/bpmcontrol.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "control/pollingcontrolproxy.h"
#include "engine/controls/ratecontrol.h"
#include "engine/enginebuffer.h"
#include "engine/groupfeaturestate.h"
#include "engine/soxtestfiles.h"
#include "engine/sync/syncable.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "track/track.h"
#include "util/realtime.h"

namespace {

using kwelo::Bpm;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

const QString kGroup = QStringLiteral("[Channel1]");
const SampleRate kSampleRate(44100);
const FramePos kTrackEnd(44100 * 60);
constexpr double kBeat120 = 22050;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

BeatsPointer constGrid(double bpm, double firstBeat = 0) {
    return kwelo::Beats::fromConstTempo(kSampleRate, FramePos(firstBeat), Bpm(bpm));
}

TrackPointer trackWithBeats(BeatsPointer pBeats) {
    const TrackPointer pTrack = Track::newTemporary(QStringLiteral("/nonexistent/track.wav"));
    if (pBeats) {
        pTrack->trySetBeats(std::move(pBeats));
    }
    return pTrack;
}

// The grid's beat nearest to frame 22050: the grid's offset from 22050.
double gridOffset(const TrackPointer& pTrack) {
    return pTrack->getBeats()->findClosestBeat(FramePos(kBeat120)).value() - kBeat120;
}

double gridBpm(const TrackPointer& pTrack) {
    return pTrack->getBeats()->getBpmInRange(FramePos(0), kTrackEnd).value();
}

class BpmControlTest : public testing::Test {
  protected:
    void SetUp() override {
        // What the rate, quantize, looping and sync controls own.
        for (const char* item : {"rate_ratio", "reverse", "quantize", "beat_next", "beat_prev",
                     "loop_enabled", "loop_start_position", "loop_end_position",
                     "sync_mode"}) {
            m_owned.push_back(std::make_unique<ControlObject>(
                    ConfigKey(kGroup, QString::fromLatin1(item))));
        }
        set("rate_ratio", 1.0);
        for (const char* item :
                {"beat_next", "beat_prev", "loop_start_position", "loop_end_position"}) {
            set(item, -1);
        }
        m_pBpm = std::make_unique<BpmControl>(kGroup, UserSettingsPointer(), [this] {
            return m_now;
        });
        playAt(FramePos(1000));
    }
    void TearDown() override {
        m_pBpm.reset();
        m_owned.clear();
    }

    static void set(const char* item, double value) {
        ControlObject::set(ConfigKey(kGroup, QString::fromLatin1(item)), value);
    }
    static double get(const char* item) {
        return ControlObject::get(ConfigKey(kGroup, QString::fromLatin1(item)));
    }

    void playAt(FramePos position) {
        m_pBpm->setFrameInfo(position, kTrackEnd, kSampleRate);
    }
    // The beats around the play position, as the quantize control shows them.
    static void beatsAround(double prev, double next) {
        set("beat_prev", prev < 0 ? -1 : prev * 2);
        set("beat_next", next < 0 ? -1 : next * 2);
    }
    void load(const TrackPointer& pTrack) {
        m_pTrack = pTrack;
        m_pBpm->trackLoaded(pTrack);
        m_pBpm->updateLocalBpm();
    }
    void tap(const char* item, std::chrono::milliseconds interval) {
        m_now += interval;
        set(item, 1);
        set(item, 0);
    }

    std::vector<std::unique_ptr<ControlObject>> m_owned;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    std::unique_ptr<BpmControl> m_pBpm;
    TrackPointer m_pTrack;
};

TEST_F(BpmControlTest, bpmAndRateRatioFollowEachOther) {
    load(trackWithBeats(constGrid(120)));
    ASSERT_EQ(120.0, get("local_bpm"));
    ASSERT_EQ(120.0, get("bpm"));

    set("rate_ratio", 1.05);
    EXPECT_DOUBLE_EQ(126.0, get("bpm"));
    set("bpm", 132);
    EXPECT_DOUBLE_EQ(1.1, get("rate_ratio"));

    // A wanted tempo that is no tempo leaves the rate alone.
    for (const double bpm : {0.0, -20.0, kNaN, kInf}) {
        SCOPED_TRACE(bpm);
        set("bpm", bpm);
        EXPECT_DOUBLE_EQ(1.1, get("rate_ratio"));
    }
}

TEST_F(BpmControlTest, withoutATempoThereIsNoBpmAndTypingOneMovesNothing) {
    struct Case {
        const char* name;
        bool withBeats;
        FramePos position;
    };
    const Case cases[] = {
            {"no beats", false, FramePos(1000)},
            {"not yet positioned", true, EngineBuffer::kInitialPlayPosition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(trackWithBeats(constGrid(120)));
        ASSERT_EQ(120.0, get("local_bpm"));
        set("rate_ratio", 1.0);
        playAt(c.position);
        load(c.withBeats ? trackWithBeats(constGrid(120)) : trackWithBeats(nullptr));
        EXPECT_EQ(0.0, get("local_bpm"));
        EXPECT_EQ(0.0, get("bpm"));
        set("bpm", 130);
        EXPECT_EQ(1.0, get("rate_ratio"));
        playAt(FramePos(1000));
    }
}

TEST_F(BpmControlTest, tempoTapsSetTheTempoFromTheFifthTap) {
    load(trackWithBeats(constGrid(100)));
    ASSERT_EQ(100.0, get("local_bpm"));
    tap("tempo_tap", std::chrono::seconds(10));
    for (int i = 0; i < 3; ++i) {
        tap("tempo_tap", std::chrono::milliseconds(500));
    }
    // Three intervals are not enough.
    EXPECT_EQ(1.0, get("rate_ratio"));
    EXPECT_EQ(100.0, get("bpm"));
    tap("tempo_tap", std::chrono::milliseconds(500));
    EXPECT_DOUBLE_EQ(120.0, get("bpm"));
    EXPECT_DOUBLE_EQ(1.2, get("rate_ratio"));
    // The grid stays.
    EXPECT_DOUBLE_EQ(100.0, gridBpm(m_pTrack));
}

TEST_F(BpmControlTest, bpmTapsSetTheGridAtTheSpeedTheDeckPlays) {
    struct Case {
        const char* name;
        int intervalMs;
        double rateRatio;
        double gridBpm;
    };
    const Case cases[] = {
            {"normal speed", 500, 1.0, 120.0},
            {"taps at 1.2 count at the deck's speed", 500, 1.2, 100.0},
            {"taps too far apart never count", 2100, 1.0, 90.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(trackWithBeats(constGrid(90)));
        set("rate_ratio", c.rateRatio);
        for (int i = 0; i < 8; ++i) {
            tap("bpm_tap", std::chrono::milliseconds(c.intervalMs));
        }
        EXPECT_NEAR(c.gridBpm, gridBpm(m_pTrack), 1e-9);
        m_now += std::chrono::seconds(10);
    }
}

TEST_F(BpmControlTest, tapConversionRoundsOnlyWithinATwelfthOfABpm) {
    struct Case {
        double intervalMs;
        double rateRatio;
        double bpm;
    };
    const Case cases[] = {
            {500.0, 1.0, 120.0},
            {500.0, 1.2, 100.0},
            {480.0, 1.0, 125.0},
            // 60000 / 500.2 = 119.952: 120 is within 1/12.
            {500.2, 1.0, 120.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intervalMs);
        EXPECT_NEAR(c.bpm,
                BpmControl::averageBpmRoundedWithinRange(c.intervalMs, c.rateRatio).value(),
                1e-9);
    }
}

TEST_F(BpmControlTest, gridEditsMoveAndScaleTheTracksBeats) {
    constexpr double kStep = 0.005 * 44100;
    struct Case {
        const char* name;
        double startBpm;
        const char* item;
        double value;
        double offset;
        double bpm;
    };
    const Case cases[] = {
            {"move 2.5 is three steps later", 120, "beats_translate_move", 2.5, 3 * kStep, 120},
            {"move -2.5 is three steps earlier", 120, "beats_translate_move", -2.5,
                    -3 * kStep, 120},
            {"move 0.4 is no step", 120, "beats_translate_move", 0.4, 0, 120},
            {"one step later", 120, "beats_translate_later", 1, kStep, 120},
            {"one step earlier", 120, "beats_translate_earlier", 1, -kStep, 120},
            {"half a beat", 120, "beats_translate_half", 1, kBeat120 / 2, 120},
            {"faster by 0.01", 120, "beats_adjust_faster", 1, 0, 120.01},
            {"slower never goes below 1", 1.005, "beats_adjust_slower", 1, 0, 1.0},
            {"double needs a whole press", 120, "beats_set_double", 0.5, 0, 120},
            {"double", 120, "beats_set_double", 1, 0, 240},
            {"two thirds", 120, "beats_set_twothirds", 1, 0, 80},
            {"three halves", 120, "beats_set_threehalves", 1, 0, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(trackWithBeats(constGrid(c.startBpm)));
        set(c.item, c.value);
        set(c.item, 0);
        if (c.bpm == c.startBpm) {
            // The grid keeps its beats on whole frames.
            EXPECT_NEAR(c.offset, gridOffset(m_pTrack), 0.5);
        }
        EXPECT_NEAR(c.bpm, gridBpm(m_pTrack), 1e-9);
    }
}

TEST_F(BpmControlTest, theClosestBeatMovesOntoThePlayPosition) {
    load(trackWithBeats(constGrid(120)));
    playAt(FramePos(22050 + 1000.7));
    set("beats_translate_curpos", 1);
    EXPECT_EQ(1000.0, gridOffset(m_pTrack));
}

TEST_F(BpmControlTest, aLockedTrackRefusesEditsAndOffersNoUndo) {
    load(trackWithBeats(constGrid(120)));
    // The track merges edits within 0.8 s of the last one (or of its
    // creation) into one undo step.
    std::this_thread::sleep_for(std::chrono::milliseconds(850));
    set("beats_translate_later", 1);
    // The deck hands the track's new beats on.
    m_pBpm->trackBeatsUpdated(m_pTrack->getBeats());
    ASSERT_EQ(1.0, get("beats_undo_possible"));

    // The value follows the track's lock.
    set("bpmlock", 1);
    ASSERT_TRUE(m_pTrack->isBpmLocked());
    EXPECT_EQ(1.0, get("bpmlock"));
    EXPECT_EQ(0.0, get("beats_undo_possible"));
    const double offset = gridOffset(m_pTrack);
    set("beats_translate_later", 0);
    set("beats_translate_later", 1);
    set("beats_set_double", 1);
    EXPECT_EQ(offset, gridOffset(m_pTrack));
    EXPECT_NEAR(120.0, gridBpm(m_pTrack), 1e-9);

    // The button toggles whatever value is asked for.
    set("bpmlock", 1);
    EXPECT_FALSE(m_pTrack->isBpmLocked());
    EXPECT_EQ(0.0, get("bpmlock"));
    EXPECT_EQ(1.0, get("beats_undo_possible"));
    set("beats_undo_adjustment", 1);
    EXPECT_EQ(0.0, gridOffset(m_pTrack));
    EXPECT_EQ(0.0, get("beats_undo_possible"));
}

TEST_F(BpmControlTest, bpmLockFollowsTheLoadedTrackOnly) {
    const TrackPointer pLocked = trackWithBeats(constGrid(100));
    pLocked->setBpmLocked(true);
    load(pLocked);
    EXPECT_EQ(1.0, get("bpmlock"));
    load(trackWithBeats(constGrid(120)));
    EXPECT_EQ(0.0, get("bpmlock"));
    pLocked->setBpmLocked(false);
    pLocked->setBpmLocked(true);
    EXPECT_EQ(0.0, get("bpmlock"));
    m_pTrack->setBpmLocked(true);
    EXPECT_EQ(1.0, get("bpmlock"));
}

// --- beat distance and phase ---

TEST(BpmControlPhaseTest, beatDistanceTakesTheUserOffsetOffAndWrapsOnce) {
    struct Case {
        double prev;
        double next;
        double position;
        double userOffset;
        double distance;
    };
    const Case cases[] = {
            {1000, 2000, 1250, 0.0, 0.25},
            {1000, 2000, 1250, 0.5, 0.75},
            {1000, 2000, 1250, -0.9, 0.15},
            {-1, 2000, 1250, 0.1, -0.1},
            {1000, -1, 1250, 0.0, 0.0},
            {1000, 1000, 1000, 0.0, 0.0},
            {1000, 2000, 2000, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.prev << " " << c.next << " " << c.position << " "
                                        << c.userOffset);
        EXPECT_NEAR(c.distance,
                BpmControl::beatDistance(FramePos(c.position),
                        c.prev < 0 ? kwelo::audio::kInvalidFramePos : FramePos(c.prev),
                        c.next < 0 ? kwelo::audio::kInvalidFramePos : FramePos(c.next),
                        c.userOffset),
                1e-12);
    }
}

TEST(BpmControlPhaseTest, phaseErrorIsTheShortestWayAroundTheBeat) {
    struct Case {
        double target;
        double mine;
        double error;
    };
    const Case cases[] = {
            {0.9, 0.1, 0.2},
            {0.1, 0.9, -0.2},
            {0.25, 0.75, -0.5},
            {0.75, 0.25, -0.5},
            {0.4, 0.4, 0.0},
            {0.2, 0.3, 0.1},
            {0.3, 0.2, -0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " -> " << c.mine);
        EXPECT_NEAR(c.error, BpmControl::shortestPhaseError(c.target, c.mine), 1e-12);
    }
}

TEST(BpmControlPhaseTest, adjustmentStepsTowardsThePhaseWithinItsBounds) {
    struct Case {
        double error;
        double last;
        double adjustment;
    };
    const Case cases[] = {
            {0.3, 1.0, 1.05},
            {0.05, 1.0, 0.98},
            {0.05, 0.98, 0.965},
            {0.005, 0.97, 1.0},
            {-0.3, 1.0, 1.05},
            {-0.005, 0.97, 1.0},
            // Behind: the wanted 1.07 is limited to one step, then to +5 %.
            {-0.1, 1.0, 1.02},
            {-0.1, 1.04, 1.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.error << " from " << c.last);
        EXPECT_NEAR(c.adjustment, BpmControl::phaseAdjustment(c.error, c.last), 1e-12);
    }
    std::mt19937 random(18);
    std::uniform_real_distribution<double> errors(-0.5, 0.5);
    double last = 1.0;
    for (int i = 0; i < 10000; ++i) {
        last = BpmControl::phaseAdjustment(errors(random), last);
        ASSERT_GE(last, 0.95 - 1e-12);
        ASSERT_LE(last, 1.05 + 1e-12);
    }
}

TEST_F(BpmControlTest, syncedRateNudgesThePhaseOnlyWhenItCanBeCorrected) {
    load(trackWithBeats(constGrid(120)));
    beatsAround(22050, 44100);
    set("quantize", 1);
    m_pBpm->updateInstantaneousBpm(132);
    // Error 0.05 each callback.
    m_pBpm->setTargetBeatDistance(0.25);
    set("beat_distance", 0.3);
    const double base = 1.1;
    EXPECT_NEAR(base * 0.98, m_pBpm->calcSyncedRate(0), 1e-12);
    EXPECT_NEAR(base * 0.965, m_pBpm->calcSyncedRate(0), 1e-12);

    struct Case {
        const char* name;
        const char* item;
        double value;
    };
    const Case cases[] = {
            {"quantize off", "quantize", 0},
            {"reverse", "reverse", 1},
            {"half-beat loop", "loop_enabled", 1},
    };
    set("loop_start_position", 2 * 30000.0);
    set("loop_end_position", 2 * (30000.0 + kBeat120 / 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.item, c.value);
        EXPECT_NEAR(base + 0.01, m_pBpm->calcSyncedRate(0.01), 1e-12);
        set(c.item, c.item == std::string("quantize") ? 1 : 0);
        // The next corrected callback starts over from 1.0.
        EXPECT_NEAR(base * 0.98, m_pBpm->calcSyncedRate(0), 1e-12);
    }

    // A four-beat loop is no reason to stop correcting.
    set("loop_enabled", 1);
    set("loop_end_position", 2 * (30000.0 + 4 * kBeat120));
    EXPECT_NEAR(base * 0.965, m_pBpm->calcSyncedRate(0), 1e-12);
}

TEST_F(BpmControlTest, aTweakWhileSyncedBecomesTheUserOffsetUntilSyncEnds) {
    load(trackWithBeats(constGrid(120)));
    beatsAround(22050, 44100);
    set("quantize", 1);
    set("sync_mode", static_cast<double>(SyncMode::Follower));
    m_pBpm->updateInstantaneousBpm(120);
    m_pBpm->setTargetBeatDistance(0.2);
    set("beat_distance", 0.5);
    EXPECT_NEAR(1.0 + 0.1, m_pBpm->calcSyncedRate(0.1), 1e-12);
    EXPECT_NEAR(0.3, m_pBpm->getUserOffset(), 1e-12);

    // The published distance has the offset taken off while synced.
    EXPECT_NEAR(0.5 - 0.3, m_pBpm->updateBeatDistance(FramePos(22050 + 11025)), 1e-12);
    EXPECT_NEAR(0.3, m_pBpm->getUserOffset(), 1e-12);
    set("sync_mode", static_cast<double>(SyncMode::None));
    m_pBpm->updateBeatDistance(FramePos(22050 + 11025));
    EXPECT_EQ(0.0, m_pBpm->getUserOffset());
}

// A follower aligns with the target distance the sync side gives it, even
// with nobody else playing; which beat it aligns to depends on which half
// of the beat each side is in.
TEST_F(BpmControlTest, aFollowerAlignsWithItsTargetDistance) {
    load(trackWithBeats(constGrid(120)));
    set("sync_mode", static_cast<double>(SyncMode::Follower));
    struct Case {
        const char* name;
        double position;
        double target;
        bool loop;
        double result;
    };
    const Case cases[] = {
            {"both early in the beat", 2 * kBeat120 + 1000, 0.25, false, 2.25 * kBeat120},
            {"both late in the beat", 2 * kBeat120 + 20000, 0.75, false, 2.75 * kBeat120},
            {"pressed late", 2 * kBeat120 + 20000, 0.25, false, 3.25 * kBeat120},
            {"pressed early", 2 * kBeat120 + 1000, 0.75, false, 1.75 * kBeat120},
            // Beyond the loop's end: back into the loop, aligned again.
            {"pressed late in a two-beat loop", 3 * kBeat120 + 20000, 0.25, true,
                    2.25 * kBeat120},
    };
    set("loop_start_position", 2 * 2 * kBeat120);
    set("loop_end_position", 2 * 4 * kBeat120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("loop_enabled", c.loop ? 1 : 0);
        m_pBpm->setTargetBeatDistance(c.target);
        EXPECT_NEAR(c.result,
                m_pBpm->getNearestPositionInPhase(FramePos(c.position), true, true).value(),
                1e-6);
        if (!c.loop) {
            EXPECT_NEAR(c.result - c.position, m_pBpm->getPhaseOffset(FramePos(c.position)),
                    1e-6);
        }
    }

    // The grid moves under the play position into phase.
    set("loop_enabled", 0);
    m_pBpm->setTargetBeatDistance(0.25);
    playAt(FramePos(2 * kBeat120 + 1000));
    set("beats_translate_match_alignment", 1);
    EXPECT_NEAR(1000 - 0.25 * kBeat120, gridOffset(m_pTrack), 0.5);
}

TEST(BpmControlPhaseTest, phaseSeekLandsInTheOtherDecksPhase) {
    const BeatsPointer grid120 = constGrid(120);
    const BeatsPointer grid60 = constGrid(60);
    struct Case {
        const char* name;
        const BeatsPointer* pOtherBeats;
        double position;
        double otherPosition;
        double otherUserOffset;
        double k;
        double seek;
    };
    const Case cases[] = {
            // At this deck's next beat (2050 frames on) the other is 0.9
            // into its beat: back a tenth, not on by nine tenths.
            {"just before its beat", &grid120, 20000, 19845 - 2050, 0, 1, -2205},
            {"0.3 into its beat", &grid120, 20000, 0.3 * kBeat120 - 2050, 0, 1,
                    0.3 * kBeat120},
            // 0.8 of a 60 BPM beat is 1.6 of this deck's: folded to 0.6.
            {"half tempo", &grid60, 0, 0.8 * 2 * kBeat120 - kBeat120, 0, 1, 0.6 * kBeat120 - 0},
            {"other user offset", &grid120, 20000, 0.5 * kBeat120 - 2050, 0.2, 1,
                    0.3 * kBeat120},
            // The other deck runs twice as fast: its beat is half as long
            // in this deck's frames.
            {"other twice as fast", &grid120, 20000, 0.4 * kBeat120 - 2 * 2050, 0, 2,
                    0.2 * kBeat120},
            {"other stopped", &grid120, 20000, 5000, 0, 0, 0},
            {"other rate not a number", &grid120, 20000, 5000, 0, kNaN, 0},
            {"other rate infinite", &grid120, 20000, 5000, 0, kInf, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double prev = std::floor(c.position / kBeat120) * kBeat120;
        const BpmControl::BeatMatchDeck deck{
                FramePos(c.position), FramePos(prev), FramePos(prev + kBeat120), 0.0};
        const double seek = BpmControl::phaseSeek(
                deck, **c.pOtherBeats, FramePos(c.otherPosition), c.otherUserOffset, c.k);
        EXPECT_NEAR(c.seek, seek, 1e-6);
    }
}

TEST(BpmControlPhaseTest, beatContextNeedsBothBeats) {
    const BeatsPointer grid = constGrid(120, 1000);
    FramePos prev;
    FramePos next;
    double length = 0;
    double fraction = 0;
    ASSERT_TRUE(BpmControl::getBeatContext(grid, FramePos(1000 + 22050 * 2.25), &prev, &next,
            &length, &fraction));
    EXPECT_EQ(FramePos(1000 + 2 * 22050), prev);
    EXPECT_EQ(FramePos(1000 + 3 * 22050), next);
    EXPECT_EQ(22050.0, length);
    EXPECT_DOUBLE_EQ(0.25, fraction);
    // Out pointers may be null.
    EXPECT_TRUE(BpmControl::getBeatContext(grid, FramePos(30000), nullptr, nullptr, nullptr,
            nullptr));
    EXPECT_FALSE(BpmControl::getBeatContext(BeatsPointer(), FramePos(30000), &prev, &next,
            &length, &fraction));
    EXPECT_FALSE(BpmControl::getBeatContextNoLookup(
            FramePos(30000), kwelo::audio::kInvalidFramePos, FramePos(44100), &length, &fraction));
    ASSERT_TRUE(BpmControl::getBeatContextNoLookup(
            FramePos(500), FramePos(500), FramePos(500), &length, &fraction));
    EXPECT_EQ(0.0, length);
    EXPECT_EQ(0.0, fraction);
}

TEST_F(BpmControlTest, featuresGiveBeatLengthInSecondsOnlyWhileTheRateIsNotZero) {
    load(trackWithBeats(constGrid(120)));
    playAt(FramePos(22050 + 5512.5));
    beatsAround(22050, 44100);
    struct Case {
        double rateRatio;
        bool hasLength;
        double seconds;
    };
    for (const Case& c : {Case{1.0, true, 0.5}, Case{2.0, true, 0.25}, Case{0.0, false, 0}}) {
        SCOPED_TRACE(c.rateRatio);
        set("rate_ratio", c.rateRatio);
        GroupFeatureState features;
        m_pBpm->collectFeatures(&features, 1.0);
        EXPECT_EQ(c.hasLength, features.has_beat_length_sec);
        if (c.hasLength) {
            EXPECT_DOUBLE_EQ(c.seconds, features.beat_length_sec);
            EXPECT_DOUBLE_EQ(1.0 / c.rateRatio, features.scratch_rate);
        }
        ASSERT_TRUE(features.has_beat_fraction);
        EXPECT_DOUBLE_EQ(0.25, features.beat_fraction);
    }
}

TEST_F(BpmControlTest, perCallbackWorkAllocatesNothing) {
    load(trackWithBeats(constGrid(120)));
    beatsAround(22050, 44100);
    set("quantize", 1);
    set("sync_mode", static_cast<double>(SyncMode::Follower));
    m_pBpm->updateInstantaneousBpm(125);
    // Warm-up.
    m_pBpm->calcSyncedRate(0);
    m_pBpm->updateLocalBpm();
    PollingControlProxy rateRatio(kGroup, QStringLiteral("rate_ratio"));
    const kwelo::realtime::ScopedEngineThread engineThread;
    const kwelo::test::ScopedAllocationCounter counter;
    GroupFeatureState features;
    double sum = 0;
    for (int i = 0; i < 200; ++i) {
        playAt(FramePos(22050 + 100.0 * i));
        rateRatio.set(1.0 + 0.001 * (i % 7));
        m_pBpm->setTargetBeatDistance(0.01 * (i % 50));
        m_pBpm->updateLocalBpm();
        sum += m_pBpm->calcSyncedRate(i % 10 == 0 ? 0.02 : 0.0);
        sum += m_pBpm->updateBeatDistance();
        m_pBpm->collectFeatures(&features, 1.0);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
    EXPECT_TRUE(std::isfinite(sum));
}

// The rate control's sync branch takes its speed from the BPM control: a
// follower plays at the tempo it is given, with the user's nudge on top.
TEST(BpmControlRateTest, aSyncedDeckPlaysAtTheTempoItIsGiven) {
    RateControl::setRateRampMode(RateControl::RampMode::Stepping);
    RateControl::setTemporaryRateChangeCoarseAmount(4.0);
    std::vector<std::unique_ptr<ControlObject>> owned;
    for (const char* item : {"quantize", "beat_next", "beat_prev", "loop_enabled",
                 "loop_start_position", "loop_end_position", "sync_mode", "slip_enabled",
                 "vinylcontrol_enabled", "vinylcontrol_scratching", "vinylcontrol_mode"}) {
        owned.push_back(std::make_unique<ControlObject>(
                ConfigKey(kGroup, QString::fromLatin1(item))));
    }
    owned.push_back(std::make_unique<ControlObject>(
            ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate"))));
    owned.back()->set(44100);
    RateControl rate(kGroup, UserSettingsPointer());
    // A deck where this control stands alone: its own "beat_distance".
    BpmControl bpm(kGroup, UserSettingsPointer());
    rate.setBpmControl(&bpm);
    rate.setFrameInfo(FramePos(30000), kTrackEnd, kSampleRate);
    bpm.setFrameInfo(FramePos(30000), kTrackEnd, kSampleRate);
    bpm.trackLoaded(trackWithBeats(constGrid(120)));
    ASSERT_EQ(120.0, bpm.getLocalBpm());
    bpm.updateInstantaneousBpm(132);

    struct Case {
        const char* name;
        double syncMode;
        const char* nudge;
        double speed;
    };
    const Case cases[] = {
            {"not synced", 0, nullptr, 1.0},
            {"follower", 1, nullptr, 1.1},
            {"soft leader", 2, nullptr, 1.1},
            {"follower nudged", 1, "rate_temp_up", 1.1 + 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlObject::set(ConfigKey(kGroup, QStringLiteral("sync_mode")), c.syncMode);
        if (c.nudge) {
            ControlObject::set(ConfigKey(kGroup, QString::fromLatin1(c.nudge)), 1);
        }
        bool scratching = false;
        bool reverse = false;
        const double speed = rate.calculateSpeed(1.0, 1.0, false, 1024, &scratching, &reverse);
        EXPECT_NEAR(c.speed, speed, 1e-9);
    }
}

// A playing deck with nobody else playing keeps its own phase: playing on a
// beat, a seek to 0.3 beat after a beat lands on that beat.
TEST(BpmControlDeckTest, aPhaseSeekOfTheOnlyPlayingDeckKeepsItsOwnPhase) {
    KWELO_REQUIRE_TOOLS("sox");
    kwelo::test::TempDir tempDir;
    ASSERT_TRUE(tempDir.isValid());
    const QString path = tempDir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxTone(path, 44100, 2, 10.0));
    kwelo::test::DeckDriver driver;
    const TrackPointer pTrack = Track::newTemporary(path);
    pTrack->trySetBeats(constGrid(120));
    ASSERT_TRUE(driver.load(pTrack, true));
    driver.set(QStringLiteral("quantize"), 1);
    std::vector<CSAMPLE> out(driver.samplesPerCallback());
    driver.deck().seekExact(FramePos(4 * kBeat120 - 256));
    for (int i = 0; i < 3; ++i) {
        driver.runCallback(out.data());
    }
    BpmControl* pBpm = driver.deck().getBpmControl();
    ASSERT_NE(nullptr, pBpm);
    // The deck's phase: frames past its last beat, as it published them.
    const double position = driver.deck().getExactPlayPos().value();
    const double phase = position - std::floor(position / kBeat120) * kBeat120;
    ASSERT_LT(phase, kBeat120 / 4);
    const FramePos target(8 * kBeat120 + 0.3 * kBeat120);
    const FramePos matched = pBpm->getBeatMatchPosition(target, true, true);
    EXPECT_NEAR(8 * kBeat120 + phase, matched.value(), 1.0);
}

} // namespace
