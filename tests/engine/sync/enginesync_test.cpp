// Leader elections of the sync coordinator with participants a test sets by
// hand, and the hand-over of reports from other threads.

#include "engine/sync/enginesync.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "engine/channelhandle.h"
#include "engine/channels/enginechannel.h"
#include "engine/scopedcontrolsettings.h"
#include "engine/sync/fakesyncable.h"
#include "engine/sync/internalclock.h"

namespace {

using kwelo::audio::SampleRate;
using kwelo::test::FakeSyncable;
using kwelo::test::SilentDeckChannel;

constexpr SampleRate k44100(44100);
constexpr std::size_t kCallbackSamples = 512;

// What a deck is before a case acts.
struct Deck {
    double baseBpm = 120;
    bool playing = false;
    bool audible = false;
    SyncMode mode = SyncMode::None;
};

// Three registered decks and the coordinator, all on the test's thread,
// which runs the callbacks.
class SyncBench {
  public:
    SyncBench() :
            m_sync(m_settings.config()) {
        for (int i = 0; i < 3; ++i) {
            const QString group = QStringLiteral("[Channel%1]").arg(i + 1);
            m_channels[i] = std::make_unique<SilentDeckChannel>(
                    ChannelHandleAndGroup(m_factory.getOrCreateHandle(group), group));
            // In the main mix, as a deck's channel is.
            ControlObject::set(ConfigKey(group, QStringLiteral("main_mix")), 1);
            m_decks[i] = std::make_unique<FakeSyncable>(group, m_channels[i].get());
            m_sync.addSyncableDeck(m_decks[i].get());
        }
        callback();
    }

    void setAlgorithm(int algorithm) {
        m_settings.config()->setValue(
                ConfigKey(QStringLiteral("[BPM]"), QStringLiteral("sync_lock_algorithm")),
                algorithm);
        m_sync.applySyncLockAlgorithm();
    }
    void setUp(std::size_t index, const Deck& deck) {
        FakeSyncable& fake = *m_decks[index];
        fake.baseBpm = deck.baseBpm;
        fake.bpm = deck.baseBpm;
        fake.playing = deck.playing;
        fake.audible = deck.audible;
    }
    void callback() {
        m_sync.onCallbackStart(k44100, kCallbackSamples);
        m_sync.onCallbackEnd(k44100, kCallbackSamples);
    }
    // Starts or stops a deck as its play handler would.
    void play(std::size_t index, bool playing) {
        m_decks[index]->playing = playing;
        m_sync.notifyPlayingAudible(deck(index), playing && m_decks[index]->audible);
    }

    FakeSyncable* deck(std::size_t index) {
        return m_decks[index].get();
    }
    EngineChannel* channel(std::size_t index) {
        return m_channels[index].get();
    }
    EngineSync& sync() {
        return m_sync;
    }
    Syncable* clock() {
        return m_sync.internalClock();
    }

  private:
    kwelo::test::ScopedControlSettings m_settings;
    // The channels read the engine's sample rate.
    ControlObject m_sampleRate{ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate"))};
    ChannelHandleFactory m_factory;
    EngineSync m_sync;
    std::array<std::unique_ptr<SilentDeckChannel>, 3> m_channels;
    std::array<std::unique_ptr<FakeSyncable>, 3> m_decks;
};

constexpr int kNoLeader = -1;
constexpr int kClockLeads = 3;

struct ElectionCase {
    const char* name;
    int algorithm;
    std::vector<Deck> decks;
    std::function<void(SyncBench&)> act;
    int leader;
    std::vector<SyncMode> modes;
    SyncMode clockMode;
};

const std::vector<ElectionCase>& electionCases() {
    using M = SyncMode;
    static const std::vector<ElectionCase> cases = {
            {"aLoneStoppedDeckWithTempoLeadsSoftly",
                    0,
                    {{120, false, false}},
                    [](SyncBench& b) { b.sync().requestSyncMode(b.deck(0), M::Follower); },
                    0,
                    {M::LeaderSoft, M::None, M::None},
                    M::Follower},
            {"aLoneDeckWithoutTempoFollowsNobody",
                    0,
                    {{0, true, true}},
                    [](SyncBench& b) { b.sync().requestSyncMode(b.deck(0), M::Follower); },
                    kNoLeader,
                    {M::Follower, M::None, M::None},
                    M::None},
            {"aSecondDeckFollowsAHeardLeader",
                    0,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                    },
                    0,
                    {M::LeaderSoft, M::Follower, M::None},
                    M::Follower},
            {"softLeaderOfTwoHeardDecksKeepsTheLead",
                    0,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.play(1, true);
                    },
                    1,
                    {M::Follower, M::LeaderSoft, M::None},
                    M::Follower},
            {"softLeaderStopsAndTheOtherHeardDeckLeads",
                    0,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.play(1, false);
                    },
                    0,
                    {M::LeaderSoft, M::Follower, M::None},
                    M::Follower},
            {"aSoftLeaderFallingSilentAmongHeardDecksHandsOver",
                    0,
                    {{120, true, true}, {128, true, true}, {124, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.deck(2), M::Follower);
                        // Still playing, but faded out of the main mix.
                        b.deck(1)->audible = false;
                        b.sync().notifyPlayingAudible(b.deck(1), false);
                    },
                    0,
                    {M::LeaderSoft, M::Follower, M::Follower},
                    M::Follower},
            {"steadyTempoGivesTheClockTheLeadWhenTwoAreHeard",
                    1,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.play(1, true);
                    },
                    kClockLeads,
                    {M::Follower, M::Follower, M::None},
                    M::LeaderSoft},
            {"steadyTempoHandsTheLeadBackWhenOneStops",
                    1,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.play(1, true);
                        b.play(0, false);
                    },
                    1,
                    {M::Follower, M::LeaderSoft, M::None},
                    M::Follower},
            {"anExplicitLeaderAskedToFollowLeadsSoftly",
                    0,
                    {{120, false, false}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::LeaderExplicit);
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                    },
                    0,
                    {M::LeaderSoft, M::None, M::None},
                    M::Follower},
            {"anExplicitLeaderKeepsTheLeadWhileStopped",
                    0,
                    {{120, false, false}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::LeaderExplicit);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.play(1, true);
                    },
                    0,
                    {M::LeaderExplicit, M::Follower, M::None},
                    M::Follower},
            {"aSoftLeaderRequestOfASilentDeckFollows",
                    0,
                    {{120, true, false}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.sync().requestSyncMode(b.deck(0), M::LeaderSoft);
                    },
                    1,
                    {M::Follower, M::LeaderSoft, M::None},
                    M::Follower},
            {"noneForTheClockAndInvalidModesChangeNothing",
                    0,
                    {{120, false, false}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.clock(), M::None);
                        b.sync().requestSyncMode(b.deck(0), M::Invalid);
                        b.sync().requestSyncMode(b.deck(0), M::NumModes);
                    },
                    0,
                    {M::LeaderSoft, M::None, M::None},
                    M::Follower},
            {"theLastDeckLeavingLeavesNoLeaderAndStopsTheClock",
                    0,
                    {{120, true, true}, {128, false, false}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.sync().requestSyncMode(b.deck(0), M::None);
                        b.sync().requestSyncMode(b.deck(1), M::None);
                    },
                    kNoLeader,
                    {M::None, M::None, M::None},
                    M::None},
            {"aLeaderLeavingIsReplacedByElection",
                    0,
                    {{120, true, true}, {128, false, false}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                        b.sync().requestSyncMode(b.deck(0), M::None);
                    },
                    1,
                    {M::None, M::LeaderSoft, M::None},
                    M::Follower},
            {"anUnknownAlgorithmElectsNobody",
                    2,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                    },
                    kNoLeader,
                    {M::Follower, M::Follower, M::None},
                    M::None},
            {"anUnknownAlgorithmStillHonoursAnExplicitLeader",
                    2,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::LeaderExplicit);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                    },
                    0,
                    {M::LeaderExplicit, M::Follower, M::None},
                    M::Follower},
            {"theClockAsExplicitLeaderLeadsEveryDeck",
                    0,
                    {{120, true, true}, {128, true, true}},
                    [](SyncBench& b) {
                        b.sync().requestSyncMode(b.deck(0), M::Follower);
                        ControlObject::set(ConfigKey(QStringLiteral("[InternalClock]"),
                                                   QStringLiteral("sync_leader")),
                                1);
                        b.sync().requestSyncMode(b.deck(1), M::Follower);
                    },
                    kClockLeads,
                    {M::Follower, M::Follower, M::None},
                    M::LeaderExplicit},
    };
    return cases;
}

class EngineSyncElectionTest : public testing::TestWithParam<std::size_t> {};

TEST_P(EngineSyncElectionTest, leaderAndModes) {
    const ElectionCase& testCase = electionCases()[GetParam()];
    SyncBench bench;
    bench.setAlgorithm(testCase.algorithm);
    for (std::size_t i = 0; i < testCase.decks.size(); ++i) {
        bench.setUp(i, testCase.decks[i]);
    }
    testCase.act(bench);

    Syncable* const pExpected = testCase.leader == kNoLeader ? nullptr
            : testCase.leader == kClockLeads
            ? bench.clock()
            : static_cast<Syncable*>(bench.deck(testCase.leader));
    EXPECT_EQ(pExpected, bench.sync().getLeaderSyncable());
    for (std::size_t i = 0; i < testCase.modes.size(); ++i) {
        EXPECT_EQ(testCase.modes[i], bench.deck(i)->getSyncMode()) << "deck " << i + 1;
    }
    EXPECT_EQ(testCase.clockMode, bench.clock()->getSyncMode());
    // A deck that leads renders first.
    EXPECT_EQ(pExpected ? pExpected->getChannel() : nullptr, bench.sync().getLeaderChannel());
}

INSTANTIATE_TEST_SUITE_P(Cases,
        EngineSyncElectionTest,
        testing::Range<std::size_t>(0, electionCases().size()),
        [](const testing::TestParamInfo<std::size_t>& info) {
            return std::string(electionCases()[info.param].name);
        });

TEST(EngineSyncTest, aFollowerTakesTheLeadersTempoAndIsAskedToAlign) {
    SyncBench bench;
    bench.setUp(0, {120, true, true});
    // Stopped, so that the first deck does not match its tempo.
    bench.setUp(1, {128, false, false});
    bench.deck(0)->beatDistance = 0.25;
    bench.sync().requestSyncMode(bench.deck(0), SyncMode::Follower);
    bench.deck(1)->playing = true;
    bench.deck(1)->audible = true;
    bench.sync().requestSyncMode(bench.deck(1), SyncMode::Follower);
    EXPECT_EQ(120, bench.deck(1)->leaderBpm);
    EXPECT_EQ(0.25, bench.deck(1)->leaderBeatDistance);
    EXPECT_EQ(1, bench.deck(1)->requestSyncCalls);
    // The leader was its own source and is not asked to align.
    EXPECT_EQ(0, bench.deck(0)->requestSyncCalls);
    EXPECT_EQ(120, bench.clock()->getBpm().value());
}

TEST(EngineSyncTest, aDeckEnablingBesideAnUnsyncedPlayerLeadsWithThatPlayersTempo) {
    SyncBench bench;
    bench.setUp(0, {125, true, true});
    bench.setUp(1, {120, true, true});
    bench.sync().requestSyncMode(bench.deck(1), SyncMode::Follower);
    EXPECT_EQ(bench.deck(1), bench.sync().getLeaderSyncable());
    EXPECT_EQ(SyncMode::None, bench.deck(0)->getSyncMode());
    EXPECT_EQ(125, bench.deck(1)->leaderBpm);
    EXPECT_EQ(1, bench.deck(0)->paramSourceCalls);
    EXPECT_EQ(1, bench.deck(1)->requestSyncCalls);
}

TEST(EngineSyncTest, aDeckRegisteredTwiceIsOneParticipant) {
    SyncBench bench;
    bench.sync().addSyncableDeck(bench.deck(0));
    bench.setUp(0, {120, true, true});
    bench.sync().requestSyncMode(bench.deck(0), SyncMode::Follower);
    // Twice in the list it would not be the only synced deck playing.
    EXPECT_GE(bench.deck(0)->uniquePlayingCalls, 1);
}

TEST(EngineSyncTest, otherSyncedPlayingAsksFirstWhetherTheGroupIsInSync) {
    SyncBench bench;
    bench.setUp(0, {120, true, true});
    bench.setUp(1, {128, true, true});
    bench.sync().requestSyncMode(bench.deck(0), SyncMode::Follower);
    EXPECT_FALSE(bench.sync().otherSyncedPlaying(QStringLiteral("[Channel2]")));
    bench.sync().requestSyncMode(bench.deck(1), SyncMode::Follower);
    EXPECT_TRUE(bench.sync().otherSyncedPlaying(QStringLiteral("[Channel2]")));
    bench.play(0, false);
    EXPECT_FALSE(bench.sync().otherSyncedPlaying(QStringLiteral("[Channel2]")));
}

TEST(EngineSyncTest, aNonSyncTargetIsNeverTheAskingDeckNorTheClock) {
    SyncBench bench;
    bench.setUp(0, {120, true, true});
    bench.sync().requestSyncMode(bench.deck(0), SyncMode::Follower);
    EXPECT_EQ(bench.deck(0), bench.sync().pickNonSyncSyncTarget(bench.channel(1)));
    // The leader itself asks; the other decks have no engine buffer.
    EXPECT_EQ(nullptr, bench.sync().pickNonSyncSyncTarget(bench.channel(0)));
    ControlObject::set(
            ConfigKey(QStringLiteral("[InternalClock]"), QStringLiteral("sync_leader")), 1);
    ASSERT_EQ(bench.clock(), bench.sync().getLeaderSyncable());
    EXPECT_EQ(nullptr, bench.sync().pickNonSyncSyncTarget(bench.channel(1)));
}

// The elections read the algorithm applied last, not the settings store.
TEST(EngineSyncTest, theAlgorithmChangesWhenTheSettingIsApplied) {
    SyncBench bench;
    bench.setUp(0, {120, true, true});
    bench.setUp(1, {128, true, true});
    bench.sync().requestSyncMode(bench.deck(0), SyncMode::Follower);
    bench.sync().requestSyncMode(bench.deck(1), SyncMode::Follower);
    EXPECT_EQ(bench.deck(0), bench.sync().getLeaderSyncable());

    bench.play(1, true);
    EXPECT_EQ(bench.deck(0), bench.sync().getLeaderSyncable());
    bench.setAlgorithm(1);
    bench.play(1, true);
    EXPECT_EQ(bench.clock(), bench.sync().getLeaderSyncable());
}

// Reports from a thread that does not run the callbacks change nothing until
// the next callback starts; then they apply in their order.
TEST(EngineSyncTest, reportsFromOtherThreadsWaitForTheNextCallback) {
    SyncBench bench;
    bench.setUp(0, {120, true, true});
    bench.setUp(1, {128, false, false});
    std::thread control([&bench] {
        bench.sync().requestSyncMode(bench.deck(0), SyncMode::Follower);
        bench.sync().requestSyncMode(bench.deck(1), SyncMode::Follower);
        bench.sync().requestSyncMode(bench.deck(0), SyncMode::None);
    });
    control.join();
    EXPECT_EQ(nullptr, bench.sync().getLeaderSyncable());
    EXPECT_EQ(SyncMode::None, bench.deck(0)->getSyncMode());
    EXPECT_EQ(SyncMode::None, bench.deck(1)->getSyncMode());
    EXPECT_EQ(0, bench.deck(0)->setModeCalls);

    bench.callback();
    EXPECT_EQ(SyncMode::None, bench.deck(0)->getSyncMode());
    EXPECT_EQ(SyncMode::LeaderSoft, bench.deck(1)->getSyncMode());
    EXPECT_EQ(bench.deck(1), bench.sync().getLeaderSyncable());
}

// The clock stores its tempo for the next start when the coordinator goes.
TEST(EngineSyncTest, theClockTempoIsStoredOnDestruction) {
    kwelo::test::ScopedControlSettings settings;
    const ConfigKey key(QStringLiteral("[InternalClock]"), QStringLiteral("bpm"));
    {
        EngineSync sync(settings.config());
        sync.onCallbackStart(k44100, kCallbackSamples);
        ControlObject::set(key, 133);
    }
    EXPECT_EQ(133, settings.config()->getValue<double>(key, 0.0));
}

} // namespace
