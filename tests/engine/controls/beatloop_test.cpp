// Beat loops, loop rolls, beat jumps and loop moves of the looping control,
// on a 120 BPM grid at 44.1 kHz (a beat every 22050 frames from frame 0).

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <cmath>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "engine/controls/beatloopingcontrol.h"
#include "engine/controls/loopingcontrol.h"
#include "engine/controls/ratecontrol.h"
#include "engine/scopedcontrolsettings.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "track/beats.h"
#include "track/bpm.h"
#include "track/track.h"
#include "util/realtime.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

const QString kGroup = QStringLiteral("[Channel1]");
const SampleRate k44100(44100);
constexpr double kBeat = 22050;
constexpr double kTrackEnd = 30000000;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ConfigKey key(const QString& item) {
    return ConfigKey(kGroup, item);
}

// The looping control with the exact seeks it asks for recorded instead of
// handed to a deck.
class SeekRecordingLoopingControl : public LoopingControl {
  public:
    using LoopingControl::LoopingControl;
    void seekExact(FramePos position) override {
        seeks.push_back(position);
    }
    std::vector<FramePos> seeks;
};

class BeatLoopTest : public testing::Test {
  protected:
    BeatLoopTest() :
            m_quantize(key(QStringLiteral("quantize"))),
            m_slip(key(QStringLiteral("slip_enabled"))),
            m_play(key(QStringLiteral("play"))),
            m_repeat(key(QStringLiteral("repeat"))),
            m_rate(kGroup, m_settings.config()),
            m_loop(kGroup, m_settings.config()) {
        m_loop.setRateControl(&m_rate);
        // "loop_anchor" is kept across runs; every test starts from 0.
        set("loop_anchor", 0);
        setPlayhead(0);
    }

    void setPlayhead(double position, double trackEnd = kTrackEnd) {
        m_loop.setFrameInfo(FramePos(position), FramePos(trackEnd), k44100);
    }
    // As a callback that moved to the position.
    void playTo(double position) {
        setPlayhead(position);
        m_loop.process(1.0, FramePos(position), 1024);
    }
    void loadTrack(bool withGrid = true) {
        m_pTrack = Track::newTemporary(QDir::temp().filePath(QStringLiteral("beatloop.wav")));
        if (withGrid) {
            m_pTrack->trySetBeats(
                    kwelo::Beats::fromConstTempo(k44100, FramePos(0), kwelo::Bpm(120.0)));
        }
        m_loop.trackLoaded(m_pTrack);
    }
    void set(const QString& item, double value) {
        ControlObject::set(key(item), value);
    }
    void set(const char* item, double value) {
        set(QString::fromLatin1(item), value);
    }
    double get(const QString& item) const {
        return ControlObject::get(key(item));
    }
    double get(const char* item) const {
        return get(QString::fromLatin1(item));
    }
    void press(const QString& item) {
        set(item, 1);
        set(item, 0);
    }
    LoopingControl::LoopInfo loop() const {
        return m_loop.getLoopInfo();
    }
    void expectLoop(double start, double end) const {
        const LoopingControl::LoopInfo current = loop();
        ASSERT_TRUE(current.startPosition.isValid());
        ASSERT_TRUE(current.endPosition.isValid());
        EXPECT_NEAR(start, current.startPosition.value(), 1e-6);
        EXPECT_NEAR(end, current.endPosition.value(), 1e-6);
        EXPECT_NEAR(start * 2, get("loop_start_position"), 1e-6);
        EXPECT_NEAR(end * 2, get("loop_end_position"), 1e-6);
    }
    // The sizes whose "beatloop_%1_enabled" is lit, checked against
    // "beatloop_%1", which must agree.
    std::vector<double> litSizes() const {
        std::vector<double> lit;
        for (const double size : LoopingControl::s_dBeatSizes) {
            const QString text = beatSizeText(size);
            const double enabled = get(QStringLiteral("beatloop_%1_enabled").arg(text));
            EXPECT_EQ(enabled, get(QStringLiteral("beatloop_%1").arg(text))) << size;
            if (enabled > 0) {
                lit.push_back(size);
            }
        }
        return lit;
    }
    void makeManualLoop(double start, double end, bool enabled = true) {
        m_loop.setLoop(FramePos(start), FramePos(end), enabled);
    }

    kwelo::test::ScopedControlSettings m_settings;
    ControlPushButton m_quantize;
    ControlPushButton m_slip;
    ControlPushButton m_play;
    ControlPushButton m_repeat;
    RateControl m_rate;
    SeekRecordingLoopingControl m_loop;
    TrackPointer m_pTrack;
};

using Sizes = std::vector<double>;

// --- controls ---

TEST_F(BeatLoopTest, everySizeHasItsEightBeatLoopAndFourJumpAndMoveControls) {
    const QStringList expectedTexts{"0.03125", "0.0625", "0.125", "0.25", "0.5", "1", "2", "4",
            "8", "16", "32", "64", "128", "256", "512"};
    ASSERT_EQ(15, LoopingControl::getBeatSizes().size());
    for (int i = 0; i < expectedTexts.size(); ++i) {
        const double size = LoopingControl::getBeatSizes()[i];
        const QString& text = expectedTexts[i];
        EXPECT_EQ(text, beatSizeText(size));
        for (const QString& pattern : {QStringLiteral("beatloop_%1"),
                     QStringLiteral("beatloop_%1_activate"),
                     QStringLiteral("beatloop_r%1_activate"),
                     QStringLiteral("beatloop_%1_toggle"),
                     QStringLiteral("beatloop_r%1_toggle"),
                     QStringLiteral("beatlooproll_%1_activate"),
                     QStringLiteral("beatlooproll_r%1_activate"),
                     QStringLiteral("beatloop_%1_enabled"),
                     QStringLiteral("beatjump_%1_forward"),
                     QStringLiteral("beatjump_%1_backward"),
                     QStringLiteral("loop_move_%1_forward"),
                     QStringLiteral("loop_move_%1_backward")}) {
            EXPECT_TRUE(ControlObject::exists(key(pattern.arg(text)))) << pattern.arg(text).toStdString();
        }
    }
    EXPECT_TRUE(ControlObject::getControl(key(QStringLiteral("beatjump_1_forward")))
                        ->isKeyboardRepeatable());
    EXPECT_TRUE(ControlObject::getControl(key(QStringLiteral("beatjump_size_halve")))
                        ->isKeyboardRepeatable());
    // Only the looping control lights a size.
    set("beatloop_4_enabled", 1);
    EXPECT_EQ(0.0, get("beatloop_4_enabled"));
}

// --- making a beat loop ---

struct BeatLoopCase {
    const char* name;
    bool quantize;
    double position;
    double beats;
    double start;
    double end;
};

class BeatLoopTableTest : public BeatLoopTest,
                          public testing::WithParamInterface<BeatLoopCase> {};

TEST_P(BeatLoopTableTest, beatloopMakesTheLoopAtThePlayPosition) {
    const BeatLoopCase& c = GetParam();
    loadTrack();
    m_quantize.set(c.quantize ? 1.0 : 0.0);
    playTo(c.position);
    set("beatloop", c.beats);
    expectLoop(c.start, c.end);
    EXPECT_TRUE(m_loop.loopActive());
    EXPECT_EQ(1.0, get("loop_enabled"));
    const double size = (c.end - c.start) / kBeat;
    EXPECT_DOUBLE_EQ(size, get("beatloop_size"));
    EXPECT_EQ(Sizes{size}, litSizes());
}

constexpr double kBar = 4 * kBeat;
INSTANTIATE_TEST_SUITE_P(Table,
        BeatLoopTableTest,
        testing::Values(BeatLoopCase{"unquantized", false, 100000, 4, 100000, 188200},
                BeatLoopCase{"nearTheBeatBefore", true, kBar + 0.4 * kBeat, 4, kBar, 2 * kBar},
                BeatLoopCase{"nearTheBeatAfter",
                        true,
                        kBar + 0.6 * kBeat,
                        4,
                        kBar + kBeat,
                        2 * kBar + kBeat},
                BeatLoopCase{"halfwayTakesTheLaterBeat",
                        true,
                        kBar + 0.5 * kBeat,
                        4,
                        kBar + kBeat,
                        2 * kBar + kBeat},
                BeatLoopCase{"halfBeatNearTheBeat", true, kBar + 0.2 * kBeat, 0.5, kBar,
                        kBar + 0.5 * kBeat},
                BeatLoopCase{"halfBeatNearTheHalf",
                        true,
                        kBar + 0.3 * kBeat,
                        0.5,
                        kBar + 0.5 * kBeat,
                        kBar + kBeat},
                BeatLoopCase{"halfBeatExactlyHalfwayStays", true, kBar + 0.25 * kBeat, 0.5, kBar,
                        kBar + 0.5 * kBeat},
                // A quarter-beat loop 0.9 beats in: boundaries at 0.75 and 1.0.
                BeatLoopCase{"quarterBeatRoundsToTheNextBeat",
                        true,
                        kBar + 0.9 * kBeat,
                        0.25,
                        kBar + kBeat,
                        kBar + 1.25 * kBeat},
                BeatLoopCase{"clampedTo512", false, 100000, 1000, 100000, 100000 + 512 * kBeat},
                BeatLoopCase{"clampedTo1Over32",
                        false,
                        100000,
                        0.01,
                        100000,
                        100000 + kBeat / 32}),
        [](const testing::TestParamInfo<BeatLoopCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(BeatLoopTest, aNegativeBeatloopMakesNoLoopAndDarkensTheLitSize) {
    loadTrack();
    playTo(100000);
    set("beatloop", 4);
    ASSERT_EQ(Sizes{4}, litSizes());
    for (const double beats : {-1.0, kNaN}) {
        set("beatloop", beats);
        EXPECT_EQ(Sizes{}, litSizes());
        expectLoop(100000, 188200);
        EXPECT_DOUBLE_EQ(4, get("beatloop_size"));
    }
}

TEST_F(BeatLoopTest, aNewSizeLightsOnlyItsOwnMember) {
    loadTrack();
    playTo(100000);
    press(QStringLiteral("beatloop_4_activate"));
    press(QStringLiteral("beatloop_8_activate"));
    // Looping: the size button keeps the start.
    expectLoop(100000, 100000 + 8 * kBeat);
    EXPECT_EQ(Sizes{8}, litSizes());
    set("loop_enabled", 0);
    EXPECT_EQ(Sizes{}, litSizes());
    set("loop_enabled", 1);
    EXPECT_EQ(Sizes{8}, litSizes());
}

// --- "beatloop_size" ---

TEST_F(BeatLoopTest, aSizeRequestResizesOnlyABeatLoopOfTheOldSize) {
    loadTrack();
    playTo(100000);
    set("beatloop", 4);
    set("beatloop_size", 8);
    expectLoop(100000, 276400);
    EXPECT_EQ(Sizes{8}, litSizes());

    // No member of size 3: the loop still follows, nothing is lit.
    set("beatloop_size", 3);
    expectLoop(100000, 100000 + 3 * kBeat);
    EXPECT_DOUBLE_EQ(3, get("beatloop_size"));
    EXPECT_EQ(Sizes{}, litSizes());

    // A loop of 3.7 beats made by hand is not a beat loop.
    makeManualLoop(100000, 100000 + 3.7 * kBeat);
    set("beatloop_size", 8);
    expectLoop(100000, 100000 + 3.7 * kBeat);
    EXPECT_DOUBLE_EQ(8, get("beatloop_size"));
    EXPECT_TRUE(m_loop.loopActive());
}

TEST_F(BeatLoopTest, sizeRequestsOutsideTheTableAreDropped) {
    loadTrack();
    playTo(100000);
    set("beatloop", 4);
    for (const double request : {1024.0, 0.02, -4.0, kNaN}) {
        set("beatloop_size", request);
        EXPECT_DOUBLE_EQ(4, get("beatloop_size")) << request;
        expectLoop(100000, 188200);
    }
}

TEST_F(BeatLoopTest, halvingAndDoublingABeatLoopGoThroughItsSize) {
    loadTrack();
    playTo(100000);
    set("beatloop", 4);
    press(QStringLiteral("loop_halve"));
    expectLoop(100000, 100000 + 2 * kBeat);
    EXPECT_EQ(Sizes{2}, litSizes());
    set("beatloop_size", 512);
    press(QStringLiteral("loop_double"));
    EXPECT_DOUBLE_EQ(512, get("beatloop_size"));
}

TEST_F(BeatLoopTest, aLoopPastTheTrackEndIsRefusedWhileLooping) {
    loadTrack();
    setPlayhead(100000, 100000 + 10 * kBeat);
    set("beatloop", 4);
    press(QStringLiteral("beatloop_16_activate"));
    expectLoop(100000, 188200);
    EXPECT_TRUE(m_loop.loopActive());
    EXPECT_DOUBLE_EQ(4, get("beatloop_size"));
    EXPECT_EQ(Sizes{4}, litSizes());
    // Not looping, a size request may reach past the end: the loop is not
    // played until it is switched on, which checks again.
    set("loop_enabled", 0);
    set("beatloop_size", 16);
    EXPECT_DOUBLE_EQ(16, get("beatloop_size"));
    expectLoop(100000, 100000 + 16 * kBeat);
    set("beatloop_size", 4);
    press(QStringLiteral("beatloop_16_activate"));
    EXPECT_FALSE(m_loop.loopActive());
    expectLoop(100000, 188200);
}

// --- anchors and reverse ---

struct AnchorCase {
    const char* name;
    const char* button;
    double anchorControl;
    bool reverse;
    bool quantize;
    double start;
    double end;
};

class BeatLoopAnchorTest : public BeatLoopTest, public testing::WithParamInterface<AnchorCase> {};

TEST_P(BeatLoopAnchorTest, theAnchorDecidesWhichEndStaysAtThePlayPosition) {
    const AnchorCase& c = GetParam();
    loadTrack();
    m_quantize.set(c.quantize ? 1.0 : 0.0);
    set("loop_anchor", c.anchorControl);
    set("reverse", c.reverse ? 1.0 : 0.0);
    playTo(200000);
    press(QString::fromLatin1(c.button));
    expectLoop(c.start, c.end);
    EXPECT_TRUE(m_loop.loopActive());
}

INSTANTIATE_TEST_SUITE_P(Anchors,
        BeatLoopAnchorTest,
        testing::Values(
                AnchorCase{"controlAtEnd", "beatloop_4_activate", 1, false, false, 111800, 200000},
                AnchorCase{"reverseButton", "beatloop_r4_activate", 0, false, false, 111800,
                        200000},
                AnchorCase{"reversePlay", "beatloop_4_activate", 0, true, false, 111800, 200000},
                // 200000 is 0.07 beats after beat 9: the loop ends on it.
                AnchorCase{"quantizedEnd", "beatloop_r4_activate", 0, false, true, 5 * kBeat,
                        9 * kBeat},
                AnchorCase{"toggleAtEnd", "beatloop_r4_toggle", 0, false, false, 111800, 200000}),
        [](const testing::TestParamInfo<AnchorCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(BeatLoopTest, anAnchorValueOutsideTheEnumerationMakesNoLoop) {
    loadTrack();
    playTo(200000);
    set("loop_anchor", 7);
    press(QStringLiteral("beatloop_4_activate"));
    EXPECT_FALSE(loop().startPosition.isValid());
    EXPECT_FALSE(m_loop.loopActive());
}

TEST_F(BeatLoopTest, aLoopEndingAtThePlayPositionIsEnteredAtOnce) {
    loadTrack();
    // The engine has acted on an earlier loop that is now off.
    makeManualLoop(1000, 2000);
    playTo(1500);
    FramePos target;
    m_loop.nextTrigger(false, FramePos(1500), &target);
    set("loop_enabled", 0);
    playTo(200000);
    press(QStringLiteral("beatloop_r4_activate"));
    const FramePos trigger = m_loop.nextTrigger(false, FramePos(200000), &target);
    ASSERT_TRUE(trigger.isValid());
    EXPECT_EQ(200000, trigger.value());
    ASSERT_TRUE(target.isValid());
    EXPECT_EQ(111800, target.value());
}

TEST_F(BeatLoopTest, theToggleSwitchesLoopingOffAndKeepsThePoints) {
    loadTrack();
    playTo(100000);
    press(QStringLiteral("beatloop_4_toggle"));
    EXPECT_TRUE(m_loop.loopActive());
    EXPECT_EQ(Sizes{4}, litSizes());
    press(QStringLiteral("beatloop_4_toggle"));
    EXPECT_FALSE(m_loop.loopActive());
    expectLoop(100000, 188200);
    EXPECT_EQ(Sizes{}, litSizes());
    // The single toggle button: on makes a loop, off ends looping.
    playTo(300000);
    set("beatloop_2", 1);
    expectLoop(300000, 300000 + 2 * kBeat);
    EXPECT_TRUE(m_loop.loopActive());
    set("beatloop_2", 0);
    EXPECT_FALSE(m_loop.loopActive());
}

TEST_F(BeatLoopTest, withoutATrackTheButtonsMakeNoLoop) {
    playTo(100000);
    press(QStringLiteral("beatloop_4_activate"));
    set("beatlooproll_4_activate", 1);
    EXPECT_FALSE(loop().startPosition.isValid());
    EXPECT_EQ(0.0, get("slip_enabled"));
    set("beatlooproll_4_activate", 0);
}

// --- loop rolls ---

TEST_F(BeatLoopTest, nestedRollsResizeAndTheLastReleaseRestoresTheLoopBefore) {
    loadTrack();
    makeManualLoop(300000, 388200, false);
    playTo(100000);
    set("beatlooproll_1_activate", 1);
    expectLoop(100000, 100000 + kBeat);
    EXPECT_TRUE(m_loop.loopActive());
    EXPECT_TRUE(m_loop.rollActive());
    EXPECT_EQ(1.0, get("slip_enabled"));
    EXPECT_EQ(Sizes{1}, litSizes());

    playTo(105000);
    set("beatlooproll_0.5_activate", 1);
    expectLoop(100000, 100000 + kBeat / 2);
    EXPECT_EQ(Sizes{0.5}, litSizes());
    set("beatlooproll_0.5_activate", 0);
    expectLoop(100000, 100000 + kBeat);
    EXPECT_EQ(Sizes{1}, litSizes());
    EXPECT_TRUE(m_loop.rollActive());

    set("beatlooproll_1_activate", 0);
    EXPECT_FALSE(m_loop.loopActive());
    EXPECT_FALSE(m_loop.rollActive());
    EXPECT_EQ(0.0, get("slip_enabled"));
    expectLoop(300000, 388200);
    EXPECT_EQ(Sizes{}, litSizes());
    EXPECT_DOUBLE_EQ(4, get("beatloop_size"));
}

TEST_F(BeatLoopTest, releasingTheFirstOfTwoRollsKeepsTheSecond) {
    loadTrack();
    playTo(100000);
    set("beatlooproll_1_activate", 1);
    set("beatlooproll_0.25_activate", 1);
    set("beatlooproll_1_activate", 0);
    // The quarter beat is the roll still held.
    expectLoop(100000, 100000 + kBeat / 4);
    EXPECT_TRUE(m_loop.rollActive());
    set("beatlooproll_0.25_activate", 0);
    EXPECT_FALSE(m_loop.rollActive());
    // No loop before the roll: none after it, and the size comes back.
    EXPECT_FALSE(loop().startPosition.isValid());
    EXPECT_DOUBLE_EQ(4, get("beatloop_size"));
}

TEST_F(BeatLoopTest, beatloopActivateAdoptsARunningRoll) {
    loadTrack();
    makeManualLoop(300000, 388200, false);
    playTo(100000);
    set("beatlooproll_1_activate", 1);
    press(QStringLiteral("beatloop_activate"));
    EXPECT_FALSE(m_loop.rollActive());
    EXPECT_EQ(0.0, get("slip_enabled"));
    EXPECT_TRUE(m_loop.loopActive());
    expectLoop(100000, 100000 + kBeat);
    set("beatlooproll_1_activate", 0);
    // Only the indicators of the released size go dark.
    EXPECT_TRUE(m_loop.loopActive());
    expectLoop(100000, 100000 + kBeat);
    EXPECT_EQ(Sizes{}, litSizes());
}

TEST_F(BeatLoopTest, theGenericRollUsesTheBeatLoopSizeAndRestores) {
    // A loop of 3.7 beats is no beat loop: the size request leaves it.
    constexpr double kManualEnd = 300000 + 3.7 * kBeat;
    loadTrack();
    makeManualLoop(300000, kManualEnd, false);
    set("beatloop_size", 2);
    playTo(100000);
    set("beatlooproll_activate", 1);
    expectLoop(100000, 100000 + 2 * kBeat);
    EXPECT_TRUE(m_loop.rollActive());
    EXPECT_EQ(1.0, get("slip_enabled"));
    set("beatlooproll_activate", 0);
    EXPECT_FALSE(m_loop.rollActive());
    EXPECT_FALSE(m_loop.loopActive());
    EXPECT_EQ(0.0, get("slip_enabled"));
    expectLoop(300000, kManualEnd);

    // Pressed while looping, it only ends looping.
    makeManualLoop(300000, kManualEnd, true);
    set("beatlooproll_activate", 1);
    EXPECT_FALSE(m_loop.loopActive());
    EXPECT_FALSE(m_loop.rollActive());
    set("beatlooproll_activate", 0);
    expectLoop(300000, kManualEnd);
}

TEST_F(BeatLoopTest, reloopEndsARollWithoutRestoring) {
    loadTrack();
    makeManualLoop(300000, 388200, false);
    playTo(100000);
    set("beatlooproll_2_activate", 1);
    press(QStringLiteral("reloop_toggle"));
    EXPECT_FALSE(m_loop.rollActive());
    EXPECT_FALSE(m_loop.loopActive());
    EXPECT_EQ(0.0, get("slip_enabled"));
    set("beatlooproll_2_activate", 0);
    expectLoop(100000, 100000 + 2 * kBeat);
}

TEST_F(BeatLoopTest, aRollWithoutAGridLoopsSecondsAndIsNeverQuantized) {
    loadTrack(false);
    m_quantize.set(1.0);
    playTo(100000);
    set("beatlooproll_4_activate", 1);
    expectLoop(100000, 100000 + 4 * 44100);
    set("beatlooproll_4_activate", 0);
}

// --- sizes of loops and loops from a start ---

TEST_F(BeatLoopTest, theSizeOfALoopAllowsLessThanAFrame) {
    loadTrack();
    const struct {
        double length;
        double size;
    } cases[] = {{2 * kBeat, 2}, {2 * kBeat + 0.5, 2}, {2 * kBeat + 1, -1}, {kBeat / 32, 0.03125},
            {3 * kBeat, -1}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.size,
                m_loop.findBeatloopSizeForLoop(FramePos(1000), FramePos(1000 + c.length)))
                << c.length;
    }
}

TEST_F(BeatLoopTest, setBeatLoopInstallsALoopOfTheCurrentSize) {
    loadTrack();
    set("beatloop_size", 2);
    m_loop.setBeatLoop(FramePos(50000), true);
    expectLoop(50000, 50000 + 2 * kBeat);
    EXPECT_TRUE(m_loop.loopActive());

    kwelo::test::LogCapture log;
    m_loop.setBeatLoop(FramePos(), false);
    ASSERT_EQ(1, log.debugAsserts().size());
    EXPECT_TRUE(log.debugAsserts().front().text.contains(
            QLatin1String("startPosition.isValid()")));
    expectLoop(50000, 50000 + 2 * kBeat);
    EXPECT_TRUE(m_loop.loopActive());
}

TEST(FindQuantizedBeatloopStartTest, outsideTheGridThePositionItself) {
    EXPECT_EQ(FramePos(1234),
            LoopingControl::findQuantizedBeatloopStart(BeatsPointer(), FramePos(1234), 4));
}

// --- beat jumps ---

TEST_F(BeatLoopTest, aBeatJumpSeeksExactlyByBeatsKeepingTheFraction) {
    loadTrack();
    const struct {
        double position;
        const char* item;
        double value;
        double target;
    } cases[] = {
            {100000, "beatjump", 4, 188200},
            {30000, "beatjump", -1, 7950},
            {100000, "beatjump", 0, 100000},
            {100000, "beatjump_0.5_backward", 1, 100000 - kBeat / 2},
            {100000, "beatjump_512_forward", 1, 100000 + 512 * kBeat},
            {100000, "beatjump_forward", 1, 188200},
            {100000, "beatjump_backward", 1, 100000 - 4 * kBeat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << " " << c.value << " at " << c.position);
        m_loop.seeks.clear();
        playTo(c.position);
        set(c.item, c.value);
        ASSERT_EQ(1u, m_loop.seeks.size());
        EXPECT_DOUBLE_EQ(c.target, m_loop.seeks.front().value());
        if (QString::fromLatin1(c.item).startsWith(QLatin1String("beatjump_"))) {
            // Buttons act on the press only.
            set(c.item, 0);
            EXPECT_EQ(1u, m_loop.seeks.size());
        }
    }
}

TEST_F(BeatLoopTest, aBeatJumpInsideTheActiveLoopMovesTheLoopInstead) {
    loadTrack();
    playTo(100000);
    set("beatloop", 4);
    playTo(150000);
    FramePos target;
    m_loop.nextTrigger(false, FramePos(150000), &target);
    set("beatjump", 4);
    EXPECT_TRUE(m_loop.seeks.empty());
    expectLoop(188200, 276400);
    EXPECT_EQ(LoopSeekRule::FollowLoop, loop().seekRule);
    // The engine carries the play position along at once.
    const FramePos trigger = m_loop.nextTrigger(false, FramePos(150000), &target);
    EXPECT_EQ(FramePos(150000), trigger);
    EXPECT_EQ(FramePos(238200), target);
    EXPECT_EQ(Sizes{4}, litSizes());
}

TEST_F(BeatLoopTest, aBeatJumpWhileALoopPointIsHeldIsAPlainJump) {
    loadTrack();
    playTo(100000);
    set("beatloop", 4);
    playTo(150000);
    set("loop_in", 1);
    set("beatjump", 4);
    ASSERT_EQ(1u, m_loop.seeks.size());
    EXPECT_DOUBLE_EQ(238200, m_loop.seeks.front().value());
    set("loop_in", 0);
}

TEST_F(BeatLoopTest, beatJumpSizeStaysInTheTableRange) {
    loadTrack();
    set("beatjump_size", 0.03125);
    press(QStringLiteral("beatjump_size_halve"));
    EXPECT_DOUBLE_EQ(0.03125, get("beatjump_size"));
    set("beatjump_size", 512);
    press(QStringLiteral("beatjump_size_double"));
    EXPECT_DOUBLE_EQ(512, get("beatjump_size"));
    press(QStringLiteral("beatjump_size_halve"));
    EXPECT_DOUBLE_EQ(256, get("beatjump_size"));
    set("beatjump_size", 1024);
    EXPECT_DOUBLE_EQ(256, get("beatjump_size"));
    set("beatjump_size", 3);
    EXPECT_DOUBLE_EQ(3, get("beatjump_size"));
    playTo(100000);
    press(QStringLiteral("beatjump_forward"));
    ASSERT_EQ(1u, m_loop.seeks.size());
    EXPECT_DOUBLE_EQ(100000 + 3 * kBeat, m_loop.seeks.front().value());
    // Independent of the beat loop size.
    EXPECT_DOUBLE_EQ(4, get("beatloop_size"));
}

TEST_F(BeatLoopTest, withoutATrackJumpsAndMovesDoNothing) {
    playTo(100000);
    set("beatjump", 4);
    set("loop_move", 4);
    EXPECT_TRUE(m_loop.seeks.empty());
}

// --- loop moves ---

struct MoveCase {
    const char* name;
    double start;
    double end;
    bool enabled;
    const char* item;
    double value;
    double newStart; // NaN: the loop stays
    double newEnd;
    LoopSeekRule rule;
};

class LoopMoveTest : public BeatLoopTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(LoopMoveTest, aMoveShiftsBothPointsByBeats) {
    const MoveCase& c = GetParam();
    loadTrack();
    setPlayhead(150000, 1000000);
    makeManualLoop(c.start, c.end, c.enabled);
    QSignalSpy updated(&m_loop, &LoopingControl::loopUpdated);
    set(c.item, c.value);
    m_loop.seeks.clear();
    if (std::isnan(c.newStart)) {
        expectLoop(c.start, c.end);
        EXPECT_EQ(0, updated.size());
        return;
    }
    expectLoop(c.newStart, c.newEnd);
    EXPECT_EQ(c.rule, loop().seekRule);
    EXPECT_EQ(1, updated.size());
    EXPECT_EQ(c.enabled, m_loop.loopActive());
    EXPECT_TRUE(m_loop.seeks.empty());
}

INSTANTIATE_TEST_SUITE_P(Moves,
        LoopMoveTest,
        testing::Values(
                MoveCase{"beatLoopBack", 100000, 188200, true, "loop_move", -2, 55900, 144100,
                        LoopSeekRule::FollowLoop},
                MoveCase{"manualLoopBack", 100000, 100000 + 3.7 * kBeat, true, "loop_move", -2,
                        55900, 55900 + 3.7 * kBeat, LoopSeekRule::FollowLoop},
                MoveCase{"offKeepsThePosition", 100000, 188200, false, "loop_move", 1, 122050,
                        210250, LoopSeekRule::CatchIfOutside},
                MoveCase{"familyForward", 100000, 188200, true, "loop_move_0.25_forward", 1,
                        100000 + kBeat / 4, 188200 + kBeat / 4, LoopSeekRule::FollowLoop},
                MoveCase{"familyBackward", 100000, 188200, true, "loop_move_8_backward", 1,
                        100000 - 8 * kBeat, 188200 - 8 * kBeat, LoopSeekRule::FollowLoop},
                MoveCase{"pastTheTrackEnd", 900000, 988200, true, "loop_move", 1, kNaN, kNaN,
                        LoopSeekRule::NoSeek},
                MoveCase{"zero", 100000, 188200, true, "loop_move", 0, kNaN, kNaN,
                        LoopSeekRule::NoSeek},
                MoveCase{"notANumber", 100000, 188200, true, "loop_move", kNaN, kNaN, kNaN,
                        LoopSeekRule::NoSeek}),
        [](const testing::TestParamInfo<MoveCase>& info) {
            return std::string(info.param.name);
        });

// Controllers on two threads hold and release rolls of two sizes while the
// engine thread reads the loop: the roll lock keeps the flag, the stack and
// slip mode together, so once both let go no roll, no loop and no light is
// left, and the loop saved before the first roll is back.
TEST_F(BeatLoopTest, rollsHeldFromTwoThreadsEndTogether) {
    constexpr int kPresses = 2000;
    loadTrack();
    makeManualLoop(300000, 300000 + 3.7 * kBeat, false);
    playTo(100000);
    std::atomic<int> loopsMade{0};
    QObject::connect(&m_loop, &LoopingControl::loopUpdated, &m_loop, [&loopsMade] {
        loopsMade.fetch_add(1);
    }, Qt::DirectConnection);
    std::atomic<bool> done{false};
    std::thread engine([&] {
        kwelo::realtime::ScopedEngineThread engineThread;
        FramePos target;
        while (!done.load()) {
            m_loop.nextTrigger(false, FramePos(100000), &target);
            HintVector hints;
            m_loop.hintReader(&hints);
        }
    });
    std::vector<std::thread> controllers;
    for (const char* item : {"beatlooproll_1_activate", "beatlooproll_0.25_activate"}) {
        controllers.emplace_back([this, item] {
            for (int i = 0; i < kPresses; ++i) {
                set(item, 1);
                set(item, 0);
            }
        });
    }
    for (auto& controller : controllers) {
        controller.join();
    }
    done.store(true);
    engine.join();
    EXPECT_GT(loopsMade.load(), kPresses);
    EXPECT_FALSE(m_loop.rollActive());
    EXPECT_FALSE(m_loop.loopActive());
    EXPECT_EQ(0.0, get("slip_enabled"));
    EXPECT_EQ(Sizes{}, litSizes());
    expectLoop(300000, 300000 + 3.7 * kBeat);
}

// --- engine thread ---

TEST_F(BeatLoopTest, aRunningRollCostsTheEngineThreadNoAllocation) {
    loadTrack();
    m_quantize.set(1.0);
    playTo(100000);
    set("beatlooproll_0.03125_activate", 1);
    ASSERT_TRUE(m_loop.rollActive());
    HintVector hints;
    FramePos target;
    double position = 100000;
    playTo(position);
    m_loop.nextTrigger(false, FramePos(position), &target);
    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
        position += 256;
        playTo(position);
        m_loop.nextTrigger(false, FramePos(position), &target);
        hints.clear();
        m_loop.hintReader(&hints);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

// A seek out of the loop switches looping off on the engine thread, which
// darkens the lit size there too.
TEST_F(BeatLoopTest, aSeekOutOfABeatLoopDarkensItsSizeWithoutAllocating) {
    loadTrack();
    playTo(100000);
    set("beatloop", 4);
    playTo(150000);
    ASSERT_EQ(Sizes{4}, litSizes());
    std::size_t allocations = 0;
    {
        kwelo::realtime::ScopedEngineThread engineThread;
        kwelo::test::ScopedAllocationCounter counter;
        m_loop.notifySeek(FramePos(500000));
        allocations = counter.allocations();
    }
    EXPECT_FALSE(m_loop.loopActive());
    EXPECT_EQ(Sizes{}, litSizes());
    EXPECT_EQ(0u, allocations);
}
} // namespace
