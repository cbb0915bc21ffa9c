// The internal clock: its beat through the callbacks and its leader button.

#include "engine/sync/internalclock.h"

#include <gtest/gtest.h>

#include <vector>

#include "control/controlobject.h"
#include "engine/channelhandle.h"
#include "engine/scopedcontrolsettings.h"
#include "engine/sync/enginesync.h"
#include "engine/sync/fakesyncable.h"

namespace {

using kwelo::audio::SampleRate;
using kwelo::test::FakeSyncable;

constexpr SampleRate k44100(44100);
constexpr SampleRate k48000(48000);
constexpr std::size_t kCallbackSamples = 512;
constexpr std::size_t kCallbackFrames = kCallbackSamples / 2;

const QString kClockGroup = QStringLiteral("[InternalClock]");
const QString kDeckGroup = QStringLiteral("[Channel1]");

double clockControl(const char* item) {
    return ControlObject::get(ConfigKey(kClockGroup, QString::fromLatin1(item)));
}

void setClockControl(const char* item, double value) {
    ControlObject::set(ConfigKey(kClockGroup, QString::fromLatin1(item)), value);
}

class InternalClockTest : public testing::Test {
  protected:
    InternalClockTest() :
            m_sync(m_settings.config()),
            m_channel(ChannelHandleAndGroup(m_factory.getOrCreateHandle(kDeckGroup), kDeckGroup)),
            m_follower(kDeckGroup, &m_channel) {
        m_sync.addSyncableDeck(&m_follower);
        // This thread runs the callbacks from here on.
        callback(k44100);
    }

    void callback(SampleRate sampleRate) {
        m_sync.onCallbackStart(sampleRate, kCallbackSamples);
        m_sync.onCallbackEnd(sampleRate, kCallbackSamples);
    }
    InternalClock& clock() {
        return *m_sync.internalClock();
    }

    kwelo::test::ScopedControlSettings m_settings;
    ControlObject m_sampleRate{ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate"))};
    ChannelHandleFactory m_factory;
    EngineSync m_sync;
    kwelo::test::SilentDeckChannel m_channel;
    FakeSyncable m_follower;
};

struct BeatCase {
    const char* name;
    double bpm;
    int callbacks;
    double beatFrames;
};

class InternalClockBeatTest : public InternalClockTest,
                              public testing::WithParamInterface<BeatCase> {};

// Every callback advances the clock by its frames; the beat distance wraps
// after a whole beat. An invalid tempo counts as 124 BPM for the beat length
// and stays in the control.
TEST_P(InternalClockBeatTest, beatDistanceAfterCallbacks) {
    const BeatCase& testCase = GetParam();
    setClockControl("bpm", testCase.bpm);
    // From the beat's start.
    setClockControl("beat_distance", 0.0);
    clock().updateLeaderBeatDistance(0.0);
    for (int i = 0; i < testCase.callbacks; ++i) {
        callback(k44100);
    }
    const double frames = static_cast<double>(testCase.callbacks * kCallbackFrames);
    const double expected = std::fmod(frames, testCase.beatFrames) / testCase.beatFrames;
    EXPECT_NEAR(expected, clock().getBeatDistance(), 1e-9);
    EXPECT_NEAR(expected, clockControl("beat_distance"), 1e-9);
    EXPECT_EQ(testCase.bpm, clockControl("bpm"));
}

INSTANTIATE_TEST_SUITE_P(Cases,
        InternalClockBeatTest,
        testing::Values(BeatCase{"oneCallbackAt120", 120, 1, 22050},
                BeatCase{"wrapsAfterAWholeBeatAt120", 120, 87, 22050},
                BeatCase{"zeroBpmBeatsAt124", 0, 3, 44100.0 * 60 / 124},
                BeatCase{"negativeBpmBeatsAt124", -5, 90, 44100.0 * 60 / 124}),
        [](const testing::TestParamInfo<BeatCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(InternalClockTest, aNewSampleRateKeepsThePlaceInTheBeat) {
    setClockControl("bpm", 120);
    clock().updateLeaderBeatDistance(0.0);
    for (int i = 0; i < 10; ++i) {
        callback(k44100);
    }
    const double before = clock().getBeatDistance();
    ASSERT_NEAR(10.0 * kCallbackFrames / 22050, before, 1e-9);
    callback(k48000);
    EXPECT_NEAR(before + kCallbackFrames / 24000.0, clock().getBeatDistance(), 1e-9);
}

TEST_F(InternalClockTest, beatDistanceOutsideABeatIsIgnored) {
    m_follower.baseBpm = 120;
    m_sync.requestSyncMode(&m_follower, SyncMode::Follower);
    ASSERT_TRUE(m_follower.isSynchronized());
    for (const double outside : {1.5, -0.1}) {
        const double before = clock().getBeatDistance();
        setClockControl("beat_distance", outside);
        EXPECT_EQ(before, clock().getBeatDistance()) << outside;
    }
    setClockControl("beat_distance", 0.25);
    EXPECT_NEAR(0.25, clock().getBeatDistance(), 1e-12);
    EXPECT_EQ(0.25, m_follower.leaderBeatDistance);
}

TEST_F(InternalClockTest, aTempoSetWhileSynchronizedReachesEveryDeck) {
    m_follower.baseBpm = 120;
    m_sync.requestSyncMode(&m_follower, SyncMode::Follower);
    setClockControl("bpm", 131);
    EXPECT_EQ(131, m_follower.leaderBpm);
    EXPECT_EQ(131, clock().getBaseBpm().value());
}

// Writing "sync_leader", by the clock's mode before.
TEST_F(InternalClockTest, leaderButton) {
    // None: 1 asks to lead explicitly.
    setClockControl("sync_leader", 1);
    EXPECT_EQ(SyncMode::LeaderExplicit, clock().getSyncMode());
    EXPECT_EQ(2, clockControl("sync_leader"));
    EXPECT_EQ(&clock(), m_sync.getLeaderSyncable());

    // Explicit: 0 makes a soft leader that still shows.
    setClockControl("sync_leader", 0);
    EXPECT_EQ(SyncMode::LeaderSoft, clock().getSyncMode());
    EXPECT_EQ(1, clockControl("sync_leader"));

    // Soft: 1 makes it explicit at once; the control keeps its value.
    setClockControl("sync_leader", 1);
    EXPECT_EQ(SyncMode::LeaderExplicit, clock().getSyncMode());
    EXPECT_EQ(1, clockControl("sync_leader"));

    // A heard synchronised deck takes the lead once the clock lets go.
    m_follower.baseBpm = 120;
    m_follower.playing = true;
    m_follower.audible = true;
    m_sync.requestSyncMode(&m_follower, SyncMode::Follower);
    EXPECT_EQ(SyncMode::Follower, m_follower.getSyncMode());
    setClockControl("sync_leader", 0);
    setClockControl("sync_leader", 0);
    EXPECT_EQ(&m_follower, m_sync.getLeaderSyncable());
    EXPECT_EQ(SyncMode::Follower, clock().getSyncMode());
    EXPECT_EQ(0, clockControl("sync_leader"));

    // Follower: 0 changes nothing.
    setClockControl("sync_leader", 0);
    EXPECT_EQ(SyncMode::Follower, clock().getSyncMode());
    EXPECT_EQ(&m_follower, m_sync.getLeaderSyncable());
}

} // namespace
