// The deck's cue control: the main cue buttons in every cue mode with the
// play decision and the lights, the seek on load, hints, and the engine
// thread's lock-free reads of the bound track.

#include "engine/controls/cuecontrol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "control/controlindicator.h"
#include "control/controlindicatortimer.h"
#include "control/controlobject.h"
#include "engine/enginebuffer.h"
#include "engine/soxtestfiles.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "track/beats.h"
#include "track/track.h"
#include "util/realtime.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::test::DeckDriver;
using Light = ControlIndicator::BlinkValue;

const QString kGroup = QStringLiteral("[Channel1]");
constexpr int kSampleRate = 44100;
constexpr double kToneSeconds = 3.0;
constexpr double kTrackEnd = kToneSeconds * kSampleRate;
// The driver's callback length.
constexpr double kCallbackFrames = 256;
// The main cue the test track carries.
constexpr double kCue = 44100;
// Away from the cue; at 120 BPM (a beat every 22050 frames) its closest
// beat is 22050.
constexpr double kAway = 30000;
constexpr double kBeatNearAway = 22050;

TrackPointer makeTrack(const QString& path) {
    TrackPointer pTrack = Track::newTemporary(path);
    pTrack->setMainCuePosition(FramePos(kCue));
    return pTrack;
}

BeatsPointer beatsAt(double bpm) {
    return kwelo::Beats::fromConstTempo(
            kwelo::audio::SampleRate(kSampleRate), FramePos(0), kwelo::Bpm(bpm));
}

Light lightOf(const QString& item) {
    const auto* pIndicator =
            dynamic_cast<ControlIndicator*>(DeckDriver::control(kGroup, item));
    return pIndicator ? pIndicator->getBlinkValue() : Light::Off;
}

const char* lightName(std::optional<Light> light) {
    if (!light) {
        return "any";
    }
    switch (*light) {
        case Light::Off:
            return "off";
        case Light::On:
            return "on";
        case Light::Blink500ms:
            return "500ms";
        case Light::Blink250ms:
            return "250ms";
    }
    return "?";
}

class CueControlTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(m_tempDir.isValid());
        m_tonePath = m_tempDir.filePath(QStringLiteral("tone.wav"));
        ASSERT_TRUE(kwelo::test::writeSoxTone(m_tonePath, kSampleRate, 2, kToneSeconds));
    }

    static void setCueRecall(DeckDriver& driver, int mode) {
        driver.config()->setValue(
                ConfigKey(QStringLiteral("[Controls]"), QStringLiteral("CueRecall")), mode);
    }

    // Loads a track with its main cue at kCue and the beats given, starting
    // on the main cue.
    void loadAtCue(DeckDriver& driver, std::optional<double> bpm = std::nullopt) {
        setCueRecall(driver, static_cast<int>(SeekOnLoadMode::MainCue));
        TrackPointer pTrack = makeTrack(m_tonePath);
        if (bpm) {
            ASSERT_TRUE(pTrack->trySetBeats(beatsAt(*bpm)));
        }
        ASSERT_TRUE(driver.load(pTrack));
        driver.render(1);
        ASSERT_EQ(FramePos(kCue), driver.deck().getPlayPos());
    }

    kwelo::test::TempDir m_tempDir;
    QString m_tonePath;
};

// One action on the deck and what follows from it. Lights and
// positions left empty are not checked.
struct Step {
    const char* item;
    double value;
    double play;
    std::optional<Light> cueLight;
    std::optional<Light> playLight;
    std::optional<double> latched;
    // Where the deck is after the next callback.
    std::optional<double> position;
    // The main cue afterwards, in frames.
    std::optional<double> cue;
    // Run the callback (seeks land, lights refresh) before the next step.
    bool callback = true;
};

struct Scenario {
    const char* name;
    int mode;
    bool quantize;
    bool scratching;
    double start;
    bool playing;
    std::vector<Step> steps;
};

constexpr double kCueSamples = 2 * kCue;

TEST_F(CueControlTest, CueButtonsPlayRequestsAndLightsInEveryCueMode) {
    const double after = kCallbackFrames;
    const std::vector<Scenario> scenarios = {
            {"Kwelo, stopped away, quantize: the cue snaps to the beat, previews, returns",
                    0, true, false, kAway, false,
                    {
                            {"cue_default", 1, 0, Light::On, {}, 0, kBeatNearAway, kBeatNearAway},
                            {"cue_default", 0, 0, Light::On, {}, 0, kBeatNearAway},
                            {"cue_default", 1, 1, Light::On, Light::Off, 0,
                                    kBeatNearAway + after},
                            {"cue_default", 0, 0, Light::Off, Light::Off, 0, kBeatNearAway,
                                    kBeatNearAway},
                    }},
            {"Pioneer, playing: cue stops on the cue, play light blinks",
                    1, false, false, kAway, true,
                    {
                            {"cue_default", 1, 0, Light::Off, Light::Blink500ms, 0, kCue, kCue},
                            {"cue_default", 0, 0, Light::On, Light::Blink500ms, 0, kCue},
                    }},
            {"Pioneer, scratching with play on: the cue button acts as if stopped",
                    1, false, true, kAway, true,
                    {
                            {"cue_default", 1, 1, Light::On, {}, {}, kAway, kAway},
                    }},
            {"Unknown mode 7 acts like Pioneer: blinking play light, 250 ms cue light",
                    7, false, false, kAway, true,
                    {
                            {"play", 0, 0, Light::Blink250ms, Light::Blink500ms, 0,
                                    kAway + after},
                            {"cue_default", 1, 0, Light::On, Light::Blink500ms, 0,
                                    kAway + after, kAway + after},
                    }},
            {"Kwelo, stopping away from the cue: no play light, 500 ms cue light",
                    0, false, false, kAway, true,
                    {
                            {"play", 0, 0, Light::Blink500ms, Light::Off, 0, kAway + after},
                    }},
            {"Kwelo without blinking: both lights off",
                    4, false, false, kAway, true,
                    {
                            {"play", 0, 0, Light::Off, Light::Off, 0, kAway + after},
                    }},
            {"Denon: play from stop away from the cue moves the cue there",
                    2, false, false, kAway, false,
                    {
                            {"play", 1, 1, {}, Light::On, 1, kAway + after, kAway},
                    }},
            {"Denon: cue_gotoandplay starts play without moving the cue",
                    2, false, false, kAway, false,
                    {
                            {"cue_gotoandplay", 1, 1, {}, Light::On, 1, kCue + after, kCue},
                    }},
            {"Denon, stopped away: cue returns to the cue; at the cue it previews and latches",
                    2, false, false, kAway, false,
                    {
                            {"cue_default", 1, 0, {}, Light::Blink500ms, 0, kCue, kCue},
                            {"cue_default", 0, 0, {}, {}, 0, kCue, kCue},
                            {"cue_default", 1, 1, {}, Light::Off, 0, kCue + after, kCue},
                            {"play", 0, 1, {}, Light::On, 1, kCue + 2 * after, kCue},
                            {"cue_default", 0, 1, {}, Light::On, 1, kCue + 3 * after, kCue},
                    }},
            {"Numark: stopping shows no play light",
                    3, false, false, kAway, true,
                    {
                            {"play", 0, 0, {}, Light::Off, 0, kAway + after, kCue},
                    }},
            {"CUP, stopped away: press sets the cue, release plays from it",
                    5, false, false, kAway, false,
                    {
                            {"cue_default", 1, 0, Light::Off, Light::Blink500ms, 0, kAway, kAway},
                            {"cue_default", 0, 1, Light::Off, Light::On, 1, kAway + after, kAway},
                            {"cue_default", 1, 0, Light::Blink250ms, Light::Blink500ms, 0, kAway,
                                    kAway},
                            {"cue_default", 0, 1, Light::Off, Light::On, 1, kAway + after},
                    }},
            {"CUP, playing: a release before the deck is back on the cue does not play",
                    5, false, false, kCue, true,
                    {
                            {"cue_default", 1, 0, {}, Light::Blink500ms, 0, {}, kCue, false},
                            {"cue_default", 0, 0, {}, {}, 0, kCue, kCue},
                    }},
            {"Kwelo at the cue: a preview latched by cue_gotoandstop keeps playing",
                    0, false, false, kCue, false,
                    {
                            {"cue_preview", 1, 1, {}, Light::Off, 0, kCue + after},
                            {"cue_gotoandstop", 1, 1, {}, Light::On, 1, kCue + 2 * after},
                            {"cue_preview", 0, 1, {}, Light::On, 1, kCue + 3 * after},
                    }},
            {"Pioneer at the track end: play is refused; cue returns to the cue",
                    1, false, false, kTrackEnd, false,
                    {
                            {"play", 1, 0, {}, Light::Off, 0, kTrackEnd},
                            {"cue_default", 1, 0, Light::On, Light::Off, 0, kCue},
                    }},
    };

    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        DeckDriver driver;
        driver.set(QStringLiteral("cue_mode"), scenario.mode);
        loadAtCue(driver, 120.0);
        driver.set(QStringLiteral("quantize"), scenario.quantize ? 1 : 0);
        driver.deck().seekExact(FramePos(scenario.start));
        driver.render(1);
        if (scenario.playing) {
            // Started in a mode that leaves the cue alone, then switched.
            const double mode = driver.get(QStringLiteral("cue_mode"));
            driver.set(QStringLiteral("cue_mode"), 0);
            driver.set(QStringLiteral("play"), 1);
            driver.set(QStringLiteral("cue_mode"), mode);
            if (scenario.scratching) {
                driver.set(QStringLiteral("scratch2_enable"), 1);
                driver.set(QStringLiteral("scratch2_indicates_scratching"), 1);
            }
            driver.render(1);
            ASSERT_EQ(1.0, driver.get(QStringLiteral("play")));
            if (scenario.scratching) {
                ASSERT_TRUE(driver.deck().getScratching());
                ASSERT_EQ(FramePos(scenario.start), driver.deck().getPlayPos());
            }
        }
        int stepNumber = 0;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(testing::Message() << "step " << ++stepNumber << ": " << step.item
                                            << " " << step.value);
            driver.set(QString::fromLatin1(step.item), step.value);
            EXPECT_EQ(step.play, driver.get(QStringLiteral("play")));
            if (step.cueLight) {
                EXPECT_STREQ(lightName(step.cueLight),
                        lightName(lightOf(QStringLiteral("cue_indicator"))));
            }
            if (step.playLight) {
                EXPECT_STREQ(lightName(step.playLight),
                        lightName(lightOf(QStringLiteral("play_indicator"))));
            }
            if (step.latched) {
                EXPECT_EQ(*step.latched, driver.get(QStringLiteral("play_latched")));
            }
            if (step.cue) {
                EXPECT_EQ(2 * *step.cue, driver.get(QStringLiteral("cue_point")));
            }
            if (step.callback) {
                driver.render(1);
                if (step.position) {
                    EXPECT_EQ(FramePos(*step.position), driver.deck().getPlayPos());
                }
            }
        }
    }
}

// The periodic refresh follows the position: after the cue button stopped a
// playing Pioneer deck, the cue light comes on once the deck stands on the
// cue, and the 500 ms play light blinks with the shared clock.
TEST_F(CueControlTest, RefreshAndClockDriveTheLightsOfAStoppedPioneerDeck) {
    DeckDriver driver;
    driver.set(QStringLiteral("cue_mode"), 1);
    loadAtCue(driver);
    driver.deck().seekExact(FramePos(kAway));
    driver.set(QStringLiteral("play"), 1);
    driver.render(1);
    driver.set(QStringLiteral("cue_default"), 1);
    EXPECT_EQ(Light::Off, lightOf(QStringLiteral("cue_indicator")));
    driver.render(1);
    EXPECT_EQ(Light::On, lightOf(QStringLiteral("cue_indicator")));
    ASSERT_EQ(Light::Blink500ms, lightOf(QStringLiteral("play_indicator")));

    // The 250 ms clock flips the 500 ms phase on every second tick: the
    // light repeats on, on, off, off.
    kwelo::ControlIndicatorTimer& clock = DeckDriver::indicatorTimer();
    std::vector<double> seen;
    for (int tick = 0; tick < 6; ++tick) {
        clock.slotTimeout();
        seen.push_back(driver.get(QStringLiteral("play_indicator")));
    }
    const bool pairedFirst = seen[0] == seen[1];
    for (std::size_t i = 0; i + 2 < seen.size(); ++i) {
        EXPECT_EQ(1 - seen[i], seen[i + 2]) << i;
        EXPECT_EQ((i % 2 == 0) == pairedFirst, seen[i] == seen[i + 1]) << i;
    }
}

// A stopped deck, on its cue or away from it: changing the cue mode runs
// the play decision again (play light), and the periodic refresh after the
// next seek sets the lights that follow the position.
TEST_F(CueControlTest, ModeChangeAndRefreshLightAStoppedDeck) {
    struct Case {
        int mode;
        bool atCue;
        Light playAfterModeChange;
        Light cueAfterRefresh;
        Light playAfterRefresh;
    };
    const Case cases[] = {
            {0, true, Light::Off, Light::On, Light::Off},
            {0, false, Light::Off, Light::Blink500ms, Light::Off},
            {1, true, Light::Blink500ms, Light::On, Light::Blink500ms},
            {1, false, Light::Blink500ms, Light::Blink250ms, Light::Blink500ms},
            {2, true, Light::Off, Light::On, Light::Off},
            {2, false, Light::Blink500ms, Light::Off, Light::Blink500ms},
            {3, true, Light::Off, Light::On, Light::Off},
            {3, false, Light::Off, Light::Off, Light::Off},
            {4, true, Light::Off, Light::On, Light::Off},
            {4, false, Light::Off, Light::Off, Light::Off},
            {5, true, Light::Blink500ms, Light::On, Light::Blink500ms},
            {5, false, Light::Blink500ms, Light::Blink250ms, Light::Blink500ms},
            {7, false, Light::Blink500ms, Light::Blink250ms, Light::Blink500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.atCue ? " at" : " away from")
                                        << " the cue");
        DeckDriver driver;
        loadAtCue(driver);
        const FramePos position(c.atCue ? kCue : kAway);
        driver.deck().seekExact(position);
        driver.render(1);
        driver.set(QStringLiteral("cue_mode"), c.mode);
        EXPECT_STREQ(lightName(c.playAfterModeChange),
                lightName(lightOf(QStringLiteral("play_indicator"))));
        // A seek forces the refresh (a seek to where the deck is does not).
        driver.deck().seekExact(FramePos(1000));
        driver.render(1);
        driver.deck().seekExact(position);
        driver.render(1);
        EXPECT_STREQ(lightName(c.cueAfterRefresh),
                lightName(lightOf(QStringLiteral("cue_indicator"))));
        EXPECT_STREQ(lightName(c.playAfterRefresh),
                lightName(lightOf(QStringLiteral("play_indicator"))));
    }
}

struct SeekOnLoadCase {
    int cueRecall;
    bool vinylAbsolute;
    // Where the deck starts; empty: no seek at all.
    std::optional<double> start;
    bool reportsUnknownMode;
};

TEST_F(CueControlTest, SeekOnLoadFollowsCueRecall) {
    constexpr double kFirstSound = 11025;
    constexpr double kIntroStart = 33075;
    const SeekOnLoadCase cases[] = {
            {0, false, kCue, false},
            {1, false, 0, false},
            {1, true, std::nullopt, false},
            {2, false, kFirstSound, false},
            {3, false, kIntroStart, false},
            // No hot cue 1 yet: the beginning.
            {4, false, 0, false},
            {7, false, 0, true},
    };
    ControlObject vinylEnabled(ConfigKey(kGroup, QStringLiteral("vinylcontrol_enabled")));
    ControlObject vinylMode(ConfigKey(kGroup, QStringLiteral("vinylcontrol_mode")));
    for (const SeekOnLoadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "CueRecall " << c.cueRecall << " vinyl "
                                        << c.vinylAbsolute);
        vinylEnabled.set(c.vinylAbsolute ? 1 : 0);
        vinylMode.set(0);
        DeckDriver driver;
        setCueRecall(driver, c.cueRecall);
        TrackPointer pTrack = makeTrack(m_tonePath);
        pTrack->createAndAddCue(kwelo::CueType::Intro,
                Cue::kNoHotCue,
                FramePos(kIntroStart),
                kwelo::audio::kInvalidFramePos);
        pTrack->createAndAddCue(kwelo::CueType::N60dBSound,
                Cue::kNoHotCue,
                FramePos(kFirstSound),
                kwelo::audio::kInvalidFramePos);
        kwelo::test::LogCapture log;
        ASSERT_TRUE(driver.load(pTrack));
        EXPECT_EQ(c.reportsUnknownMode, !log.debugAsserts().isEmpty());
        if (c.start) {
            EXPECT_EQ(FramePos(*c.start), driver.deck().queuedSeekPosition());
            driver.render(1);
            EXPECT_EQ(FramePos(*c.start), driver.deck().getPlayPos());
        } else {
            EXPECT_FALSE(driver.deck().queuedSeekPosition().isValid());
        }
    }
}

// An analysis that brings an intro start moves a deck still standing where
// the load put it, and leaves one the user moved.
TEST_F(CueControlTest, AnalysisMovesOnlyADeckThatStayedWhereItLoaded) {
    constexpr double kIntroStart = 5000;
    for (const bool userMoved : {false, true}) {
        SCOPED_TRACE(userMoved);
        DeckDriver driver;
        setCueRecall(driver, static_cast<int>(SeekOnLoadMode::IntroStart));
        ASSERT_TRUE(driver.load(makeTrack(m_tonePath)));
        driver.render(1);
        ASSERT_EQ(FramePos(0), driver.deck().getPlayPos());
        if (userMoved) {
            driver.deck().seekExact(FramePos(kAway));
            driver.render(1);
        }
        driver.set(QStringLiteral("intro_start_position"), 2 * kIntroStart);
        emit driver.track()->analyzed();
        driver.render(1);
        EXPECT_EQ(FramePos(userMoved ? kAway : kIntroStart), driver.deck().getPlayPos());
    }
}

TEST_F(CueControlTest, UnloadingClearsTheCueAndTheMarkers) {
    DeckDriver driver;
    loadAtCue(driver);
    driver.set(QStringLiteral("intro_end_position"), 1000);
    driver.set(QStringLiteral("hotcue_focus"), 3);
    driver.deck().ejectTrack();
    EXPECT_EQ(-1.0, driver.get(QStringLiteral("cue_point")));
    for (const char* item : {"intro_start_position", "intro_end_position",
                 "outro_start_position", "outro_end_position"}) {
        EXPECT_EQ(-1.0, driver.get(QString::fromLatin1(item))) << item;
    }
    EXPECT_EQ(0.0, driver.get(QStringLiteral("hotcue_focus")));
    EXPECT_EQ(Light::Off, lightOf(QStringLiteral("cue_indicator")));
}

TEST_F(CueControlTest, CueClearMovesTheMainCueToTheStart) {
    DeckDriver driver;
    loadAtCue(driver);
    driver.set(QStringLiteral("cue_clear"), 1);
    EXPECT_EQ(0.0, driver.get(QStringLiteral("cue_point")));
    EXPECT_EQ(FramePos(0), driver.track()->getMainCuePosition());
}

// Switching quantize on while stopped on the main cue keeps the deck on the
// cue, which now shows snapped to its closest beat.
TEST_F(CueControlTest, QuantizeSwitchKeepsTheDeckOnTheSnappedCue) {
    DeckDriver driver;
    setCueRecall(driver, static_cast<int>(SeekOnLoadMode::MainCue));
    driver.set(QStringLiteral("quantize"), 0);
    TrackPointer pTrack = Track::newTemporary(m_tonePath);
    pTrack->setMainCuePosition(FramePos(kAway));
    ASSERT_TRUE(pTrack->trySetBeats(beatsAt(120)));
    ASSERT_TRUE(driver.load(pTrack));
    driver.render(1);
    ASSERT_EQ(FramePos(kAway), driver.deck().getPlayPos());
    driver.set(QStringLiteral("quantize"), 1);
    EXPECT_EQ(2 * kBeatNearAway, driver.get(QStringLiteral("cue_point")));
    driver.render(1);
    EXPECT_EQ(FramePos(kBeatNearAway), driver.deck().getPlayPos());
    // The stored cue keeps its place.
    EXPECT_EQ(FramePos(kAway), pTrack->getMainCuePosition());
}

TEST_F(CueControlTest, PassthroughDisconnectsTheCueButtons) {
    DeckDriver driver;
    loadAtCue(driver);
    driver.deck().seekExact(FramePos(kAway));
    driver.render(1);
    driver.set(QStringLiteral("passthrough"), 1);
    driver.set(QStringLiteral("cue_default"), 1);
    driver.set(QStringLiteral("cue_default"), 0);
    EXPECT_EQ(kCueSamples, driver.get(QStringLiteral("cue_point")));
    driver.set(QStringLiteral("passthrough"), 0);
    driver.set(QStringLiteral("cue_default"), 1);
    EXPECT_EQ(2 * kAway, driver.get(QStringLiteral("cue_point")));
}

// A cue control without a deck, for the engine-thread hooks.
class CueControlEngineThreadTest : public CueControlTest {
  protected:
    CueControlEngineThreadTest() :
            m_pConfig(std::make_shared<UserSettings>(
                    m_configDir.filePath(QStringLiteral("kwelo.cfg")),
                    m_configDir.path(),
                    m_configDir.path())),
            m_trackSamples(ConfigKey(kGroup, QStringLiteral("track_samples"))),
            m_quantize(ConfigKey(kGroup, QStringLiteral("quantize"))) {
        m_trackSamples.set(2 * kTrackEnd);
    }

    kwelo::test::TempDir m_configDir;
    UserSettingsPointer m_pConfig;
    kwelo::ControlIndicatorTimer m_clock{nullptr};
    ControlObject m_trackSamples;
    ControlObject m_quantize;
};

TEST_F(CueControlEngineThreadTest, HintsNameTheCuesAtTheirWholeFrames) {
    CueControl cue(kGroup, m_pConfig);
    TrackPointer pTrack = Track::newTemporary(m_tonePath);
    pTrack->setMainCuePosition(FramePos(1000.75));
    pTrack->createAndAddCue(kwelo::CueType::N60dBSound,
            Cue::kNoHotCue,
            FramePos(50.5),
            kwelo::audio::kInvalidFramePos);
    pTrack->createAndAddCue(kwelo::CueType::Intro,
            Cue::kNoHotCue,
            FramePos(300.25),
            kwelo::audio::kInvalidFramePos);
    pTrack->createAndAddCue(
            kwelo::CueType::Outro, Cue::kNoHotCue, FramePos(9000), FramePos(9500));
    // A jump cue that is not armed hints its trigger too.
    pTrack->createAndAddCue(kwelo::CueType::Jump, 0, FramePos(100), FramePos(5000));
    pTrack->createAndAddCue(
            kwelo::CueType::HotCue, 2, FramePos(700.5), kwelo::audio::kInvalidFramePos);
    cue.trackLoaded(pTrack);

    HintVector hints;
    cue.hintReader(&hints);
    struct Expected {
        SINT frame;
        Hint::Type type;
    };
    const Expected expected[] = {
            {1000, Hint::Type::MainCue},
            {100, Hint::Type::HotCue},
            {5000, Hint::Type::HotCue},
            {700, Hint::Type::HotCue},
            {50, Hint::Type::FirstSound},
            {300, Hint::Type::IntroStart},
            {9000, Hint::Type::OutroStart},
    };
    ASSERT_EQ(static_cast<qsizetype>(std::size(expected)), hints.size());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(expected[i].frame, hints[i].frame) << i;
        EXPECT_EQ(Hint::kFrameCountForward, hints[i].frameCount) << i;
        EXPECT_EQ(expected[i].type, hints[i].type) << i;
    }
}

TEST_F(CueControlEngineThreadTest, QuantizeCuePointSnapsWithinTheTrack) {
    CueControl cue(kGroup, m_pConfig);
    TrackPointer pTrack = Track::newTemporary(m_tonePath);
    ASSERT_TRUE(pTrack->trySetBeats(beatsAt(120)));
    cue.trackLoaded(pTrack);
    struct Case {
        bool quantize;
        double position;
        double expected;
    };
    const Case cases[] = {
            {false, kAway, kAway},
            {true, kAway, kBeatNearAway},
            // Past the end: the end's closest beat (the end is a beat).
            {true, kTrackEnd + 5000, kTrackEnd},
            {true, kTrackEnd - 100, kTrackEnd},
    };
    for (const Case& c : cases) {
        m_quantize.set(c.quantize ? 1 : 0);
        EXPECT_EQ(FramePos(c.expected), cue.quantizeCuePoint(FramePos(c.position)))
                << c.quantize << " " << c.position;
    }
    // Beats removed: the clamp only.
    pTrack->trySetBeats(BeatsPointer());
    cue.trackBeatsUpdated(BeatsPointer());
    m_quantize.set(1);
    EXPECT_EQ(FramePos(kAway), cue.quantizeCuePoint(FramePos(kAway)));
}

// The reader thread replaces the bound track while the engine thread
// quantizes: the engine thread sees one whole binding or none, allocates
// nothing and never frees a track.
TEST_F(CueControlEngineThreadTest, EngineReadsNeverAllocateOrFreeWhileTracksChange) {
    CueControl cue(kGroup, m_pConfig);
    m_quantize.set(1);
    // 120 BPM: 22050; 100 BPM: 26460; no track bound: unquantized.
    const double allowed[] = {kBeatNearAway, 26460, kAway};
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 0; !done.load(); ++i) {
            TrackPointer pTrack = Track::newTemporary(m_tonePath);
            pTrack->trySetBeats(beatsAt(i % 2 == 0 ? 120 : 100));
            cue.trackLoaded(pTrack);
            // The binding holds the last reference now.
            pTrack.reset();
            if (i % 3 == 0) {
                cue.trackLoaded(TrackPointer());
            }
        }
        cue.trackLoaded(TrackPointer());
    });

    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    int unexpected = 0;
    {
        const kwelo::realtime::ScopedEngineThread engineThread;
        HintVector hints;
        FramePos target;
        const kwelo::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 200000; ++i) {
            const double value = cue.quantizeCuePoint(FramePos(kAway)).value();
            if (value != allowed[0] && value != allowed[1] && value != allowed[2]) {
                ++unexpected;
            }
            cue.nextTrigger(i % 2 == 0, FramePos(kAway), &target, kCallbackFrames);
            hints.clear();
            cue.hintReader(&hints);
        }
        allocations = counter.allocations();
        frees = counter.frees();
    }
    done.store(true);
    loader.join();
    EXPECT_EQ(0, unexpected);
    EXPECT_EQ(0u, allocations);
    EXPECT_EQ(0u, frees);
}

} // namespace
