#include "engine/controls/loopingcontrol.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <cmath>
#include <limits>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "engine/controls/ratecontrol.h"
#include "engine/scopedcontrolsettings.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "track/beats.h"
#include "track/bpm.h"
#include "track/cue.h"
#include "track/track.h"
#include "util/realtime.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

const QString kGroup = QStringLiteral("[Channel1]");
constexpr double kTrackEnd = 1000000.0;
const SampleRate k44100(44100);
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ConfigKey key(const char* item) {
    return ConfigKey(kGroup, QString::fromLatin1(item));
}

// Frame positions as the position controls show them.
double samples(double frames) {
    return frames * 2;
}

// A looping control inside the deck controls it looks up, with the deck's
// rate control for the reverse button.
class LoopingControlTest : public testing::Test {
  protected:
    LoopingControlTest() :
            m_quantize(key("quantize")),
            m_slip(key("slip_enabled")),
            m_play(key("play")),
            m_repeat(key("repeat")),
            m_rate(kGroup, m_settings.config()),
            m_loop(kGroup, m_settings.config()) {
        m_loop.setRateControl(&m_rate);
        setPlayhead(0);
    }

    void setPlayhead(double position, double trackEnd = kTrackEnd) {
        m_loop.setFrameInfo(FramePos(position), FramePos(trackEnd), k44100);
    }
    // As a callback that moved to the position and then asks for a trigger.
    void playTo(double position, bool reverse = false) {
        setPlayhead(position);
        m_loop.process(reverse ? -1.0 : 1.0, FramePos(position), 1024);
    }
    struct Jump {
        FramePos trigger;
        FramePos target;
    };
    Jump trigger(double position, bool reverse = false) {
        FramePos target(-12345);
        const FramePos trigger = m_loop.nextTrigger(reverse, FramePos(position), &target);
        return Jump{trigger, target};
    }
    void loadTrack(BeatsPointer pBeats = BeatsPointer()) {
        // A location is all the loop cue needs; the file is never opened.
        m_pTrack = Track::newTemporary(QDir::temp().filePath(QStringLiteral("loop.wav")));
        if (pBeats) {
            m_pTrack->trySetBeats(pBeats);
        }
        m_loop.trackLoaded(m_pTrack);
    }
    void set(const char* item, double value) {
        ControlObject::set(key(item), value);
    }
    double get(const char* item) const {
        return ControlObject::get(key(item));
    }
    void enableLoop(double start, double end) {
        m_loop.setLoop(FramePos(start), FramePos(end), true);
    }

    kwelo::test::ScopedControlSettings m_settings;
    ControlPushButton m_quantize;
    ControlPushButton m_slip;
    ControlPushButton m_play;
    ControlPushButton m_repeat;
    RateControl m_rate;
    LoopingControl m_loop;
    TrackPointer m_pTrack;
};

std::string describe(FramePos position) {
    return position.isValid() ? std::to_string(position.value()) : std::string("invalid");
}

void expectPosition(double expected, FramePos actual) {
    ASSERT_TRUE(actual.isValid());
    EXPECT_DOUBLE_EQ(expected, actual.value());
}

// --- triggers ---

struct TriggerCase {
    const char* name;
    bool loop;
    bool repeat;
    bool reverse;
    double position;
    double trigger; // NaN: none
    double target;
};

class LoopingControlTriggerTest : public LoopingControlTest,
                                  public testing::WithParamInterface<TriggerCase> {};

TEST_P(LoopingControlTriggerTest, triggerAndTargetFollowLoopRepeatAndDirection) {
    const TriggerCase& c = GetParam();
    loadTrack();
    m_repeat.set(c.repeat ? 1.0 : 0.0);
    if (c.loop) {
        enableLoop(1000, 2000);
    }
    playTo(c.position, c.reverse);
    const Jump jump = trigger(c.position, c.reverse);
    if (std::isnan(c.trigger)) {
        EXPECT_FALSE(jump.trigger.isValid());
        EXPECT_FALSE(jump.target.isValid());
        return;
    }
    expectPosition(c.trigger, jump.trigger);
    expectPosition(c.target, jump.target);
}

INSTANTIATE_TEST_SUITE_P(Loops,
        LoopingControlTriggerTest,
        testing::Values(TriggerCase{"loopForward", true, false, false, 1500, 2000, 1000},
                TriggerCase{"loopReverse", true, false, true, 1500, 1000, 2000},
                // The loop wins over repeat; before the loop it still waits.
                TriggerCase{"loopBeatsRepeat", true, true, false, 500, 2000, 1000},
                TriggerCase{"repeatForward", false, true, false, 500, kTrackEnd, 0},
                TriggerCase{"repeatReverse", false, true, true, 500, 0, kTrackEnd},
                TriggerCase{"neither", false, false, false, 500, kNaN, kNaN}),
        [](const testing::TestParamInfo<TriggerCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(LoopingControlTest, aLoopInstalledBehindThePlayPositionGivesThePlainTrigger) {
    loadTrack();
    playTo(5000);
    enableLoop(1000, 2000);
    // setLoop asks for no carried-over target: only the plain loop.
    const Jump jump = trigger(5000);
    expectPosition(2000, jump.trigger);
    expectPosition(1000, jump.target);
}

TEST_F(LoopingControlTest, scalingWhilePlayingJumpsNowToTheSamePlaceInTheShorterLoop) {
    loadTrack();
    enableLoop(1000, 2000);
    playTo(1800);
    trigger(1800); // the engine has seen the loop
    set("loop_scale", 0.5);
    expectPosition(1500, m_loop.getLoopInfo().endPosition);
    const Jump jump = trigger(1800);
    expectPosition(1800, jump.trigger);
    expectPosition(1300, jump.target);
    // Acted on once: afterwards the plain loop.
    const Jump next = trigger(1300);
    expectPosition(1500, next.trigger);
    expectPosition(1000, next.target);
}

TEST_F(LoopingControlTest, scalingUpWhilePlayingDoesNotMoveThePlayPosition) {
    loadTrack();
    enableLoop(1000, 2000);
    playTo(1800);
    trigger(1800);
    set("loop_scale", 2.0);
    EXPECT_EQ(LoopSeekRule::CatchIfOutside, m_loop.getLoopInfo().seekRule);
    const Jump jump = trigger(1800);
    expectPosition(3000, jump.trigger);
    expectPosition(1000, jump.target);
}

struct CatchCase {
    const char* name;
    double position;
    double newEndFrames;
    double trigger;
    double target;
};

class LoopingControlCatchTest : public LoopingControlTest,
                                public testing::WithParamInterface<CatchCase> {};

TEST_P(LoopingControlCatchTest, anEditedEndCatchesOnlyAPositionBeyondIt) {
    const CatchCase& c = GetParam();
    loadTrack();
    enableLoop(1000, 2000);
    playTo(c.position);
    trigger(c.position);
    set("loop_end_position", samples(c.newEndFrames));
    EXPECT_EQ(LoopSeekRule::CatchIfOutside, m_loop.getLoopInfo().seekRule);
    const Jump jump = trigger(c.position);
    expectPosition(c.trigger, jump.trigger);
    expectPosition(c.target, jump.target);
}

INSTANTIATE_TEST_SUITE_P(Edits,
        LoopingControlCatchTest,
        testing::Values(
                // Two loop lengths of 200 back.
                CatchCase{"beyondTheNewEnd", 1500, 1200, 1500, 1100},
                CatchCase{"beforeTheLoop", 500, 3000, 3000, 1000},
                CatchCase{"insideTheLoop", 1100, 1200, 1200, 1000}),
        [](const testing::TestParamInfo<CatchCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(LoopingControlTest, releasingLoopOutWhilePlayingJumpsToTheStart) {
    loadTrack();
    enableLoop(1000, 2000);
    playTo(1500);
    set("loop_out", 1.0);
    // Held: no wrap while the end moves with the play position.
    playTo(2500);
    Jump jump = trigger(2500);
    expectPosition(kTrackEnd, jump.trigger);
    expectPosition(1000, jump.target);
    expectPosition(2500, m_loop.getLoopInfo().endPosition);
    setPlayhead(2600);
    set("loop_out", 0.0);
    expectPosition(2600, m_loop.getLoopInfo().endPosition);
    jump = trigger(2600);
    expectPosition(2600, jump.trigger);
    expectPosition(1000, jump.target);
}

TEST_F(LoopingControlTest, releasingLoopInInReverseJumpsToTheEndUnlessQuantized) {
    for (const bool quantized : {false, true}) {
        SCOPED_TRACE(quantized);
        loadTrack(kwelo::Beats::fromConstTempo(k44100, FramePos(0), kwelo::Bpm(120.0)));
        m_quantize.set(quantized ? 1.0 : 0.0);
        enableLoop(22050, 66150);
        playTo(44100, true);
        trigger(44100, true);
        set("loop_in", 1.0);
        trigger(44100, true);
        playTo(30000, true);
        set("loop_in", 0.0);
        const Jump jump = trigger(30000, true);
        if (quantized) {
            // Snapped to the beat at 22050: nothing changed, the plain loop.
            expectPosition(22050, jump.trigger);
            expectPosition(66150, jump.target);
        } else {
            expectPosition(30000, jump.trigger);
            expectPosition(66150, jump.target);
        }
        m_loop.slotLoopRemove();
    }
}

// --- paused changes ---

TEST_F(LoopingControlTest, whilePausedTheEngineActsOnAScaledLoopInProcess) {
    loadTrack();
    enableLoop(1000, 2000);
    playTo(1700);
    m_loop.process(0.0, FramePos(1700), 1024);
    set("loop_scale", 0.5);
    const LoopingControl::LoopInfo loop = m_loop.getLoopInfo();
    expectPosition(1500, loop.endPosition);
    EXPECT_EQ(LoopSeekRule::FollowLoop, loop.seekRule);
    // The position where process wants the deck, without a deck to seek:
    // the same arithmetic it uses.
    expectPosition(1200,
            LoopingControl::adjustedPositionInsideAdjustedLoop(FramePos(1700),
                    false,
                    FramePos(1000),
                    FramePos(2000),
                    FramePos(1000),
                    FramePos(1500)));
}

// --- position arithmetic ---

struct AdjustCase {
    const char* name;
    double position;
    bool reverse;
    double oldStart;
    double oldEnd;
    double newStart;
    double newEnd;
    double expected; // NaN: no move
};

class AdjustedPositionTest : public testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustedPositionTest, keepsThePlaceInTheLoop) {
    const AdjustCase& c = GetParam();
    const FramePos adjusted = LoopingControl::adjustedPositionInsideAdjustedLoop(FramePos(c.position),
            c.reverse,
            FramePos(c.oldStart),
            FramePos(c.oldEnd),
            FramePos(c.newStart),
            FramePos(c.newEnd));
    if (std::isnan(c.expected)) {
        EXPECT_FALSE(adjusted.isValid()) << describe(adjusted);
        return;
    }
    expectPosition(c.expected, adjusted);
}

INSTANTIATE_TEST_SUITE_P(Table,
        AdjustedPositionTest,
        testing::Values(AdjustCase{"pastTheEnd", 1800, false, 1000, 1500, 1000, 1500, 1300},
                AdjustCase{"beforeTheStart", 900, true, 1000, 1500, 1000, 1500, 1400},
                AdjustCase{"severalLengthsPast", 2950, false, 1000, 1500, 1000, 1500, 1450},
                AdjustCase{"insideForward", 1200, false, 1000, 1500, 1000, 1500, kNaN},
                AdjustCase{"insideReverse", 1500, true, 1000, 1500, 1000, 1500, kNaN},
                AdjustCase{"exactlyAtTheEnd", 1500, false, 1000, 1500, 1000, 1500, 1000},
                AdjustCase{"exactlyAtTheStartReverse", 1000, true, 1000, 1500, 1000, 1500, 1500},
                AdjustCase{"notYetInTheOldLoop", 500, false, 1000, 2000, 1000, 1500, kNaN},
                AdjustCase{"notYetInTheOldLoopReverse", 2500, true, 1000, 2000, 1500, 2000, kNaN}),
        [](const testing::TestParamInfo<AdjustCase>& info) {
            return std::string(info.param.name);
        });

TEST(AdjustedPositionMendTest, aLoopWithoutLengthMovesNothingAfterItsReport) {
    for (const double newEnd : {1000.0, 900.0}) {
        kwelo::test::LogCapture log;
        const FramePos adjusted = LoopingControl::adjustedPositionInsideAdjustedLoop(FramePos(1800),
                false,
                FramePos(1000),
                FramePos(2000),
                FramePos(1000),
                FramePos(newEnd));
        EXPECT_FALSE(adjusted.isValid()) << describe(adjusted);
        ASSERT_EQ(1, log.debugAsserts().size());
        EXPECT_TRUE(log.debugAsserts().front().text.contains(QLatin1String("newLoopSize > 0")));
    }
}

TEST_F(LoopingControlTest, syncPositionStaysInsideTheLoop) {
    loadTrack();
    enableLoop(1000, 2000);
    const struct {
        double requested;
        double synced;
        double expected;
    } cases[] = {
            {1500, 2100, 1100},
            {1500, 900, 1900},
            {1500, 0, 1000},
            {1500, 1700, 1700},
            {1500, 4100, 1100},
            // A request at the end itself lies outside the loop.
            {2000, 2100, 2100},
            {500, 2100, 2100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.requested << " " << c.synced);
        expectPosition(c.expected,
                m_loop.getSyncPositionInsideLoop(FramePos(c.requested), FramePos(c.synced)));
    }
    m_loop.setLoopingEnabled(false);
    expectPosition(2100, m_loop.getSyncPositionInsideLoop(FramePos(1500), FramePos(2100)));
}

TEST_F(LoopingControlTest, foldingForSlipFollowsTheLoopOrTheTrackWithRepeat) {
    loadTrack();
    setPlayhead(0, 10000);
    expectPosition(12500, m_loop.adjustedPositionForCurrentLoopOrRepeat(FramePos(12500), false));
    m_repeat.set(1.0);
    expectPosition(2500, m_loop.adjustedPositionForCurrentLoopOrRepeat(FramePos(12500), false));
    expectPosition(9500, m_loop.adjustedPositionForCurrentLoopOrRepeat(FramePos(-500), true));
    enableLoop(1000, 2000);
    expectPosition(1300, m_loop.adjustedPositionForCurrentLoopOrRepeat(FramePos(2300), false));
    expectPosition(1500, m_loop.adjustedPositionForCurrentLoopOrRepeat(FramePos(1500), false));
}

// --- hints ---

TEST_F(LoopingControlTest, hintsCoverTheLoopPoints) {
    loadTrack();
    m_loop.setLoop(FramePos(1000.4), FramePos(2000.2), true);
    HintVector hints;
    m_loop.hintReader(&hints);
    ASSERT_EQ(2, hints.size());
    EXPECT_EQ(1000, hints[0].frame);
    EXPECT_EQ(0, hints[0].frameCount);
    EXPECT_EQ(Hint::Type::ActiveLoopStart, hints[0].type);
    EXPECT_EQ(2001, hints[1].frame);
    EXPECT_EQ(-1, hints[1].frameCount);
    EXPECT_EQ(Hint::Type::ActiveLoopEnd, hints[1].type);

    m_loop.setLoopingEnabled(false);
    hints.clear();
    m_loop.hintReader(&hints);
    ASSERT_EQ(1, hints.size());
    EXPECT_EQ(1000, hints[0].frame);
    EXPECT_EQ(Hint::Type::InactiveLoopStart, hints[0].type);
}

// --- loop in, loop out, the minimum and the fallback grid ---

TEST_F(LoopingControlTest, loopOutTooCloseToTheStartMakesTheShortestLoop) {
    loadTrack();
    setPlayhead(10000);
    set("loop_in", 1.0);
    set("loop_in", 0.0);
    setPlayhead(10100);
    set("loop_out", 1.0);
    set("loop_out", 0.0);
    const LoopingControl::LoopInfo loop = m_loop.getLoopInfo();
    expectPosition(10000, loop.startPosition);
    expectPosition(10000 + LoopingControl::kMinimumLoopFrames, loop.endPosition);
    EXPECT_TRUE(m_loop.loopActive());
    EXPECT_DOUBLE_EQ(samples(10150), get("loop_end_position"));
    EXPECT_DOUBLE_EQ(1.0, get("loop_enabled"));
}

TEST_F(LoopingControlTest, quantizedLoopOutTooCloseTakesTheBeatAfterTheSnappedOne) {
    // A beat every 100 frames: the snapped beat is too close, the next one
    // 200 frames after the start is far enough.
    loadTrack(kwelo::Beats::fromConstTempo(k44100, FramePos(0), kwelo::Bpm(26460.0)));
    m_quantize.set(1.0);
    setPlayhead(10000);
    set("loop_in", 1.0);
    set("loop_in", 0.0);
    setPlayhead(10090);
    set("loop_out", 1.0);
    const LoopingControl::LoopInfo loop = m_loop.getLoopInfo();
    expectPosition(10000, loop.startPosition);
    expectPosition(10200, loop.endPosition);
    EXPECT_DOUBLE_EQ(2.0, get("beatloop_size"));
}

// A loop out that starts a loop has its release swallowed, even when the
// press found no start; the release after the next press sets the end.
TEST_F(LoopingControlTest, theReleaseOfTheLoopOutThatStartedTheLoopIsSwallowed) {
    loadTrack();
    setPlayhead(5000);
    set("loop_out", 1.0);
    set("loop_out", 0.0);
    EXPECT_FALSE(m_loop.getLoopInfo().endPosition.isValid());
    set("loop_start_position", samples(1000));
    set("loop_end_position", samples(2000));
    set("loop_enabled", 1.0);
    ASSERT_TRUE(m_loop.loopActive());
    setPlayhead(1500);
    set("loop_out", 1.0);
    set("loop_out", 0.0);
    expectPosition(2000, m_loop.getLoopInfo().endPosition);
    set("loop_out", 1.0);
    setPlayhead(1600);
    set("loop_out", 0.0);
    expectPosition(1600, m_loop.getLoopInfo().endPosition);
}

TEST_F(LoopingControlTest, loopInTooCloseToTheEndKeepsTheShortestLoop) {
    loadTrack();
    setPlayhead(10000);
    set("loop_in", 1.0);
    set("loop_in", 0.0);
    setPlayhead(20000);
    set("loop_out", 1.0);
    set("loop_out", 0.0);
    // Looping: the held loop in moves the start with the play position.
    set("loop_in", 1.0);
    setPlayhead(19900);
    set("loop_in", 0.0);
    expectPosition(20000 - LoopingControl::kMinimumLoopFrames, m_loop.getLoopInfo().startPosition);
}

TEST_F(LoopingControlTest, scalingBelowTheMinimumOrPastTheTrackEndIsRefused) {
    loadTrack();
    setPlayhead(0, 5000);
    enableLoop(1000, 2000);
    for (const double factor : {0.149, 4.1, kNaN, -1.0}) {
        SCOPED_TRACE(factor);
        set("loop_scale", factor);
        const LoopingControl::LoopInfo loop = m_loop.getLoopInfo();
        expectPosition(1000, loop.startPosition);
        expectPosition(2000, loop.endPosition);
        EXPECT_DOUBLE_EQ(samples(2000), get("loop_end_position"));
    }
    set("loop_scale", 0.15);
    expectPosition(1150, m_loop.getLoopInfo().endPosition);
}

TEST_F(LoopingControlTest, aTrackWithoutBeatsGetsASixtyBpmGridThatDoesNotQuantize) {
    setPlayhead(0);
    loadTrack();
    const BeatsPointer pGrid = m_loop.getFake60BpmBeats();
    ASSERT_TRUE(pGrid);
    expectPosition(44100, pGrid->findNextBeat(FramePos(1)));
    expectPosition(0, pGrid->findPrevBeat(FramePos(44099)));
    expectPosition(88200, pGrid->findNthBeat(FramePos(1), 2));

    // Loop in and out stay where the play position is; the size is left.
    m_quantize.set(1.0);
    setPlayhead(30000);
    set("loop_in", 1.0);
    setPlayhead(100000);
    set("loop_out", 1.0);
    const LoopingControl::LoopInfo loop = m_loop.getLoopInfo();
    expectPosition(30000, loop.startPosition);
    expectPosition(100000, loop.endPosition);
    EXPECT_DOUBLE_EQ(4.0, get("beatloop_size"));

    // No grid outside the engine's sample rates.
    m_loop.setFrameInfo(FramePos(0), FramePos(kTrackEnd), SampleRate(7999));
    EXPECT_FALSE(m_loop.getFake60BpmBeats());
}

// --- control handlers ---

TEST_F(LoopingControlTest, loopEnabledNeedsACompleteLoop) {
    loadTrack();
    set("loop_enabled", 1.0);
    EXPECT_DOUBLE_EQ(0.0, get("loop_enabled"));
    EXPECT_FALSE(m_loop.loopActive());
    set("loop_start_position", samples(1000));
    set("loop_end_position", samples(2000));
    set("loop_enabled", 1.0);
    EXPECT_DOUBLE_EQ(1.0, get("loop_enabled"));
    EXPECT_TRUE(m_loop.loopActive());
    // An end before the start is refused and the control set back.
    set("loop_end_position", samples(500));
    EXPECT_DOUBLE_EQ(samples(2000), get("loop_end_position"));
    set("loop_start_position", -1);
    EXPECT_FALSE(m_loop.loopActive());
    EXPECT_FALSE(m_loop.getLoopInfo().startPosition.isValid());
    expectPosition(2000, m_loop.getLoopInfo().endPosition);
}

TEST_F(LoopingControlTest, aStartJustBeforeFrameZeroIsNotShownAsNoPosition) {
    loadTrack();
    set("loop_start_position", -1.0001);
    set("loop_start_position", 0.0);
    m_loop.setLoop(FramePos(-0.5), FramePos(1000), false);
    EXPECT_DOUBLE_EQ(-1.0001, get("loop_start_position"));
    expectPosition(-0.5, m_loop.getLoopInfo().startPosition);
}

TEST_F(LoopingControlTest, theLoopCueFollowsTheLoopAndComesBackOnLoad) {
    loadTrack();
    enableLoop(1000, 2000);
    set("loop_scale", 2.0);
    CuePointer pCue = m_pTrack->findCueByType(kwelo::CueType::Loop);
    ASSERT_TRUE(pCue);
    EXPECT_EQ(Cue::kNoHotCue, pCue->getHotCue());
    expectPosition(1000, pCue->getPosition());
    expectPosition(3000, pCue->getEndPosition());

    // A saved loop does not beat the temporary loop cue.
    m_pTrack->createAndAddCue(kwelo::CueType::Loop, 0, FramePos(5000), FramePos(6000));
    m_loop.slotLoopRemove();
    EXPECT_FALSE(m_pTrack->findCueByType(kwelo::CueType::Loop)->getHotCue() == Cue::kNoHotCue);
    m_loop.trackLoaded(m_pTrack);
    expectPosition(5000, m_loop.getLoopInfo().startPosition);
    expectPosition(6000, m_loop.getLoopInfo().endPosition);
    EXPECT_FALSE(m_loop.loopActive());
}

TEST_F(LoopingControlTest, aHeldLoopButtonMovesThePointOnTheEngineThreadWithoutTheCue) {
    loadTrack();
    enableLoop(1000, 2000);
    playTo(1500);
    set("loop_out", 1.0);
    {
        kwelo::realtime::ScopedEngineThread engineThread;
        playTo(1600);
    }
    expectPosition(1600, m_loop.getLoopInfo().endPosition);
    EXPECT_DOUBLE_EQ(samples(1600), get("loop_end_position"));
    EXPECT_TRUE(m_loop.isAdjustingLoopOut());
    // The cue still shows the loop before the button was held...
    expectPosition(2000, m_pTrack->findCueByType(kwelo::CueType::Loop)->getEndPosition());
    setPlayhead(1700);
    set("loop_out", 0.0);
    // ...and the release brings it up to date.
    expectPosition(1700, m_pTrack->findCueByType(kwelo::CueType::Loop)->getEndPosition());
    EXPECT_FALSE(m_loop.isAdjustingLoopOut());
}

struct SeekCase {
    const char* name;
    double from;
    double to;
    bool reverse;
    bool slip;
    bool stillLooping;
};

class LoopingControlSeekTest : public LoopingControlTest,
                               public testing::WithParamInterface<SeekCase> {};

TEST_P(LoopingControlSeekTest, seeksOutOfTheLoopSwitchItOff) {
    const SeekCase& c = GetParam();
    loadTrack();
    enableLoop(1000, 2000);
    playTo(c.from);
    m_slip.set(c.slip ? 1.0 : 0.0);
    set("reverse", c.reverse ? 1.0 : 0.0);
    m_loop.notifySeek(FramePos(c.to));
    EXPECT_EQ(c.stillLooping, m_loop.loopActive());
}

INSTANTIATE_TEST_SUITE_P(Seeks,
        LoopingControlSeekTest,
        testing::Values(SeekCase{"ontoTheEnd", 1500, 2000, false, false, false},
                SeekCase{"backBeforeTheStart", 1500, 500, false, false, false},
                SeekCase{"fromBeforeIntoTheMiddle", 500, 1500, false, false, true},
                SeekCase{"withinTheLoop", 1500, 1200, false, false, true},
                SeekCase{"reverseOntoTheStart", 1500, 1000, true, false, false},
                SeekCase{"reversePastTheEnd", 1500, 2500, true, false, false},
                SeekCase{"slipKeepsTheLoop", 1500, 2500, false, true, true}),
        [](const testing::TestParamInfo<SeekCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(LoopingControlTest, reloopJumpsOnlyToALoopBehindThePlayPosition) {
    loadTrack();
    enableLoop(1000, 2000);
    m_loop.setLoopingEnabled(false);
    for (const double position : {500.0, 3000.0}) {
        playTo(position);
        QSignalSpy enabled(&m_loop, &LoopingControl::loopEnabledChanged);
        set("reloop_toggle", 1.0);
        set("reloop_toggle", 0.0);
        EXPECT_TRUE(m_loop.loopActive());
        ASSERT_EQ(1, enabled.size());
        set("reloop_exit", 1.0);
        set("reloop_exit", 0.0);
        EXPECT_FALSE(m_loop.loopActive());
    }
}

// Handlers on several threads install loops while the engine thread reads
// them: every read is one whole loop, never the start of one and the end of
// another.
TEST_F(LoopingControlTest, loopsWrittenFromSeveralThreadsAreReadWhole) {
    constexpr double kLength = 1000;
    constexpr int kWriters = 3;
    constexpr int kLoopsPerWriter = 20000;
    enableLoop(0, kLength);
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            for (int i = 1; i <= kLoopsPerWriter; ++i) {
                const double start = (i * kWriters + w) * 10.0;
                m_loop.setLoop(FramePos(start), FramePos(start + kLength), true);
            }
        });
    }
    int torn = 0;
    int reads = 0;
    std::thread engine([&] {
        kwelo::realtime::ScopedEngineThread engineThread;
        FramePos target;
        while (!done.load()) {
            const LoopingControl::LoopInfo loop = m_loop.getLoopInfo();
            const FramePos trigger = m_loop.nextTrigger(false, FramePos(-1), &target);
            if (loop.endPosition - loop.startPosition != kLength ||
                    trigger - target != kLength) {
                ++torn;
            }
            ++reads;
        }
    });
    for (auto& writer : writers) {
        writer.join();
    }
    done.store(true);
    engine.join();
    EXPECT_EQ(0, torn);
    EXPECT_GT(reads, 0);
}

// --- engine thread allocations ---

TEST_F(LoopingControlTest, engineThreadWorkAllocatesNothing) {
    loadTrack(kwelo::Beats::fromConstTempo(k44100, FramePos(0), kwelo::Bpm(120.0)));
    m_quantize.set(1.0);
    enableLoop(22050, 110250);
    m_repeat.set(1.0);
    playTo(30000);
    set("loop_out", 1.0);
    HintVector hints;
    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    FramePos target;
    double position = 30000;
    for (int i = 0; i < 1000; ++i) {
        position += 256;
        playTo(position);
        m_loop.nextTrigger(false, FramePos(position), &target);
        m_loop.nextTrigger(true, FramePos(position), &target);
        m_loop.getSyncPositionInsideLoop(FramePos(position), FramePos(position + 5));
        m_loop.adjustedPositionForCurrentLoopOrRepeat(FramePos(position), false);
        hints.clear();
        m_loop.hintReader(&hints);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
