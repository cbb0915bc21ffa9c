// The beats around the play position, on a 120 BPM grid at 44.1 kHz: one
// beat every 22050 frames, shown as engine sample positions (frames x 2).

#include "engine/controls/quantizecontrol.h"

#include <gtest/gtest.h>

#include <memory>

#include "control/control.h"
#include "control/controlobject.h"
#include "engine/enginebuffer.h"
#include "support/allocationcounter.h"
#include "support/tempdir.h"
#include "track/track.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

const QString kGroup = QStringLiteral("[Channel1]");
const SampleRate kSampleRate(44100);
const FramePos kTrackEnd(44100 * 60);

BeatsPointer grid120() {
    return kwelo::Beats::fromConstTempo(kSampleRate, FramePos(0), kwelo::Bpm(120));
}

TrackPointer trackWithBeats(BeatsPointer pBeats) {
    const TrackPointer pTrack = Track::newTemporary(QStringLiteral("/nonexistent/track.wav"));
    if (pBeats) {
        pTrack->trySetBeats(std::move(pBeats));
    }
    return pTrack;
}

struct Beats3 {
    double prev;
    double next;
    double closest;
};

class QuantizeControlTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_settingsDir.isValid());
        m_pConfig = std::make_shared<UserSettings>(m_settingsDir.filePath(QStringLiteral("kwelo.cfg")),
                m_settingsDir.path(),
                m_settingsDir.path());
        ControlDoublePrivate::setUserConfig(m_pConfig);
        m_pQuantize = std::make_unique<QuantizeControl>(kGroup, m_pConfig);
    }
    void TearDown() override {
        m_pQuantize.reset();
        ControlDoublePrivate::setUserConfig(UserSettingsPointer());
    }

    void playAt(double frame) {
        m_pQuantize->setFrameInfo(FramePos(frame), kTrackEnd, kSampleRate);
    }
    static double get(const char* item) {
        return ControlObject::get(ConfigKey(kGroup, QString::fromLatin1(item)));
    }
    static Beats3 beats() {
        return Beats3{get("beat_prev"), get("beat_next"), get("beat_closest")};
    }
    void loadGrid() {
        m_pQuantize->setFrameInfo(EngineBuffer::kInitialPlayPosition, kTrackEnd, kSampleRate);
        m_pQuantize->trackLoaded(trackWithBeats(grid120()));
    }

    kwelo::test::TempDir m_settingsDir;
    UserSettingsPointer m_pConfig;
    std::unique_ptr<QuantizeControl> m_pQuantize;
};

#define EXPECT_BEATS(prevValue, nextValue, closestValue) \
    do {                                                 \
        const Beats3 b = beats();                        \
        EXPECT_EQ(prevValue, b.prev);                    \
        EXPECT_EQ(nextValue, b.next);                    \
        EXPECT_EQ(closestValue, b.closest);              \
    } while (0)

TEST_F(QuantizeControlTest, AFreshDeckQuantizesAndShowsNoBeats) {
    EXPECT_EQ(1.0, get("quantize"));
    EXPECT_BEATS(-1.0, -1.0, -1.0);
}

TEST_F(QuantizeControlTest, TheBeatsAroundThePlayPosition) {
    struct Case {
        const char* name;
        double frame;
        Beats3 expected;
    };
    const Case cases[] = {
            {"nearer to the previous beat", 30000, {44100, 88200, 44100}},
            {"halfway goes to the next beat", 33075, {44100, 88200, 88200}},
            {"just past halfway", 33076, {44100, 88200, 88200}},
            {"on a beat after a jump", 44100, {88200, 132300, 88200}},
            {"before the first beat", -1000, {-2 * 22050.0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        loadGrid();
        playAt(c.frame);
        EXPECT_BEATS(c.expected.prev, c.expected.next, c.expected.closest);
    }
}

TEST_F(QuantizeControlTest, ALoadShowsTheBeatsAroundTheStartAndAnEjectClearsThem) {
    loadGrid();
    EXPECT_BEATS(0.0, 44100.0, 0.0);
    // While the next track loads the deck reports its initial position.
    m_pQuantize->setFrameInfo(EngineBuffer::kInitialPlayPosition, kTrackEnd, kSampleRate);
    EXPECT_BEATS(0.0, 44100.0, 0.0);
    m_pQuantize->trackLoaded(TrackPointer());
    EXPECT_BEATS(-1.0, -1.0, -1.0);
}

// Cues must not snap to the grid of a track that is no longer there.
TEST_F(QuantizeControlTest, ATrackWithoutBeatsOrRemovedBeatsShowNoBeats) {
    loadGrid();
    playAt(30000);
    m_pQuantize->trackLoaded(trackWithBeats(BeatsPointer()));
    EXPECT_BEATS(-1.0, -1.0, -1.0);
    playAt(31000);
    EXPECT_BEATS(-1.0, -1.0, -1.0);

    loadGrid();
    playAt(30000);
    m_pQuantize->trackBeatsUpdated(BeatsPointer());
    EXPECT_BEATS(-1.0, -1.0, -1.0);
    // New beats are looked up at the play position.
    m_pQuantize->trackBeatsUpdated(grid120());
    EXPECT_BEATS(44100.0, 88200.0, 44100.0);
}

TEST_F(QuantizeControlTest, APlayingDeckLooksTheGridUpOncePerBeatPassed) {
    loadGrid();
    playAt(30000);
    const std::int64_t lookupsBefore = m_pQuantize->lookupCount();
    // Reaching the next beat exactly stays inside the known beats.
    playAt(44100);
    EXPECT_BEATS(44100.0, 88200.0, 88200.0);
    EXPECT_EQ(lookupsBefore, m_pQuantize->lookupCount());

    // Ten beats at 512 frames per callback.
    constexpr double kStep = 512;
    double frame = 44100;
    const double end = 44100 + 10 * 22050;
    while (frame + kStep <= end) {
        frame += kStep;
        playAt(frame);
    }
    EXPECT_EQ(lookupsBefore + 10, m_pQuantize->lookupCount());
}

TEST_F(QuantizeControlTest, TheSameReportTwiceDoesNothing) {
    loadGrid();
    playAt(30000);
    const ConfigKey closest(kGroup, QStringLiteral("beat_closest"));
    ControlObject::set(closest, 7);
    playAt(30000);
    EXPECT_EQ(7.0, ControlObject::get(closest));
    playAt(30001);
    EXPECT_EQ(44100.0, ControlObject::get(closest));
}

TEST_F(QuantizeControlTest, FollowingThePlayPositionAllocatesNothing) {
    loadGrid();
    playAt(100);
    const kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 2000; ++i) {
        playAt(100 + 512.0 * i);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
