// Hot cues, saved loops, jump cues, the intro/outro markers and the cue
// reload, driven through the controls of a whole deck (the deck driver) on
// files made by sox.

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

#include "control/controlindicatortimer.h"
#include "control/controlobject.h"
#include "engine/controls/cuecontrol.h"
#include "engine/controls/hotcuecontrol.h"
#include "engine/enginebuffer.h"
#include "engine/soxtestfiles.h"
#include "preferences/colorpalettesettings.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "track/beats.h"
#include "track/track.h"
#include "util/color/colorpalette.h"
#include "util/realtime.h"

namespace {

using kwelo::CueType;
using kwelo::audio::FramePos;
using kwelo::test::DeckDriver;
using Status = HotcueControl::Status;

const QString kGroup = QStringLiteral("[Channel1]");
const QString kControls = QStringLiteral("[Controls]");
constexpr int kSampleRate = 44100;
constexpr double kToneSeconds = 10.0;
constexpr double kTrackEnd = kToneSeconds * kSampleRate;
// 120 BPM at 44.1 kHz.
constexpr double kBeat = 22050;
constexpr double kCallbackFrames = 256;
constexpr double kNone = -1;

double samples(double frames) {
    return 2 * frames;
}

QString hotcueItem(int number, const char* key) {
    return QStringLiteral("hotcue_%1_%2").arg(number).arg(QString::fromLatin1(key));
}

BeatsPointer beatsAt120() {
    return kwelo::Beats::fromConstTempo(
            kwelo::audio::SampleRate(kSampleRate), FramePos(0), kwelo::Bpm(120));
}

// The cues of the track with the given hot cue index.
int cuesWithIndex(const TrackPointer& pTrack, int index) {
    int count = 0;
    for (const CuePointer& pCue : pTrack->getCuePoints()) {
        count += pCue->getHotCue() == index ? 1 : 0;
    }
    return count;
}

// Hot cues 1-20 plain, 21-28 saved loops, 29-32 jump cues left unarmed,
// 33-36 jump cues far ahead (armed by the tests).
constexpr double kJumpTargets[] = {300000, 310000, 320000, 330000};

void addThirtySixHotcues(const TrackPointer& pTrack) {
    for (int index = 0; index < 20; ++index) {
        pTrack->createAndAddCue(CueType::HotCue,
                index,
                FramePos(5000.0 * (index + 1)),
                kwelo::audio::kInvalidFramePos);
    }
    for (int index = 20; index < 28; ++index) {
        const double start = 5000.0 * (index + 1);
        pTrack->createAndAddCue(CueType::Loop, index, FramePos(start), FramePos(start + kBeat));
    }
    for (int index = 28; index < 32; ++index) {
        const double start = 5000.0 * (index + 1);
        pTrack->createAndAddCue(CueType::Jump, index, FramePos(start), FramePos(start + 2000));
    }
    for (int index = 32; index < 36; ++index) {
        const double target = kJumpTargets[index - 32];
        pTrack->createAndAddCue(
                CueType::Jump, index, FramePos(target), FramePos(target + 50000));
    }
}

class HotcueTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(m_tempDir.isValid());
        m_tonePath = m_tempDir.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(kwelo::test::writeSoxTone(m_tonePath, kSampleRate, 2, kToneSeconds));
    }

    TrackPointer makeTrack(bool withBeats = true) const {
        TrackPointer pTrack = Track::newTemporary(m_tonePath);
        if (withBeats) {
            EXPECT_TRUE(pTrack->trySetBeats(beatsAt120()));
        }
        return pTrack;
    }

    // Loads the track at its beginning and lets the deck take it in.
    static void load(DeckDriver& driver, const TrackPointer& pTrack) {
        driver.config()->setValue(ConfigKey(kControls, QStringLiteral("CueRecall")),
                static_cast<int>(SeekOnLoadMode::Beginning));
        driver.set(QStringLiteral("quantize"), 0);
        ASSERT_TRUE(driver.load(pTrack));
        driver.render(1);
    }

    // Moves the deck and lets the seek land (a playing deck moves on by
    // one callback).
    static void moveTo(DeckDriver& driver, double frame) {
        const double after = driver.get(QStringLiteral("play")) > 0 ? kCallbackFrames : 0;
        driver.deck().seekExact(FramePos(frame));
        driver.render(1);
        ASSERT_EQ(FramePos(frame + after), driver.deck().getPlayPos());
    }

    static double hotcue(DeckDriver& driver, int number, const char* key) {
        return driver.get(hotcueItem(number, key));
    }
    static void setHotcue(DeckDriver& driver, int number, const char* key, double value) {
        driver.set(hotcueItem(number, key), value);
    }
    static void press(DeckDriver& driver, int number, const char* key) {
        setHotcue(driver, number, key, 1);
        setHotcue(driver, number, key, 0);
    }

    kwelo::test::TempDir m_tempDir;
    QString m_tonePath;
};

TEST_F(HotcueTest, AFreshDeckShowsThirtySixEmptyHotcuesAndNoMore) {
    DeckDriver driver;
    for (int number = 1; number <= CueControl::kNumHotCues; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(kNone, hotcue(driver, number, "position"));
        EXPECT_EQ(kNone, hotcue(driver, number, "endposition"));
        EXPECT_EQ(0, hotcue(driver, number, "status"));
        EXPECT_EQ(0, hotcue(driver, number, "type"));
        EXPECT_EQ(0, hotcue(driver, number, "color"));
    }
    EXPECT_FALSE(ControlObject::exists(ConfigKey(kGroup, hotcueItem(37, "position"))));
    EXPECT_FALSE(ControlObject::exists(ConfigKey(kGroup, hotcueItem(0, "position"))));

    // "enabled" is "status" under another name, and neither takes writes.
    TrackPointer pTrack = makeTrack();
    pTrack->createAndAddCue(CueType::HotCue, 2, FramePos(5000), kwelo::audio::kInvalidFramePos);
    load(driver, pTrack);
    EXPECT_EQ(1, hotcue(driver, 3, "enabled"));
    setHotcue(driver, 3, "status", 2);
    setHotcue(driver, 3, "enabled", 0);
    EXPECT_EQ(1, hotcue(driver, 3, "status"));
}

TEST_F(HotcueTest, ColourRequestsAndTheColoursOfNewCues) {
    DeckDriver driver;
    const QList<kwelo::RgbColor> colors = {
            kwelo::RgbColor(0x111111), kwelo::RgbColor(0x222222), kwelo::RgbColor(0x333333)};
    ColorPaletteSettings(driver.config())
            .setHotcueColorPalette(ColorPalette(QStringLiteral("Three"), colors, {}));
    const ColorPalette palette = ColorPaletteSettings(driver.config()).getHotcueColorPalette();
    ASSERT_EQ(3, palette.size());
    TrackPointer pTrack = makeTrack();
    load(driver, pTrack);
    moveTo(driver, 30000);

    // No colour keys: both kinds take the palette's last colour.
    setHotcue(driver, 2, "setcue", 1);
    setHotcue(driver, 3, "setloop", 1);
    EXPECT_EQ(0x333333, hotcue(driver, 2, "color"));
    EXPECT_EQ(0x333333, hotcue(driver, 3, "color"));
    // Automatic hot cue colours: by index; a configured loop colour index.
    driver.config()->setValue(ConfigKey(kControls, QStringLiteral("auto_hotcue_colors")), true);
    driver.config()->setValue(ConfigKey(kControls, QStringLiteral("LoopDefaultColorIndex")), 0);
    setHotcue(driver, 6, "setcue", 1);
    setHotcue(driver, 7, "setloop", 1);
    EXPECT_EQ(palette.colorForHotcueIndex(5).code(), hotcue(driver, 6, "color"));
    EXPECT_EQ(0x111111, hotcue(driver, 7, "color"));

    struct Case {
        double request;
        double expected;
        bool warns;
        bool reportsCheck;
    };
    const Case cases[] = {
            {1.5, 0x333333, false, true},
            {16777216, 0x333333, true, false},
            {-1, 0x333333, true, false},
            {255, 255, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        kwelo::test::LogCapture log;
        setHotcue(driver, 2, "color", c.request);
        EXPECT_EQ(c.expected, hotcue(driver, 2, "color"));
        EXPECT_EQ(c.expected,
                static_cast<double>(pTrack->findHotcueByIndex(1)->getColor().code()));
        EXPECT_EQ(c.warns,
                log.contains(QtWarningMsg,
                        QStringLiteral("slotHotcueColorChangeRequest got invalid value:")));
        EXPECT_EQ(c.reportsCheck, !log.debugAsserts().isEmpty());
    }

    // The focus colour buttons act on the focused hot cue only.
    for (const double focus : {0.0, 37.0}) {
        driver.set(QStringLiteral("hotcue_focus"), focus);
        driver.set(QStringLiteral("hotcue_focus_color_next"), 1);
        EXPECT_EQ(255, hotcue(driver, 2, "color")) << focus;
        EXPECT_EQ(0x333333, hotcue(driver, 3, "color")) << focus;
    }
    driver.set(QStringLiteral("hotcue_focus"), 3);
    driver.set(QStringLiteral("hotcue_focus_color_next"), 1);
    EXPECT_EQ(0x111111, hotcue(driver, 3, "color"));
    driver.set(QStringLiteral("hotcue_focus_color_prev"), 1);
    EXPECT_EQ(0x333333, hotcue(driver, 3, "color"));
    driver.set(QStringLiteral("hotcue_focus_color_prev"), 1);
    EXPECT_EQ(0x222222, hotcue(driver, 3, "color"));
}

TEST_F(HotcueTest, SetPlacesTheRightKindOfCue) {
    constexpr double kJustBeforeBeat = 2 * kBeat - 100;
    constexpr double kLoopStart = 1000;
    constexpr double kLoopEnd = 50000;
    enum class Looping { No, OverSavedLoop, OverOtherLoop };
    struct Case {
        const char* name;
        bool beats;
        bool quantize;
        const char* button;
        // The deck loops over kLoopStart-kLoopEnd first: a saved loop
        // (hot cue 5) or a loop set by hand.
        Looping looping;
        double expectedType;
        double expectedStart;
        double expectedEnd;
        // Where a stopped deck stands afterwards.
        double deckAfter;
    };
    const Case cases[] = {
            {"quantized set moves a stopped deck onto the beat", true, true, "set", Looping::No,
                    1, 2 * kBeat, kNone, 2 * kBeat},
            {"unquantized set leaves the deck", true, false, "set", Looping::No, 1,
                    kJustBeforeBeat, kNone, kJustBeforeBeat},
            {"setloop without a loop: the loop size from here", true, false, "setloop",
                    Looping::No, 4, kJustBeforeBeat, kJustBeforeBeat + 4 * kBeat,
                    kJustBeforeBeat},
            {"setloop without beats: nothing", false, false, "setloop", Looping::No, 0, kNone,
                    kNone, kJustBeforeBeat},
            {"set while looping over the active saved loop: a plain hot cue", true, false,
                    "set", Looping::OverSavedLoop, 1, kJustBeforeBeat, kNone, kJustBeforeBeat},
            {"set while looping over another loop: a saved loop of it", true, false, "set",
                    Looping::OverOtherLoop, 4, kLoopStart, kLoopEnd, kJustBeforeBeat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeckDriver driver;
        TrackPointer pTrack = makeTrack(c.beats);
        if (c.looping == Looping::OverSavedLoop) {
            pTrack->createAndAddCue(CueType::Loop, 4, FramePos(kLoopStart), FramePos(kLoopEnd));
        }
        load(driver, pTrack);
        driver.set(QStringLiteral("beatloop_size"), 4);
        driver.set(QStringLiteral("quantize"), c.quantize ? 1 : 0);
        moveTo(driver, kJustBeforeBeat);
        if (c.looping == Looping::OverSavedLoop) {
            // Stopped, activate would preview; cue loop does not move.
            setHotcue(driver, 5, "cueloop", 1);
            ASSERT_EQ(1, driver.get(QStringLiteral("loop_enabled")));
            ASSERT_EQ(2, hotcue(driver, 5, "status"));
        } else if (c.looping == Looping::OverOtherLoop) {
            driver.set(QStringLiteral("loop_start_position"), samples(kLoopStart));
            driver.set(QStringLiteral("loop_end_position"), samples(kLoopEnd));
            driver.set(QStringLiteral("loop_enabled"), 1);
            ASSERT_EQ(1, driver.get(QStringLiteral("loop_enabled")));
        }
        setHotcue(driver, 1, c.button, 1);
        driver.render(1);
        EXPECT_EQ(c.expectedType, hotcue(driver, 1, "type"));
        EXPECT_EQ(c.expectedStart < 0 ? kNone : samples(c.expectedStart),
                hotcue(driver, 1, "position"));
        EXPECT_EQ(c.expectedEnd < 0 ? kNone : samples(c.expectedEnd),
                hotcue(driver, 1, "endposition"));
        EXPECT_EQ(FramePos(c.deckAfter), driver.deck().getPlayPos());
        if (c.expectedType == 4) {
            // A new saved loop is the deck's loop at once.
            EXPECT_EQ(2, hotcue(driver, 1, "status"));
            EXPECT_EQ(1, driver.get(QStringLiteral("loop_enabled")));
            EXPECT_EQ(samples(c.expectedEnd), driver.get(QStringLiteral("loop_end_position")));
        }
    }
}

TEST_F(HotcueTest, SetOnAnOccupiedHotcueReplacesItAndDropsTheFocus) {
    DeckDriver driver;
    TrackPointer pTrack = makeTrack();
    load(driver, pTrack);
    moveTo(driver, 10000);
    setHotcue(driver, 4, "activate", 1);
    setHotcue(driver, 4, "activate", 0);
    EXPECT_EQ(4, driver.get(QStringLiteral("hotcue_focus")));
    moveTo(driver, 20000);
    setHotcue(driver, 4, "set", 1);
    EXPECT_EQ(1, cuesWithIndex(pTrack, 3));
    EXPECT_EQ(samples(20000), hotcue(driver, 4, "position"));
    EXPECT_EQ(0, driver.get(QStringLiteral("hotcue_focus")));
}

// Activate does what the cue and the deck call for.
TEST_F(HotcueTest, ActivateAndPreviewOnEveryKindOfCue) {
    DeckDriver driver;
    TrackPointer pTrack = makeTrack();
    pTrack->createAndAddCue(CueType::Loop, 1, FramePos(40000), FramePos(40000 + 2 * kBeat));
    pTrack->createAndAddCue(CueType::Loop, 2, FramePos(100000), FramePos(100000 + 2 * kBeat));
    // A jump back from 200000 to 150000.
    pTrack->createAndAddCue(CueType::Jump, 3, FramePos(150000), FramePos(200000));
    load(driver, pTrack);

    // Empty: sets and focuses.
    moveTo(driver, 10000);
    setHotcue(driver, 1, "activate", 1);
    EXPECT_EQ(samples(10000), hotcue(driver, 1, "position"));
    EXPECT_EQ(1, driver.get(QStringLiteral("hotcue_focus")));
    // The release of the press that set it previews nothing.
    setHotcue(driver, 1, "activate", 0);
    EXPECT_EQ(0, driver.get(QStringLiteral("play")));

    // Stopped elsewhere: a preview while held, back on release.
    moveTo(driver, 30000);
    setHotcue(driver, 1, "activate", 1);
    EXPECT_EQ(1, driver.get(QStringLiteral("play")));
    EXPECT_EQ(2, hotcue(driver, 1, "status"));
    driver.render(4);
    EXPECT_EQ(FramePos(10000 + 4 * kCallbackFrames), driver.deck().getPlayPos());
    setHotcue(driver, 1, "activate", 0);
    driver.render(1);
    EXPECT_EQ(0, driver.get(QStringLiteral("play")));
    EXPECT_EQ(1, hotcue(driver, 1, "status"));
    EXPECT_EQ(FramePos(10000), driver.deck().getPlayPos());

    // Playing: a second press jumps.
    moveTo(driver, 60000);
    driver.set(QStringLiteral("play"), 1);
    driver.render(1);
    press(driver, 1, "activate");
    driver.render(1);
    EXPECT_EQ(FramePos(10000 + kCallbackFrames), driver.deck().getPlayPos());
    EXPECT_EQ(1, driver.get(QStringLiteral("play")));

    // Saved loops while playing: activate makes one the loop; on the
    // active one it toggles the deck's loop.
    press(driver, 2, "activate");
    EXPECT_EQ(2, hotcue(driver, 2, "status"));
    EXPECT_EQ(1, driver.get(QStringLiteral("loop_enabled")));
    press(driver, 2, "activate");
    EXPECT_EQ(0, driver.get(QStringLiteral("loop_enabled")));
    EXPECT_EQ(1, hotcue(driver, 2, "status"));
    press(driver, 2, "activate");
    EXPECT_EQ(1, driver.get(QStringLiteral("loop_enabled")));
    EXPECT_EQ(2, hotcue(driver, 2, "status"));
    press(driver, 3, "activate");
    EXPECT_EQ(1, hotcue(driver, 2, "status"));
    EXPECT_EQ(2, hotcue(driver, 3, "status"));
    EXPECT_EQ(samples(100000), driver.get(QStringLiteral("loop_start_position")));
    driver.set(QStringLiteral("loop_enabled"), 0);
    EXPECT_EQ(1, hotcue(driver, 3, "status"));

    // The jump cue: armed and disarmed before its trigger.
    moveTo(driver, 160000);
    press(driver, 4, "activate");
    EXPECT_EQ(2, hotcue(driver, 4, "status"));
    press(driver, 4, "activate");
    EXPECT_EQ(1, hotcue(driver, 4, "status"));
    // Armed, the read jumps back at the trigger, once.
    press(driver, 4, "activate");
    const double callbacksToTrigger = std::ceil((200000 - 160000) / kCallbackFrames) + 1;
    driver.render(static_cast<std::size_t>(callbacksToTrigger));
    const double position = driver.deck().getPlayPos().value();
    EXPECT_GE(position, 150000);
    EXPECT_LT(position, 160000);
    EXPECT_EQ(1, hotcue(driver, 4, "status"));
    // Past its trigger: activate jumps at once.
    moveTo(driver, 210000);
    press(driver, 4, "activate");
    driver.render(1);
    EXPECT_EQ(FramePos(150000 + kCallbackFrames), driver.deck().getPlayPos());

    // A saved loop previewed from stop: looping while held, off afterwards.
    driver.set(QStringLiteral("play"), 0);
    moveTo(driver, 300000);
    setHotcue(driver, 2, "activate_preview", 1);
    EXPECT_EQ(2, hotcue(driver, 2, "status"));
    EXPECT_EQ(1, driver.get(QStringLiteral("loop_enabled")));
    setHotcue(driver, 2, "activate_preview", 0);
    driver.render(1);
    EXPECT_EQ(0, driver.get(QStringLiteral("loop_enabled")));
    EXPECT_EQ(1, hotcue(driver, 2, "status"));
    EXPECT_EQ(FramePos(40000), driver.deck().getPlayPos());
    // Preview of an empty hot cue: nothing plays.
    setHotcue(driver, 9, "activate_preview", 1);
    EXPECT_EQ(0, driver.get(QStringLiteral("play")));
    EXPECT_EQ(9, driver.get(QStringLiteral("hotcue_focus")));
}

TEST_F(HotcueTest, GotoAndStopDuringAnotherPreviewOnlyStops) {
    DeckDriver driver;
    TrackPointer pTrack = makeTrack();
    pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(10000), kwelo::audio::kInvalidFramePos);
    pTrack->createAndAddCue(CueType::HotCue, 1, FramePos(50000), kwelo::audio::kInvalidFramePos);
    load(driver, pTrack);
    moveTo(driver, 30000);
    setHotcue(driver, 1, "activate_preview", 1);
    driver.render(2);
    setHotcue(driver, 2, "gotoandstop", 1);
    driver.render(1);
    // The play decision latched the preview: the deck plays on from it.
    EXPECT_EQ(1, driver.get(QStringLiteral("play")));
    EXPECT_EQ(FramePos(10000 + 3 * kCallbackFrames), driver.deck().getPlayPos());
    setHotcue(driver, 1, "activate_preview", 0);
    driver.render(1);
    EXPECT_EQ(1, driver.get(QStringLiteral("play")));
    EXPECT_EQ(1, hotcue(driver, 1, "status"));
}

TEST_F(HotcueTest, SwapAndPositionEdits) {
    DeckDriver driver;
    TrackPointer pTrack = makeTrack();
    pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(10000), kwelo::audio::kInvalidFramePos);
    pTrack->createAndAddCue(CueType::Loop, 1, FramePos(50000), FramePos(60000));
    load(driver, pTrack);

    // Swaps that do nothing; the track refuses a swap with itself.
    for (const double number : {0.0, 37.0, 1.0}) {
        kwelo::test::LogCapture log;
        setHotcue(driver, 1, "swap", number);
        EXPECT_EQ(number == 1.0, !log.debugAsserts().isEmpty()) << number;
        EXPECT_EQ(samples(10000), hotcue(driver, 1, "position")) << number;
        EXPECT_EQ(samples(50000), hotcue(driver, 2, "position")) << number;
    }
    // Into an empty slot.
    setHotcue(driver, 1, "swap", 36);
    EXPECT_EQ(kNone, hotcue(driver, 1, "position"));
    EXPECT_EQ(samples(10000), hotcue(driver, 36, "position"));

    struct Edit {
        const char* key;
        double value;
        // What the track's loop cue holds afterwards.
        double start;
        double end;
        double type;
    };
    const Edit edits[] = {
            {"position", samples(45000), 45000, 60000, 4},
            // At or after the end, at frame 0, past the track: ignored.
            {"position", samples(60000), 45000, 60000, 4},
            {"position", 0, 45000, 60000, 4},
            {"position", samples(kTrackEnd + 10), 45000, 60000, 4},
            {"endposition", samples(70000), 45000, 70000, 4},
            {"endposition", samples(40000), 45000, 70000, 4},
            // No end: a plain hot cue.
            {"endposition", kNone, 45000, kNone, 1},
    };
    const CuePointer pLoop = pTrack->findHotcueByIndex(1);
    for (const Edit& edit : edits) {
        SCOPED_TRACE(testing::Message() << edit.key << " " << edit.value);
        setHotcue(driver, 2, edit.key, edit.value);
        EXPECT_EQ(FramePos(edit.start), pLoop->getPosition());
        EXPECT_EQ(edit.end < 0 ? kwelo::audio::kInvalidFramePos : FramePos(edit.end),
                pLoop->getEndPosition());
        EXPECT_EQ(edit.type, hotcue(driver, 2, "type"));
    }
    // A start past the track stays shown as written until the next reload.
    setHotcue(driver, 2, "position", samples(kTrackEnd + 10));
    EXPECT_EQ(samples(kTrackEnd + 10), hotcue(driver, 2, "position"));

    // -1 unbinds only: the cue comes back with the next change of the cues.
    setHotcue(driver, 2, "position", kNone);
    EXPECT_EQ(0, hotcue(driver, 2, "status"));
    EXPECT_EQ(kNone, hotcue(driver, 2, "position"));
    EXPECT_EQ(1, cuesWithIndex(pTrack, 1));
    pTrack->createAndAddCue(CueType::HotCue, 9, FramePos(5000), kwelo::audio::kInvalidFramePos);
    EXPECT_EQ(1, hotcue(driver, 2, "status"));
    EXPECT_EQ(samples(45000), hotcue(driver, 2, "position"));
}

// Saved loop A (hot cue 1) and B (hot cue 2) on a playing deck.
class SavedLoopTest : public HotcueTest {
  protected:
    static constexpr double kAStart = 4 * kBeat;
    static constexpr double kAEnd = 8 * kBeat;
    static constexpr double kBStart = 12 * kBeat;
    static constexpr double kBEnd = 14 * kBeat;

    void SetUp() override {
        HotcueTest::SetUp();
        m_pTrack = makeTrack();
        m_pTrack->createAndAddCue(CueType::Loop, 0, FramePos(kAStart), FramePos(kAEnd));
        m_pTrack->createAndAddCue(CueType::Loop, 1, FramePos(kBStart), FramePos(kBEnd));
        load(m_driver, m_pTrack);
        moveTo(m_driver, kAStart + 1000);
        m_driver.set(QStringLiteral("play"), 1);
        press(m_driver, 1, "activate");
        m_driver.render(1);
        ASSERT_EQ(2, hotcue(m_driver, 1, "status"));
    }

    CuePointer cueA() const {
        return m_pTrack->findHotcueByIndex(0);
    }
    double loopEnabled() {
        return m_driver.get(QStringLiteral("loop_enabled"));
    }

    DeckDriver m_driver;
    TrackPointer m_pTrack;
};

TEST_F(SavedLoopTest, ActivatingBAfterAReleasesA) {
    press(m_driver, 2, "activate");
    EXPECT_EQ(1, hotcue(m_driver, 1, "status"));
    EXPECT_EQ(2, hotcue(m_driver, 2, "status"));
    EXPECT_EQ(1, loopEnabled());
    EXPECT_EQ(samples(kBStart), m_driver.get(QStringLiteral("loop_start_position")));
    EXPECT_EQ(samples(kBEnd), m_driver.get(QStringLiteral("loop_end_position")));
}

TEST_F(SavedLoopTest, AdjustingTheRunningLoopMovesTheSavedLoop) {
    // Loop in pressed and released inside the loop moves its start.
    m_driver.render(10);
    const double loopIn = m_driver.deck().getPlayPos().value();
    m_driver.set(QStringLiteral("loop_in"), 1);
    m_driver.set(QStringLiteral("loop_in"), 0);
    EXPECT_EQ(FramePos(loopIn), cueA()->getPosition());
    EXPECT_EQ(samples(loopIn), hotcue(m_driver, 1, "position"));
    EXPECT_EQ(2, hotcue(m_driver, 1, "status"));
    // Halving the loop moves its end.
    m_driver.set(QStringLiteral("loop_scale"), 0.5);
    const double halfEnd = loopIn + (kAEnd - loopIn) / 2;
    EXPECT_EQ(FramePos(halfEnd), cueA()->getEndPosition());
    EXPECT_EQ(samples(halfEnd), hotcue(m_driver, 1, "endposition"));
}

TEST_F(SavedLoopTest, ReloopTogglesTheStatusAndKeepsTheSavedLoop) {
    m_driver.set(QStringLiteral("reloop_toggle"), 1);
    EXPECT_EQ(0, loopEnabled());
    EXPECT_EQ(1, hotcue(m_driver, 1, "status"));
    m_driver.set(QStringLiteral("reloop_toggle"), 1);
    EXPECT_EQ(1, loopEnabled());
    EXPECT_EQ(2, hotcue(m_driver, 1, "status"));
    // Still the active one: a loop change is written back.
    m_driver.set(QStringLiteral("loop_scale"), 0.5);
    EXPECT_EQ(FramePos(kAStart + 2 * kBeat), cueA()->getEndPosition());
    // A new loop elsewhere releases it for good.
    m_driver.set(QStringLiteral("reloop_toggle"), 1);
    m_driver.set(QStringLiteral("loop_in"), 1);
    m_driver.set(QStringLiteral("loop_in"), 0);
    EXPECT_EQ(1, hotcue(m_driver, 1, "status"));
    m_driver.set(QStringLiteral("reloop_toggle"), 1);
    EXPECT_EQ(1, hotcue(m_driver, 1, "status"));
}

TEST_F(SavedLoopTest, RemovingTheEndOfTheActiveSavedLoopReleasesItAtTheNextSwitch) {
    setHotcue(m_driver, 1, "endposition", kNone);
    EXPECT_EQ(1, hotcue(m_driver, 1, "type"));
    EXPECT_EQ(CueType::HotCue, cueA()->getType());
    m_driver.set(QStringLiteral("reloop_toggle"), 1);
    m_driver.set(QStringLiteral("reloop_toggle"), 1);
    EXPECT_EQ(1, loopEnabled());
    // Released: the loop no longer follows into the cue, nor its status.
    EXPECT_EQ(1, hotcue(m_driver, 1, "status"));
    m_driver.set(QStringLiteral("loop_scale"), 0.5);
    EXPECT_FALSE(cueA()->getEndPosition().isValid());
}

TEST_F(SavedLoopTest, ClearingTheActiveSavedLoopKeepsTheDeckLooping) {
    setHotcue(m_driver, 1, "clear", 1);
    EXPECT_EQ(0, hotcue(m_driver, 1, "status"));
    EXPECT_EQ(0, cuesWithIndex(m_pTrack, 0));
    EXPECT_EQ(1, loopEnabled());
    EXPECT_EQ(samples(kAStart), m_driver.get(QStringLiteral("loop_start_position")));
    // Nothing follows the loop any more.
    m_driver.set(QStringLiteral("loop_scale"), 0.5);
    EXPECT_EQ(2, hotcue(m_driver, 2, "status") + 1);
}

// Clearing A on one thread while B is activated on another: B stays the
// active saved loop whichever way the two interleave.
TEST_F(SavedLoopTest, ClearingAWhileBIsActivatedConcurrentlyLeavesBActive) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0};
        std::thread activator([&] {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            setHotcue(m_driver, 2, "activateloop", 1);
        });
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        setHotcue(m_driver, 1, "clear", 1);
        activator.join();
        ASSERT_EQ(2, hotcue(m_driver, 2, "status"));
        ASSERT_EQ(1, loopEnabled());
        ASSERT_EQ(samples(kBStart), m_driver.get(QStringLiteral("loop_start_position")));
        // B stays the active one: switching looping off reaches it.
        m_driver.set(QStringLiteral("reloop_toggle"), 1);
        ASSERT_EQ(1, hotcue(m_driver, 2, "status"));
        // A back, active again, for the next round.
        m_pTrack->createAndAddCue(CueType::Loop, 0, FramePos(kAStart), FramePos(kAEnd));
        press(m_driver, 1, "activate");
        ASSERT_EQ(2, hotcue(m_driver, 1, "status"));
        ASSERT_EQ(1, hotcue(m_driver, 2, "status"));
    }
}

TEST_F(HotcueTest, MarkersKeepTheirOrder) {
    DeckDriver driver;
    TrackPointer pTrack = makeTrack();
    pTrack->createAndAddCue(CueType::Intro, Cue::kNoHotCue, kwelo::audio::kInvalidFramePos,
            FramePos(1000));
    load(driver, pTrack);
    EXPECT_EQ(0, driver.get(QStringLiteral("intro_start_enabled")));
    EXPECT_EQ(1, driver.get(QStringLiteral("intro_end_enabled")));

    moveTo(driver, 1000);
    {
        kwelo::test::LogCapture log;
        driver.set(QStringLiteral("intro_start_set"), 1);
        EXPECT_TRUE(log.contains(QtWarningMsg,
                QStringLiteral("Trying to place intro start cue on or after intro end cue.")));
        EXPECT_EQ(kNone, driver.get(QStringLiteral("intro_start_position")));
    }
    moveTo(driver, 999);
    driver.set(QStringLiteral("intro_start_set"), 1);
    const CuePointer pIntro = pTrack->findCueByType(CueType::Intro);
    EXPECT_EQ(FramePos(999), pIntro->getPosition());
    EXPECT_EQ(FramePos(1000), pIntro->getEndPosition());
    EXPECT_EQ(samples(999), driver.get(QStringLiteral("intro_start_position")));
    EXPECT_EQ(1, driver.get(QStringLiteral("intro_start_enabled")));

    // An outro start before the intro: refused by the first check it breaks.
    {
        moveTo(driver, 500);
        kwelo::test::LogCapture log;
        driver.set(QStringLiteral("outro_start_set"), 1);
        EXPECT_TRUE(log.contains(QtWarningMsg,
                QStringLiteral("Trying to place outro start cue on or before intro start cue.")));
        EXPECT_FALSE(pTrack->findCueByType(CueType::Outro));
    }

    // -5: intro end activate acts on any value, intro start activate only
    // on a press.
    moveTo(driver, 5000);
    driver.set(QStringLiteral("intro_start_activate"), -5);
    driver.render(1);
    EXPECT_EQ(FramePos(5000), driver.deck().getPlayPos());
    driver.set(QStringLiteral("intro_end_activate"), -5);
    driver.render(1);
    EXPECT_EQ(FramePos(1000), driver.deck().getPlayPos());
    // Without an outro end, activate places it.
    moveTo(driver, 300000);
    driver.set(QStringLiteral("outro_end_activate"), 1);
    EXPECT_EQ(samples(300000), driver.get(QStringLiteral("outro_end_position")));
    EXPECT_EQ(0, driver.get(QStringLiteral("outro_start_enabled")));

    // Clearing the start keeps the end; clearing the end then drops the cue.
    driver.set(QStringLiteral("intro_start_clear"), 1);
    EXPECT_FALSE(pIntro->getPosition().isValid());
    EXPECT_EQ(FramePos(1000), pIntro->getEndPosition());
    EXPECT_EQ(kNone, driver.get(QStringLiteral("intro_start_position")));
    EXPECT_EQ(0, driver.get(QStringLiteral("intro_start_enabled")));
    driver.set(QStringLiteral("intro_end_clear"), 1);
    EXPECT_FALSE(pTrack->findCueByType(CueType::Intro));
    EXPECT_EQ(kNone, driver.get(QStringLiteral("intro_end_position")));
    EXPECT_EQ(0, driver.get(QStringLiteral("intro_end_enabled")));
}

TEST_F(HotcueTest, LoadingShowsTheTracksCues) {
    DeckDriver driver;
    TrackPointer pTrack = makeTrack();
    pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(1000), kwelo::audio::kInvalidFramePos);
    pTrack->createAndAddCue(CueType::Loop, 5, FramePos(60000), FramePos(80000));
    // The deck's own loop, without index, and an index beyond the last.
    pTrack->createAndAddCue(CueType::Loop, Cue::kNoHotCue, FramePos(3000), FramePos(4000));
    pTrack->createAndAddCue(CueType::HotCue, 36, FramePos(7000), kwelo::audio::kInvalidFramePos);
    pTrack->createAndAddCue(CueType::HotCue, 2, FramePos(9000), kwelo::audio::kInvalidFramePos);
    load(driver, pTrack);
    for (int number = 1; number <= CueControl::kNumHotCues; ++number) {
        SCOPED_TRACE(number);
        const double expected = number == 1 ? samples(1000)
                : number == 6               ? samples(60000)
                : number == 3               ? samples(9000)
                                            : kNone;
        EXPECT_EQ(expected, hotcue(driver, number, "position"));
    }
    EXPECT_EQ(samples(80000), hotcue(driver, 6, "endposition"));
    EXPECT_EQ(4, hotcue(driver, 6, "type"));

    // An active saved loop stays active when another cue changes.
    moveTo(driver, 65000);
    driver.set(QStringLiteral("play"), 1);
    press(driver, 6, "activate");
    ASSERT_EQ(2, hotcue(driver, 6, "status"));
    pTrack->findHotcueByIndex(0)->setColor(kwelo::RgbColor(0x123456));
    EXPECT_EQ(0x123456, hotcue(driver, 1, "color"));
    EXPECT_EQ(2, hotcue(driver, 6, "status"));

    // Swapping moves the cues; the active saved loop is no longer active.
    setHotcue(driver, 6, "swap", 1);
    EXPECT_EQ(samples(60000), hotcue(driver, 1, "position"));
    EXPECT_EQ(1, hotcue(driver, 1, "status"));
    EXPECT_EQ(samples(1000), hotcue(driver, 6, "position"));
    EXPECT_EQ(1, hotcue(driver, 6, "status"));
    driver.set(QStringLiteral("loop_scale"), 0.5);
    EXPECT_EQ(FramePos(80000), pTrack->findHotcueByIndex(0)->getEndPosition());

    // First hot cue as the load target.
    driver.config()->setValue(ConfigKey(kControls, QStringLiteral("CueRecall")),
            static_cast<int>(SeekOnLoadMode::FirstHotcue));
    driver.set(QStringLiteral("play"), 0);
    ASSERT_TRUE(driver.load(pTrack));
    driver.render(1);
    EXPECT_EQ(FramePos(60000), driver.deck().getPlayPos());
}

TEST_F(HotcueTest, SortingRenumbersTheHotcuesByPosition) {
    struct Case {
        const char* button;
        // The hot cue numbers showing the cues at 1000, 2000 and 3000.
        int numbers[3];
    };
    const Case cases[] = {
            // The used numbers 3, 6 and 9 stay in use, in position order.
            {"sort_hotcues", {3, 6, 9}},
            {"sort_hotcues_remove_offsets", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        DeckDriver driver;
        TrackPointer pTrack = makeTrack();
        pTrack->createAndAddCue(
                CueType::HotCue, 8, FramePos(1000), kwelo::audio::kInvalidFramePos);
        pTrack->createAndAddCue(CueType::Loop, 2, FramePos(3000), FramePos(4000));
        pTrack->createAndAddCue(
                CueType::HotCue, 5, FramePos(2000), kwelo::audio::kInvalidFramePos);
        load(driver, pTrack);
        driver.set(QString::fromLatin1(c.button), 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(samples(1000.0 * (i + 1)), hotcue(driver, c.numbers[i], "position")) << i;
        }
        EXPECT_EQ(4, hotcue(driver, c.numbers[2], "type"));
    }
}

TEST_F(HotcueTest, AStoredMainCueWithoutCue) {
    struct Case {
        double stored;
        double cuePoint;
        bool createsCue;
    };
    for (const Case& c : {Case{0, 0, false}, Case{44100, 44100, true}}) {
        SCOPED_TRACE(c.stored);
        DeckDriver driver;
        TrackPointer pTrack = makeTrack();
        // Stored in the track without a cue, as the library loads it.
        pTrack->setMainCuePosition(FramePos(c.stored));
        pTrack->setCuePoints({});
        ASSERT_EQ(FramePos(c.stored), pTrack->getMainCuePosition());
        ASSERT_FALSE(pTrack->findCueByType(CueType::MainCue));
        kwelo::test::LogCapture log;
        load(driver, pTrack);
        EXPECT_EQ(samples(c.cuePoint), driver.get(QStringLiteral("cue_point")));
        EXPECT_EQ(c.createsCue, static_cast<bool>(pTrack->findCueByType(CueType::MainCue)));
        int infoLines = 0;
        for (const auto& message : log.messages()) {
            infoLines += message.text.contains(QStringLiteral("Adding missing main cue point at"))
                    ? 1
                    : 0;
        }
        EXPECT_EQ(c.createsCue ? 1 : 0, infoLines);
        EXPECT_TRUE(log.debugAsserts().isEmpty());
    }
}

// A sox click track at 120 BPM: a hot cue's goto-and-loop, pressed in the
// middle of a beat, keeps every click on the beat grid of the output.
TEST_F(HotcueTest, GotoAndLoopOnAClickTrackKeepsEveryClickOnTheBeat) {
    constexpr int kClickFrames = 44;
    constexpr int kBeats = 16;
    constexpr float kClickThreshold = 0.25f;
    const QString clickPath = m_tempDir.filePath(QStringLiteral("click.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxClickTrack(
            clickPath, kSampleRate, static_cast<int>(kBeat), kClickFrames, kBeats));

    // Two callbacks ahead of beat 2: the seek's crossfade is over before
    // the click.
    constexpr double kHotcue = 2 * kBeat - 2 * kCallbackFrames;
    TrackPointer pTrack = Track::newTemporary(clickPath);
    ASSERT_TRUE(pTrack->trySetBeats(beatsAt120()));
    pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(kHotcue), kwelo::audio::kInvalidFramePos);
    DeckDriver driver;
    load(driver, pTrack);
    driver.set(QStringLiteral("beatloop_size"), 2);
    moveTo(driver, 0);
    driver.set(QStringLiteral("play"), 1);

    // Pressed in the middle of beat 5.
    constexpr std::size_t kPressCallback = 470;
    constexpr std::size_t kLoopCallbacks = 1400;
    std::vector<CSAMPLE> out = driver.render(kPressCallback);
    setHotcue(driver, 1, "gotoandloop", 1);
    const std::vector<CSAMPLE> looped = driver.render(kLoopCallbacks);
    out.insert(out.end(), looped.begin(), looped.end());
    EXPECT_EQ(1, driver.get(QStringLiteral("loop_enabled")));
    EXPECT_EQ(samples(kHotcue + 2 * kBeat), driver.get(QStringLiteral("loop_end_position")));
    EXPECT_EQ(1, driver.get(QStringLiteral("hotcue_focus")));

    // Before the press the file's own beats; from the press on, the loop's
    // first click 512 frames in and then one every beat. The first
    // callback ramps in after the load, so its click is not counted.
    const std::size_t pressFrame = kPressCallback * static_cast<std::size_t>(kCallbackFrames);
    std::vector<double> expected;
    for (double frame = kBeat; frame + kClickFrames < pressFrame; frame += kBeat) {
        expected.push_back(frame);
    }
    for (double frame = pressFrame + 2 * kCallbackFrames; frame + kClickFrames < out.size() / 2;
            frame += kBeat) {
        expected.push_back(frame);
    }
    std::vector<double> onsets;
    std::size_t quietFrames = 0;
    for (std::size_t frame = static_cast<std::size_t>(kCallbackFrames); frame < out.size() / 2;
            ++frame) {
        if (std::fabs(out[frame * 2]) < kClickThreshold) {
            ++quietFrames;
            continue;
        }
        if (quietFrames > 2 * kClickFrames) {
            onsets.push_back(static_cast<double>(frame));
        }
        quietFrames = 0;
    }
    ASSERT_EQ(expected.size(), onsets.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(expected[i], onsets[i], 1.0) << "click " << i;
    }
}

// A whole deck with 36 hot cues (8 saved loops, 4 armed jump cues ahead)
// plays, seeks and reloads hints without touching the heap.
TEST_F(HotcueTest, PlayingWithThirtySixHotcuesAllocatesNothing) {
    DeckDriver driver;
    TrackPointer pTrack = makeTrack();
    addThirtySixHotcues(pTrack);
    load(driver, pTrack);
    driver.set(QStringLiteral("play"), 1);
    for (int number = 33; number <= 36; ++number) {
        press(driver, number, "activate");
        ASSERT_EQ(2, hotcue(driver, number, "status"));
    }
    std::vector<CSAMPLE> out(driver.samplesPerCallback());
    for (int i = 0; i < 20; ++i) {
        driver.runCallback(out.data());
    }
    const kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        if (i % 10 == 5) {
            driver.deck().seekExact(FramePos(1000 + 7 * i));
        }
        driver.deck().process(out.data(), out.size());
        driver.deck().postProcess(out.size());
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
    for (int number = 33; number <= 36; ++number) {
        EXPECT_EQ(2, hotcue(driver, number, "status")) << number;
    }
}

// The engine-thread readers with 36 hot cues while another thread keeps
// replacing the cues: whole answers, no heap.
TEST_F(HotcueTest, TriggersAndHintsAllocateNothingWhileCuesChange) {
    const QString group = QStringLiteral("[Channel2]");
    kwelo::test::TempDir configDir;
    const auto pConfig = std::make_shared<UserSettings>(
            configDir.filePath(QStringLiteral("kwelo.cfg")), configDir.path(), configDir.path());
    // The cue lights' clock.
    const kwelo::ControlIndicatorTimer clock(nullptr);
    ControlObject play(ConfigKey(group, QStringLiteral("play")));
    play.set(1);
    ControlObject trackSamples(ConfigKey(group, QStringLiteral("track_samples")));
    trackSamples.set(samples(kTrackEnd));
    CueControl cue(group, pConfig);
    CueControl* pCue = &cue;
    TrackPointer pTrack = makeTrack();
    addThirtySixHotcues(pTrack);
    cue.trackLoaded(pTrack);
    const auto setHotcue = [&group](int number, const char* key, double value) {
        ControlObject::set(ConfigKey(group, hotcueItem(number, key)), value);
    };
    for (int number = 33; number <= 36; ++number) {
        setHotcue(number, "activate", 1);
        ASSERT_EQ(2, ControlObject::get(ConfigKey(group, hotcueItem(number, "status"))));
    }
    std::atomic<bool> done{false};
    std::thread editor([&] {
        while (!done.load()) {
            // Detached and attached again by the reload, and re-armed.
            setHotcue(33, "position", kNone);
            // Renumbering two others reloads the cues: 33 comes back.
            pTrack->swapHotcues(0, 1);
            setHotcue(33, "activate", 1);
            setHotcue(33, "activate", 0);
        }
    });
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    int wrongTargets = 0;
    {
        const kwelo::realtime::ScopedEngineThread engineThread;
        HintVector hints;
        FramePos target;
        const kwelo::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 20000; ++i) {
            const FramePos trigger = pCue->nextTrigger(false, FramePos(1000), &target, 0);
            // The nearest armed trigger is hot cue 33's (or 34's when 33
            // was not armed by the editor's toggling).
            if (trigger.isValid() && !(target == FramePos(kJumpTargets[0]) ||
                                              target == FramePos(kJumpTargets[1]))) {
                ++wrongTargets;
            }
            hints.clear();
            pCue->hintReader(&hints);
        }
        allocations = counter.allocations();
        frees = counter.frees();
    }
    done.store(true);
    editor.join();
    EXPECT_EQ(0, wrongTargets);
    EXPECT_EQ(0u, allocations);
    EXPECT_EQ(0u, frees);
}

} // namespace

// A preview latched by play and released by its button at the same moment
// ends once: either the latch keeps playing or the release returns.
namespace {

class CountingCueControl : public CueControl {
  public:
    using CueControl::CueControl;
    void seekExact(FramePos position) override {
        Q_UNUSED(position);
        m_seeks.fetch_add(1);
    }
    std::atomic<int> m_seeks{0};
};

TEST(HotcuePreviewRaceTest, ALatchAndAReleaseEndEachPreviewExactlyOnce) {
    constexpr int kRounds = 100000;
    const QString group = QStringLiteral("[Channel3]");
    kwelo::test::TempDir configDir;
    const auto pConfig = std::make_shared<UserSettings>(
            configDir.filePath(QStringLiteral("kwelo.cfg")), configDir.path(), configDir.path());
    // The cue lights' clock.
    const kwelo::ControlIndicatorTimer clock(nullptr);
    ControlObject play(ConfigKey(group, QStringLiteral("play")));
    ControlObject trackSamples(ConfigKey(group, QStringLiteral("track_samples")));
    trackSamples.set(samples(kTrackEnd));
    CountingCueControl cue(group, pConfig);
    TrackPointer pTrack = Track::newTemporary(configDir.filePath(QStringLiteral("none.wav")));
    pTrack->createAndAddCue(CueType::HotCue, 0, FramePos(1000), kwelo::audio::kInvalidFramePos);
    cue.trackLoaded(pTrack);
    const ConfigKey previewKey(group, hotcueItem(1, "activate_preview"));
    const ConfigKey statusKey(group, hotcueItem(1, "status"));

    std::atomic<int> go{0};
    std::atomic<int> finished{0};
    std::atomic<bool> latched{false};
    const auto worker = [&](auto action) {
        return std::thread([&, action] {
            for (int round = 1; round <= kRounds; ++round) {
                while (go.load() < round) {
                    QThread::yieldCurrentThread();
                }
                action();
                finished.fetch_add(1);
            }
        });
    };
    std::thread latcher = worker([&] {
        latched.store(cue.updateIndicatorsAndModifyPlay(false, true, true));
    });
    std::thread releaser = worker([&] { ControlObject::set(previewKey, 0); });

    int endings = 0;
    int badRounds = 0;
    for (int round = 1; round <= kRounds; ++round) {
        ControlObject::set(previewKey, 1);
        const int seeksBefore = cue.m_seeks.load();
        go.store(round);
        while (finished.load() < 2 * round) {
            QThread::yieldCurrentThread();
        }
        const int roundEndings = (cue.m_seeks.load() - seeksBefore) + (latched.load() ? 1 : 0);
        endings += roundEndings;
        badRounds += roundEndings == 1 && ControlObject::get(statusKey) == 1 ? 0 : 1;
    }
    latcher.join();
    releaser.join();
    EXPECT_EQ(0, badRounds);
    EXPECT_EQ(kRounds, endings);
}

} // namespace
